#pragma once

// The checks of `sorvane-cli doctor`: what an installation should look like, compared with
// what the system answers through Doctor::Queries. Platform-neutral, so that every verdict is
// tested from a table of answers.

#include "tools/cli/doctor/DoctorQueries.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Sorvane::Cli::Doctor {

enum class Verdict {
  Ok,
  Problem,     // `advice` is the fix, one line
  CannotTell,  // the system here does not keep or will not show what the check reads; `advice` says why
  Unsigned,    // a file without a signature: what a development build ships, so not a problem
};

struct CheckResult {
  std::string group;
  std::string name;
  std::string expected;
  std::string found;
  Verdict verdict = Verdict::CannotTell;
  std::string advice;
};

// What the package and the service set up, in this machine's folders.
struct Expectations {
  std::string serviceName;
  std::string pipeName;
  std::string installFolder;               // where the service is registered, else the package's
  std::string packageInstallFolder;        // where the package installs
  std::string serviceProgram;              // file name, in installFolder
  std::vector<std::string> installedFiles; // file names, in installFolder
  std::string engineLibrary;               // file name, one of installedFiles
  std::string productName;
  std::string logFolder;
  std::string dataFolder;
  std::string dataVendorFolder;            // the data folder's parent, the maker's own
  std::string folderSecurity;              // SDDL of the log, data and maker's folders
  std::vector<FailureAction> failureActions;
  std::uint32_t failureResetSeconds = 0;
  bool failureActionsFlag = false;
  std::uint32_t preshutdownTimeoutMs = 0;
  std::string serviceSid;                  // the service's own account, when the system names it
  // What puts right what only an installation puts right: the package, or for a service
  // installed by hand elsewhere, its scripts again.
  std::string reinstallFix;

  std::string ServicePath() const { return installFolder + "\\" + serviceProgram; }
  bool InstalledByHand() const;
};

// The expectations of this build, in the folders `folders` names.
Expectations PackageExpectations(const KnownFoldersAnswer& folders);

// The expectations of the installation the service manager knows: the package's, moved to
// the folder the service's program is registered in when that is another folder (a service
// installed by hand with install-service.cmd), so that its files and folders are judged
// where they are. Also names the service's own SID.
Expectations InstallationExpectations(Queries& queries, const KnownFoldersAnswer& folders);

// The service program's path in a registered command line: inside its quotes, or up to the
// program's file name where it is followed by the end or a blank; the whole line when neither.
std::string RegisteredProgram(const std::string& commandLine, const std::string& programFileName);

// How "Get Current State" went, asked the way every other subcommand asks: the pipe's server
// checked first, nothing written unless it is the service.
struct StateAnswer {
  int exitCode = 0;     // sorvane-cli's exit code for `state`
  std::string message;  // what it said went wrong
};
// Asks the service one of the read-only subcommands "state" or "status".
using AskCurrentState = std::function<StateAnswer(const std::string& subcommand)>;

std::vector<CheckResult> CheckService(Queries& queries, const Expectations& expected);
std::vector<CheckResult> CheckFiles(Queries& queries, const Expectations& expected);
std::vector<CheckResult> CheckFolders(Queries& queries, const Expectations& expected);
std::vector<CheckResult> CheckPipe(Queries& queries, const Expectations& expected, const AskCurrentState& ask);
std::vector<CheckResult> CheckEventLog(Queries& queries, const Expectations& expected);
std::vector<CheckResult> CheckLibrarySearch(Queries& queries, const Expectations& expected);

// Every group, in the order shown.
std::vector<CheckResult> RunAllChecks(Queries& queries, const Expectations& expected, const AskCurrentState& ask);

}  // namespace Sorvane::Cli::Doctor
