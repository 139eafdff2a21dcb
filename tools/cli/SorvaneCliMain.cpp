// sorvane-cli.exe: a command-line client of the service's pipe protocol.

#include "common/TextConversion.h"
#include "tools/cli/CliSession.h"
#include "tools/cli/PipeTransport.h"
#include "tools/cli/StandardOutputWin32.h"

#include <windows.h>

#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

int wmain(int argc, wchar_t** argv) {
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
    err << "sorvane-cli: an argument is not valid text\n";
    err.flush();
    return Sorvane::Cli::kExitUsage;
  }
  const bool console = Sorvane::Cli::IsConsole(GetStdHandle(STD_OUTPUT_HANDLE));
  Sorvane::Cli::SystemPipeOpener opener;
  const int code = Sorvane::Cli::RunCli(arguments, opener, out, err,
                                        console ? Sorvane::Cli::ProgressStyle::LiveBar
                                                : Sorvane::Cli::ProgressStyle::PlainLines);
  out.flush();
  err.flush();
  return code;
}
