// What the doctor expects comes from where the package, its scripts and the service take it:
// the system's names and rights, and the service's recovery settings.

#include "common/SystemNames.h"
#include "common/TextConversion.h"
#include "service/ServiceRecoveryConfig.h"
#include "tools/cli/DoctorChecks.h"

namespace Sorvane::Cli::Doctor {

Expectations PackageExpectations(const KnownFoldersAnswer& folders) {
  namespace Names = Sorvane::SystemNames;
  Expectations e;
  e.serviceName = ToUtf8(Names::kServiceName);
  e.pipeName = Names::kPipeNameUtf8;
  e.installFolder = folders.programFiles + "\\" + ToUtf8(Names::kInstallFolderBelowProgramFiles);
  e.serviceProgram = ToUtf8(Names::kServiceProgram);
  e.installedFiles = {e.serviceProgram, ToUtf8(Names::kEngineLibrary), ToUtf8(Names::kReactivatorProgram),
                      ToUtf8(Names::kReactivatorLibrary), ToUtf8(Names::kCliProgram)};
  e.productName = Names::kProductNameUtf8;
  e.logFolder = e.installFolder + "\\" + Names::kLogFolderUtf8;
  e.dataFolder = folders.programData + "\\" + ToUtf8(Names::kDataFolderBelowProgramData);
  e.dataVendorFolder = e.dataFolder.substr(0, e.dataFolder.rfind('\\'));
  e.folderSecurity = ToUtf8(Names::kFolderSecurity);
  for (const ServiceRecovery::Action& action : ServiceRecovery::kFailureActions) {
    e.failureActions.push_back({static_cast<std::uint32_t>(action.type), action.delayMs});
  }
  e.failureResetSeconds = ServiceRecovery::kResetPeriodSeconds;
  e.failureActionsFlag = ServiceRecovery::kFailureActionsOnNonCrashFailures;
  e.preshutdownTimeoutMs = ServiceRecovery::kPreshutdownTimeoutMs;
  return e;
}

}  // namespace Sorvane::Cli::Doctor
