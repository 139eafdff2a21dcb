/*
 * Wraps dlopen, dlsym and dlclose; a load that fails gives an object with a null handle, on which
 * Find returns null and the destructor does nothing.
 */
#include "platform/DynamicLibrary.h"

#include "common/TextConversion.h"
#include "platform/PathRules.h"

#include <dlfcn.h>

#include <stdexcept>
#include <utility>

namespace Sorvane::Platform {

DynamicLibrary::~DynamicLibrary() {
  if (handle != nullptr) {
    dlclose(handle);
  }
}

DynamicLibrary DynamicLibrary::Load(const WideString& fullPath) {
  // A name without a slash would make dlopen search LD_LIBRARY_PATH and the system folders.
  if (!IsFullPath(PathStyle::Posix, fullPath)) {
    return DynamicLibrary();
  }
  std::string path;
  try {
    // Text that has no UTF-8 form throws, and counts as a failed load.
    path = ToUtf8(fullPath);
  } catch (const std::range_error&) {
    return DynamicLibrary();
  }
  // RTLD_NOW makes a missing function fail here, not at its first call; RTLD_LOCAL keeps the
  // exports from resolving other libraries' symbols.
  return DynamicLibrary(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
}

void* DynamicLibrary::Find(const char* name) const {
  if (handle == nullptr) {
    return nullptr;
  }
  return dlsym(handle, name);
}

void* DynamicLibrary::Release() { return std::exchange(handle, nullptr); }

}  // namespace Sorvane::Platform
