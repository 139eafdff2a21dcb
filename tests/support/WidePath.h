#pragma once

// A path as the engine boundary's wide text: UTF-16 on every platform.

#include "common/WideText.h"

#include <filesystem>

namespace Sorvane::Testing {

inline WideString Wide(const std::filesystem::path& path) {
#ifdef _WIN32
  return path.wstring();
#else
  return path.u16string();
#endif
}

}  // namespace Sorvane::Testing
