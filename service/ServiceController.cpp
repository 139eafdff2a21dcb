#include "service/ServiceController.h"

#include "common/SystemNames.h"
#include "logging/LogCall.h"

#include <windows.h>

#include <memory>
#include <type_traits>
#include <vector>

namespace {

struct ServiceHandleCloser {
  void operator()(SC_HANDLE handle) const { CloseServiceHandle(handle); }
};
using ServiceHandle = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, ServiceHandleCloser>;

}  // namespace

bool WindowsServiceController::IsServiceStartupAutomatic() {
  const ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager) {
    ReportError("OpenSCManager");
    return false;
  }
  const ServiceHandle service(OpenServiceW(manager.get(), Sorvane::SystemNames::kServiceName, SERVICE_ALL_ACCESS));
  if (!service) {
    ReportError("OpenService");
    return false;
  }
  DWORD bytesNeeded = 0;
  if (!QueryServiceConfigW(service.get(), nullptr, 0, &bytesNeeded) &&
      GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
    ReportError("QueryServiceConfig");
    return false;
  }
  // Whole records, so that the configuration is aligned for its pointer members.
  std::vector<QUERY_SERVICE_CONFIGW> buffer(bytesNeeded / sizeof(QUERY_SERVICE_CONFIGW) + 1);
  auto* config = buffer.data();
  if (!QueryServiceConfigW(service.get(), config, static_cast<DWORD>(buffer.size() * sizeof(QUERY_SERVICE_CONFIGW)),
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
