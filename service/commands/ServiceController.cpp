#include "service/commands/ServiceController.h"

#include "common/SystemNames.h"
#include "logging/LogCall.h"
#include "platform/win32/UniqueHandle.h"

#include <windows.h>

#include <vector>

namespace {


}  // namespace

bool WindowsServiceController::IsServiceStartupAutomatic() {
  const Sorvane::Win32::UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager) {
    ReportError("OpenSCManager");
    return false;
  }
  const Sorvane::Win32::UniqueServiceHandle service(OpenServiceW(manager.Get(), Sorvane::SystemNames::kServiceName, SERVICE_ALL_ACCESS));
  if (!service) {
    ReportError("OpenService");
    return false;
  }
  DWORD bytesNeeded = 0;
  if (!QueryServiceConfigW(service.Get(), nullptr, 0, &bytesNeeded) &&
      GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
    ReportError("QueryServiceConfig");
    return false;
  }
  // Whole records, so that the configuration is aligned for its pointer members.
  std::vector<QUERY_SERVICE_CONFIGW> buffer(bytesNeeded / sizeof(QUERY_SERVICE_CONFIGW) + 1);
  auto* config = buffer.data();
  if (!QueryServiceConfigW(service.Get(), config, static_cast<DWORD>(buffer.size() * sizeof(QUERY_SERVICE_CONFIGW)),
                           &bytesNeeded)) {
    ReportError("QueryServiceConfig");
    return false;
  }
  const bool automatic = config->dwStartType == SERVICE_AUTO_START;
  SERVICE_LOG(Info, "[Service] Service startup automatic {}", automatic);
  return automatic;
}

void WindowsServiceController::ReportError(std::string_view functionName) {
  // Taken first: nothing between the failed call and this line may change it.
  const DWORD error = GetLastError();
  SERVICE_LOG(Error, "{}() failed, error {}", functionName, error);
}
