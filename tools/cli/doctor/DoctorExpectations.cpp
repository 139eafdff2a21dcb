// What the doctor expects comes from where the package, its scripts and the service take it:
// the system's names and rights, and the service's recovery settings.

#include "common/SystemNames.h"
#include "common/TextConversion.h"
#include "service/host/ServiceRecoveryConfig.h"
#include "tools/cli/doctor/DoctorChecks.h"
#include "tools/cli/doctor/DoctorJudgement.h"

namespace Sorvane::Cli::Doctor {

namespace {

// Every folder that lies in the install folder, below `folder`.
void MoveInstallFolder(Expectations& e, const std::string& folder) {
  // The log folder hangs from the install folder, so the two have to move together. The data
  // folders lie under ProgramData and stay where they are.
  e.installFolder = folder;
  e.logFolder = folder + "\\" + Sorvane::SystemNames::kLogFolderUtf8;
}

}  // namespace

// Compared with SamePath, so a difference in letter case or a trailing backslash does not count as
// an installation by hand.
bool Expectations::InstalledByHand() const { return !SamePath(installFolder, packageInstallFolder); }

Expectations PackageExpectations(const KnownFoldersAnswer& folders) {
  namespace Names = Sorvane::SystemNames;
  Expectations e;
  e.serviceName = ToUtf8(Names::kServiceName);
  e.pipeName = Names::kPipeNameUtf8;
  e.packageInstallFolder = folders.programFiles + "\\" + ToUtf8(Names::kInstallFolderBelowProgramFiles);
  MoveInstallFolder(e, e.packageInstallFolder);
  e.serviceProgram = ToUtf8(Names::kServiceProgram);
  e.engineLibrary = ToUtf8(Names::kEngineLibrary);
  // Built from the two names set just above, so it has to follow them. These are bare file names:
  // CheckFiles joins each to installFolder.
  e.installedFiles = {e.serviceProgram, e.engineLibrary, ToUtf8(Names::kReactivatorProgram),
                      ToUtf8(Names::kReactivatorLibrary), ToUtf8(Names::kCliProgram)};
  e.productName = Names::kProductNameUtf8;
  e.dataFolder = folders.programData + "\\" + ToUtf8(Names::kDataFolderBelowProgramData);
  // Cuts the last part off the data folder: C:\ProgramData\Maker\Product gives
  // C:\ProgramData\Maker.
  e.dataVendorFolder = e.dataFolder.substr(0, e.dataFolder.rfind('\\'));
  e.folderSecurity = ToUtf8(Names::kFolderSecurity);
  // The order is kept, because Windows takes the first action at the first failure, the second at
  // the next, and so on.
  for (const ServiceRecovery::Action& action : ServiceRecovery::kFailureActions) {
    e.failureActions.push_back({static_cast<std::uint32_t>(action.type), action.delayMs});
  }
  e.failureResetSeconds = ServiceRecovery::kResetPeriodSeconds;
  e.failureActionsFlag = ServiceRecovery::kFailureActionsOnNonCrashFailures;
  e.preshutdownTimeoutMs = ServiceRecovery::kPreshutdownTimeoutMs;
  e.reinstallFix = kReinstallFix;
  return e;
}

// A quoted program is the text between the quotes. Without quotes a space may belong to the path,
// so the known file name marks the end: C:\Program Files\X\svc.exe -k with svc.exe gives
// C:\Program Files\X\svc.exe. When the name is not found, the whole line comes back.
std::string RegisteredProgram(const std::string& commandLine, const std::string& programFileName) {
  std::string_view line = commandLine;
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  if (line.size() > 1 && line.front() == '"') {
    const auto end = line.find('"', 1);
    if (end != std::string_view::npos) return std::string(line.substr(1, end - 1));
  }
  // The bound keeps line[end] valid, since end never passes the line's size. An empty name skips
  // the search.
  for (std::size_t at = 0; !programFileName.empty() && at + programFileName.size() <= line.size(); ++at) {
    const std::size_t end = at + programFileName.size();
    const bool startsName = at == 0 || line[at - 1] == '\\';
    const bool endsProgram = end == line.size() || line[end] == ' ';
    if (startsName && endsProgram && EqualIgnoringCase(line.substr(at, programFileName.size()), programFileName)) {
      return std::string(line.substr(0, end));
    }
  }
  return std::string(line);
}

Expectations InstallationExpectations(Queries& queries, const KnownFoldersAnswer& folders) {
  Expectations e = PackageExpectations(folders);
  const TextAnswer sid = queries.ServiceSid(e.serviceName);
  // When the lookup fails the SID is left unset, and OtherWriters ignores an empty one.
  if (sid.error == kNoError) e.serviceSid = sid.text;

  const ServiceConfigAnswer config = queries.ServiceConfig(e.serviceName);
  if (config.error != kNoError) return e;
  const std::string program = RegisteredProgram(config.binaryPath, e.serviceProgram);
  const auto separator = program.rfind('\\');
  // Only the service's own program moves the expectations: any other program registered
  // under its name is judged against the package's folder, and the binary path says so.
  if (separator == std::string::npos || !EqualIgnoringCase(program.substr(separator + 1), e.serviceProgram)) return e;
  const std::string folder = program.substr(0, separator);
  if (SamePath(folder, e.packageInstallFolder)) return e;
  // packageInstallFolder keeps its value, so from here on InstalledByHand() is true.
  MoveInstallFolder(e, folder);
  e.reinstallFix = "as an administrator, run uninstall-service.cmd and then install-service.cmd in " + folder +
                   ", with every file of the build beside them";
  return e;
}

}  // namespace Sorvane::Cli::Doctor
