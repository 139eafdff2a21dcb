/*
 * Finds the standard folders, derives from them what a right installation looks like, judges the
 * machine against that, then prints the rows and turns them into an exit code.
 */
#include "tools/cli/doctor/DoctorRun.h"

#include "tools/cli/ExitCodes.h"
#include "tools/cli/doctor/DoctorReport.h"

#include <ostream>
#include <string>
#include <vector>

namespace Sorvane::Cli::Doctor {

int RunDoctor(Queries& queries, const AskService& ask, bool json, std::ostream& out, std::ostream& err) {
  const KnownFoldersAnswer folders = queries.KnownFolders();
  if (folders.error != kNoError) {
    err << "sorvane-cli: doctor cannot find Program Files and ProgramData (error " << folders.error << ")\n";
    return kExitCannotConnect;
  }
  const Expectations expected = InstallationExpectations(queries, folders);
  // Holds references to ask and expected, so it must not be used after this call returns.
  const AskCurrentState askOurPipe = [&](const std::string& subcommand) { return ask(expected.pipeName, subcommand); };

  const std::vector<CheckResult> rows = RunAllChecks(queries, expected, askOurPipe);
  // The JSON text ends without a line break; the table brings its own.
  out << (json ? RenderJson(rows) + "\n" : RenderTable(rows));
  out.flush();
  return AnyProblem(rows) ? kExitDoctorFoundProblem : kExitDone;
}

}  // namespace Sorvane::Cli::Doctor
