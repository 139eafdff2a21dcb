// Starts as every shipped program does, then loads the library named on its command line by
// its bare name, as a careless call in our code or the engine's would. Exit code 0: not found;
// 1: loaded (a planted copy was picked up); 2: usage. With --unrestricted it skips the start-up
// call, so that the test shows the planted copies would be found without it.

#include "platform/win32/SafeLibrarySearch.h"

#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t* argv[]) {
  if (argc < 2) return 2;
  const bool unrestricted = argc > 2 && std::wcscmp(argv[2], L"--unrestricted") == 0;
  if (!unrestricted && !Sorvane::Win32::RestrictLibrarySearchToDefaultFolders()) return 3;
  HMODULE loaded = LoadLibraryW(argv[1]);
  if (loaded == nullptr) return 0;
  FreeLibrary(loaded);
  return 1;
}
