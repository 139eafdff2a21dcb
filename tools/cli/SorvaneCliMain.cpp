// sorvane-cli.exe: a command-line client of the service's pipe protocol.

#include "common/TextConversion.h"
#include "tools/cli/CliSession.h"
#include "tools/cli/PipeTransport.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

namespace {

// A console is a character device that answers GetConsoleMode; a file, a pipe or the NUL
// device is not (NUL is a character device too, hence both checks).
bool IsConsole(DWORD standardHandle) {
  const HANDLE handle = GetStdHandle(standardHandle);
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_CHAR &&
         GetConsoleMode(handle, &mode);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  SetConsoleOutputCP(CP_UTF8);
  const bool console = IsConsole(STD_OUTPUT_HANDLE);
  if (!console) {
    // Text mode would turn every line break into CR LF; logs and pipes get plain line breaks.
    _setmode(_fileno(stdout), _O_BINARY);
  }
  if (!IsConsole(STD_ERROR_HANDLE)) {
    _setmode(_fileno(stderr), _O_BINARY);
  }
  std::vector<std::string> arguments;
  try {
    for (int i = 1; i < argc; ++i) arguments.push_back(Sorvane::ToUtf8(std::wstring_view(argv[i])));
  } catch (const std::range_error&) {
    std::cerr << "sorvane-cli: an argument is not valid text\n";
    return Sorvane::Cli::kExitUsage;
  }
  Sorvane::Cli::SystemPipeOpener opener;
  return Sorvane::Cli::RunCli(arguments, opener, std::cout, std::cerr,
                              console ? Sorvane::Cli::ProgressStyle::LiveBar
                                      : Sorvane::Cli::ProgressStyle::PlainLines);
}
