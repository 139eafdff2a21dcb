#pragma once

#include <string_view>

// Asks the service control manager how the service itself is configured to start.
class WindowsServiceController {
 public:
  // True when "SorvaneVelmoraService" is configured to start automatically. Any failure of
  // the query is logged and answers false; without a service manager the answer is false.
  static bool IsServiceStartupAutomatic();
  // Logs "{}() failed, error {}" with the thread's last-error code.
  static void ReportError(std::string_view functionName);
};
