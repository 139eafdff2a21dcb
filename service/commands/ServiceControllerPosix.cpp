#include "service/commands/ServiceController.h"

#include "logging/LogCall.h"

#include <cerrno>

// Without a service manager the service is never started by the system, so it never
// starts automatically.
bool WindowsServiceController::IsServiceStartupAutomatic() { return false; }

void WindowsServiceController::ReportError(std::string_view functionName) {
  const int error = errno;
  SERVICE_LOG(Error, "{}() failed, error {}", functionName, error);
}
