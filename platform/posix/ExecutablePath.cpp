/*
 * Reads the target of the /proc/self/exe link and converts it to UTF-16.
 */
#include "platform/ExecutablePath.h"

#include "common/TextConversion.h"

#include <limits.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace Sorvane::Platform {

WideString ExecutablePath() {
  std::string path(PATH_MAX, '\0');
  const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
  // readlink cuts a long target without an error, so a completely filled buffer is refused as
  // possibly incomplete.
  if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) {
    return WideString();
  }
  path.resize(static_cast<std::size_t>(length));
  try {
    return ToUtf16(path);
  } catch (const std::range_error&) {
    return WideString();
  }
}

}  // namespace Sorvane::Platform
