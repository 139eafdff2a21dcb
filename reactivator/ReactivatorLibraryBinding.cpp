// Lazy binding of the reactivator library: nothing is loaded at start-up, the library is
// loaded and its export looked up at the first call. It is loaded by full path from the
// launcher's own folder, never through the general search order, so a library of the
// same name planted in the working folder or on PATH is never picked up; nor is a library it
// imports.

#include "common/SystemNames.h"
#include "platform/win32/SafeLibrarySearch.h"
#include "platform/win32/UniqueHandle.h"
#include "reactivator/AutoReactivatorSDK.h"
#include "reactivator/CommandLineSplit.h"

#include <windows.h>

#include <string>

namespace AutoReactivatorSDK {
namespace {

std::wstring LauncherPath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    if (path.size() >= 32768) return {};
    path.resize(path.size() * 2);
  }
}

// A library that fails to load must end the launcher quietly, never with a dialog box; but
// the mode is the calling thread's, and only for the load: a process-wide one would be
// inherited by the program the library starts.
class LoaderDialogsSuppressed {
 public:
  LoaderDialogsSuppressed()
      : set(SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previous) != FALSE) {}
  ~LoaderDialogsSuppressed() {
    if (set) SetThreadErrorMode(previous, nullptr);
  }
  LoaderDialogsSuppressed(const LoaderDialogsSuppressed&) = delete;
  LoaderDialogsSuppressed& operator=(const LoaderDialogsSuppressed&) = delete;

 private:
  DWORD previous = 0;
  bool set;
};

Sorvane::Win32::UniqueModule LoadQuietly(const std::wstring& libraryPath) {
  const LoaderDialogsSuppressed quiet;
  return Sorvane::Win32::UniqueModule(
      LoadLibraryExW(libraryPath.c_str(), nullptr, Sorvane::Win32::kFullPathLoadFlags));
}

RunProgramFunction Bind() {
  const std::wstring libraryPath =
      Sorvane::Reactivator::PathBesideModule(LauncherPath(), Sorvane::SystemNames::kReactivatorLibrary);
  if (libraryPath.empty()) throw LibraryUnavailable("the launcher's folder is unknown");
  Sorvane::Win32::UniqueModule library = LoadQuietly(libraryPath);
  if (!library) throw LibraryUnavailable("the reactivator library cannot be loaded");
  auto function = reinterpret_cast<RunProgramFunction>(
      reinterpret_cast<void*>(GetProcAddress(library.Get(), kRunProgramExport)));
  if (function == nullptr) {
    throw LibraryUnavailable("the reactivator library lacks its entry point");
  }
  // The function lives in the library, so the library stays loaded for the rest of this
  // short-lived process.
  static_cast<void>(library.Release());
  return function;
}

}  // namespace

bool RunProgram(const wchar_t* commandLine, std::int32_t showWindow) {
  static const RunProgramFunction function = Bind();
  return function(commandLine, showWindow);
}

}  // namespace AutoReactivatorSDK
