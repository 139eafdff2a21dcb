#pragma once

// The first call of every shipped program. Without it a library loaded by its bare name, by
// us, the runtime or the engine, is looked for in the current folder and in every folder on
// PATH, any of which a standard user may be able to write to; with it only the program's own
// folder, System32 and folders added on purpose (SetDllDirectoryW, AddDllDirectory) are
// searched. The engine and the reactivator library are loaded by their full paths anyway.

#include <windows.h>

namespace Sorvane::Win32 {

// How the engine and the reactivator library are loaded, each by its full path: what they
// import is looked for beside them first, then where the restricted default above looks. Not
// LOAD_WITH_ALTERED_SEARCH_PATH, whose order for such a load still ends in the current folder
// and PATH whatever the process's default.
inline constexpr DWORD kFullPathLoadFlags = LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;

// Returns whether the search order could be restricted; the error is the thread's last error.
inline bool RestrictLibrarySearchToDefaultFolders() {
  return SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS) != FALSE;
}

}  // namespace Sorvane::Win32
