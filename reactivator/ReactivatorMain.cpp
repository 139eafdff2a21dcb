// SorvaneReactivator.exe: hands its command line and show-window value to the reactivator
// library and exits with the library's verdict. No window, no message loop, no log.

#include "reactivator/AutoReactivatorSDK.h"
#include "reactivator/CommandLineSplit.h"
#include "platform/win32/SafeLibrarySearch.h"

#include <windows.h>

namespace {

// Start-up code differs between toolchains in how it trims the command line, so the
// launcher applies its own tested rule to the full command line instead.
const wchar_t* CommandLineForLibrary() {
  const wchar_t* full = GetCommandLineW();
  if (full == nullptr) return L"";
  return Sorvane::Reactivator::ArgumentsAfterProgramName(full).data();
}

int ShowWindowValue() {
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  GetStartupInfoW(&startup);
  return (startup.dwFlags & STARTF_USESHOWWINDOW) != 0 ? startup.wShowWindow : SW_SHOWDEFAULT;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // Should it fail (a system without the call), loading goes on in the order it always had.
  Sorvane::Win32::RestrictLibrarySearchToDefaultFolders();
  try {
    return AutoReactivatorSDK::RunProgram(CommandLineForLibrary(), ShowWindowValue())
               ? AutoReactivatorSDK::kExitStarted
               : AutoReactivatorSDK::kExitNotStarted;
  } catch (const AutoReactivatorSDK::LibraryUnavailable&) {
    return AutoReactivatorSDK::kExitLibraryUnavailable;
  }
}
