// sorvane-cli.exe: a command-line client of the service's pipe protocol.

#include "common/TextConversion.h"
#include "platform/win32/SafeLibrarySearch.h"
#include "tools/cli/CliSession.h"
#include "tools/cli/doctor/DoctorQueriesWin32.h"
#include "tools/cli/PipeTransport.h"
#include "tools/cli/StandardOutputWin32.h"

#include <windows.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The version is the one in the program's own version resource, which the build stamps on
// every shipped file (and the upgrade test's next version on its own copy).
std::string OwnVersion() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (length == 0 || length == MAX_PATH) return {};
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
  if (size == 0) return {};
  std::vector<unsigned char> block(size);
  if (!GetFileVersionInfoW(path, 0, size, block.data())) return {};
  void* value = nullptr;
  UINT valueLength = 0;
  // The resource is written in US English, Unicode (cmake/VersionInfo.rc.in).
  if (!VerQueryValueW(block.data(), L"\\StringFileInfo\\040904b0\\ProductVersion", &value, &valueLength) ||
      valueLength == 0) {
    return {};
  }
  try {
    return Sorvane::ToUtf8(std::wstring_view(static_cast<const wchar_t*>(value), valueLength - 1));
  } catch (const std::range_error&) {
    return {};
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // Should it fail (a system without the call), loading goes on in the order it always had.
  Sorvane::Win32::RestrictLibrarySearchToDefaultFolders();
  // Not through the C runtime's streams: on a console they would need the console's code page
  // changed to show UTF-8, and elsewhere their text mode would turn line breaks into CR LF.
  const std::unique_ptr<std::streambuf> outBuffer = Sorvane::Cli::StandardOutput(STD_OUTPUT_HANDLE);
  const std::unique_ptr<std::streambuf> errBuffer = Sorvane::Cli::StandardOutput(STD_ERROR_HANDLE);
  std::ostream out(outBuffer.get());
  std::ostream err(errBuffer.get());
  std::vector<std::string> arguments;
  try {
    for (int i = 1; i < argc; ++i) arguments.push_back(Sorvane::ToUtf8(std::wstring_view(argv[i])));
  } catch (const std::range_error&) {
    const bool json = std::any_of(argv + 1, argv + argc, [](const wchar_t* argument) {
      return std::wstring_view(argument) == L"--json";
    });
    return Sorvane::Cli::ReportError(err, json, Sorvane::Cli::kExitUsage, "an argument is not valid text");
  }
  const bool console = Sorvane::Cli::IsConsole(GetStdHandle(STD_OUTPUT_HANDLE));
  Sorvane::Cli::SystemPipeOpener opener;
  Sorvane::Cli::Doctor::SystemQueries doctorQueries;
  const int code = Sorvane::Cli::RunCli(arguments, opener, out, err,
                                        console ? Sorvane::Cli::ProgressStyle::LiveBar
                                                : Sorvane::Cli::ProgressStyle::PlainLines,
                                        Sorvane::Cli::kMaxIncomingMessageSize, OwnVersion(), &doctorQueries);
  out.flush();
  err.flush();
  return code;
}
