#pragma once

// Loading a library by its full path and looking up an export by name.

#include "common/WideText.h"

#include <string>

namespace Sorvane::Platform {

class DynamicLibrary {
 public:
  DynamicLibrary() = default;
  ~DynamicLibrary();
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;
  DynamicLibrary(DynamicLibrary&& other) noexcept;
  DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;

  // Loads the library at `fullPath` (never through the general search path). Empty on failure.
  static DynamicLibrary Load(const WideString& fullPath);

  bool IsLoaded() const { return handle != nullptr; }
  // Address of the export `name`, or null.
  void* Find(const char* name) const;
  // Gives up ownership and leaves the library loaded for the rest of the process: for a
  // library whose threads may still be running its code.
  void* Release();

 private:
  explicit DynamicLibrary(void* loaded) : handle(loaded) {}
  void* handle = nullptr;
};

// `folder` joined with `name` by the platform's path rule: a separator is inserted unless
// the folder is empty, ends in a separator, or is a bare drive ("C:"). PathRules.h has both
// platforms' forms.
WideString JoinPath(const WideString& folder, const WideString& name);

}  // namespace Sorvane::Platform
