#include "platform/DynamicLibrary.h"

#include "platform/PathRules.h"
#include "platform/win32/SafeLibrarySearch.h"
#include "platform/win32/UniqueHandle.h"

#include <windows.h>

#include <algorithm>
#include <utility>

namespace Sorvane::Platform {

// The class keeps a plain pointer because the POSIX side shares its declaration; the
// module is freed through its owner type all the same.
DynamicLibrary::~DynamicLibrary() { const Win32::UniqueModule loaded(static_cast<HMODULE>(handle)); }

DynamicLibrary DynamicLibrary::Load(const WideString& fullPath) {
  // A relative name would send LoadLibraryExW through the search order, where a planted
  // copy on PATH or in the current folder could be picked up.
  if (!IsFullPath(PathStyle::Windows, fullPath)) {
    return DynamicLibrary();
  }
  // No "cannot find" dialog box from a service; the mode is the calling thread's only.
  DWORD previousMode = 0;
  const BOOL modeSet = SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previousMode);
  // What the library imports in turn is found only where we put it (kFullPathLoadFlags). The
  // loader takes only backslashes in a full path.
  WideString path = fullPath;
  std::replace(path.begin(), path.end(), L'/', L'\\');
  HMODULE module = LoadLibraryExW(path.c_str(), nullptr, Win32::kFullPathLoadFlags);
  if (modeSet) {
    const DWORD loadError = GetLastError();
    SORVANE_CLEANUP(SetThreadErrorMode(previousMode, nullptr));
    SetLastError(loadError);
  }
  return DynamicLibrary(module);
}

void* DynamicLibrary::Find(const char* name) const {
  if (handle == nullptr) {
    return nullptr;
  }
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}

void* DynamicLibrary::Release() { return std::exchange(handle, nullptr); }

}  // namespace Sorvane::Platform
