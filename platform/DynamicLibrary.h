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

 private:
  explicit DynamicLibrary(void* loaded) : handle(loaded) {}
  void* handle = nullptr;
};

// `folder` joined with `name` by the platform's path rule: a separator is inserted unless
// the folder is empty, ends in a separator, or is a bare drive ("C:").
WideString JoinPath(const WideString& folder, const WideString& name);

}  // namespace Sorvane::Platform
