// Started by the launcher tests through the stand-in library: records how it was started
// (show-window value, then its command line) in the file named by its first argument.

#include "platform/win32/UniqueHandle.h"

#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  GetStartupInfoW(&startup);
  const int show = (startup.dwFlags & STARTF_USESHOWWINDOW) != 0 ? startup.wShowWindow : -1;
  const std::wstring record = std::to_wstring(show) + L"\n" + GetCommandLineW();
  // Written to a side name first so that the test never reads a half-written record.
  const std::wstring partial = std::wstring(argv[1]) + L".part";
  BOOL ok = FALSE;
  {
    const Sorvane::Win32::UniqueFileHandle file(CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr,
                                                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return 3;
    DWORD written = 0;
    ok = WriteFile(file.Get(), record.data(), static_cast<DWORD>(record.size() * sizeof(wchar_t)), &written,
                   nullptr);
  }
  // Closed first: a file still open for writing cannot be renamed.
  if (!ok || !MoveFileW(partial.c_str(), argv[1])) return 4;
  return 0;
}
