#include "tools/cli/DoctorRun.h"

#include "tools/cli/DoctorChecks.h"
#include "tools/cli/DoctorReport.h"

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace Sorvane::Cli::Doctor {

int RunDoctor(Queries& queries, PipeOpener& opener, const Invocation& invocation, std::ostream& out, std::ostream& err) {
  const KnownFoldersAnswer folders = queries.KnownFolders();
  if (folders.error != kNoError) {
    err << "sorvane-cli: doctor cannot find Program Files and ProgramData (error " << folders.error << ")\n";
    return kExitCannotConnect;
  }
  const Expectations expected = InstallationExpectations(queries, folders);

  const AskCurrentState ask = [&](const std::string& subcommand) {
    std::vector<std::string> arguments{"--pipe", expected.pipeName, "--timeout",
                                       std::to_string(invocation.timeout.count()), subcommand};
    if (!invocation.verifyServer) arguments.insert(arguments.begin(), "--no-verify");
    std::ostringstream ignoredAnswer;
    std::ostringstream errors;
    StateAnswer answer;
    answer.exitCode = RunCli(arguments, opener, ignoredAnswer, errors);
    std::string message = errors.str();
    constexpr std::string_view kPrefix = "sorvane-cli: ";
    if (message.starts_with(kPrefix)) message.erase(0, kPrefix.size());
    while (!message.empty() && message.back() == '\n') message.pop_back();
    answer.message = message.empty() ? "exit code " + std::to_string(answer.exitCode) : message;
    return answer;
  };

  const std::vector<CheckResult> rows = RunAllChecks(queries, expected, ask);
  out << (invocation.json ? RenderJson(rows) + "\n" : RenderTable(rows));
  out.flush();
  return AnyProblem(rows) ? kExitDoctorFoundProblem : kExitDone;
}

}  // namespace Sorvane::Cli::Doctor
