/*
 * Applies a library search folder through the platform's own call and records it, both under one
 * mutex, so a reader waits out a change in progress.
 */
#include "platform/LibrarySearchPath.h"

#include <mutex>

namespace Sorvane::Platform {

namespace Detail {
void ApplyLibrarySearchFolder(const WideChar* folder);
}

namespace {

std::mutex& RecordMutex() {
  static std::mutex mutex;
  return mutex;
}

WideString& RecordedFolder() {
  static WideString folder;
  return folder;
}

}  // namespace

void SetLibrarySearchFolder(const WideString* folder) {
  const std::lock_guard lock(RecordMutex());
  // Null has to stay null here: SetDllDirectoryW takes an empty string as a different request.
  Detail::ApplyLibrarySearchFolder(folder == nullptr ? nullptr : folder->c_str());
  RecordedFolder() = folder == nullptr ? WideString() : *folder;
}

WideString CurrentLibrarySearchFolder() {
  const std::lock_guard lock(RecordMutex());
  return RecordedFolder();
}

}  // namespace Sorvane::Platform
