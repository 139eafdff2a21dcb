// sorvane-cli.exe: a command-line client of the service's pipe protocol.

#include "common/TextConversion.h"
#include "tools/cli/CliSession.h"
#include "tools/cli/PipeTransport.h"

#include <windows.h>

#include <iostream>
#include <string>
#include <vector>

int wmain(int argc, wchar_t** argv) {
  SetConsoleOutputCP(CP_UTF8);
  std::vector<std::string> arguments;
  try {
    for (int i = 1; i < argc; ++i) arguments.push_back(Sorvane::ToUtf8(std::wstring_view(argv[i])));
  } catch (const std::range_error&) {
    std::cerr << "sorvane-cli: an argument is not valid text\n";
    return Sorvane::Cli::kExitUsage;
  }
  return Sorvane::Cli::RunCli(arguments, Sorvane::Cli::ConnectToPipe, std::cout, std::cerr);
}
