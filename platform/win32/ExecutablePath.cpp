#include "platform/ExecutablePath.h"

#include <windows.h>

namespace Sorvane::Platform {

WideString ExecutablePath() {
  WideString path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) {
      return WideString();
    }
    // A full buffer may hold a cut path: only a shorter result is known to be whole.
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    if (path.size() >= 32768) {
      return WideString();
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace Sorvane::Platform
