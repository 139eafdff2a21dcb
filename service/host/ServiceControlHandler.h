#pragma once

// What the service does with a control from the service manager, apart from the Win32 handler
// that receives it, so that each control's effect is tested natively.

#include "service/host/ServiceStatusReporter.h"

#include <chrono>
#include <cstdint>
#include <functional>

namespace Sorvane::ServiceHost {

// The control codes the service manager sends, and the handler's two answers.
inline constexpr std::uint32_t kServiceControlStop = 1;
inline constexpr std::uint32_t kServiceControlInterrogate = 4;
inline constexpr std::uint32_t kServiceControlPreshutdown = 0x0F;
inline constexpr std::uint32_t kControlHandled = 0;          // NO_ERROR
inline constexpr std::uint32_t kControlNotImplemented = 120;  // ERROR_CALL_NOT_IMPLEMENTED

// How the stop shows its progress: a SERVICE_STOP_PENDING report with the next checkpoint
// every `interval` while a step of the teardown runs, each promising the next report within
// `waitHint`, which leaves room for a loaded machine to be late.
struct StopPacing {
  std::chrono::milliseconds interval{1000};
  std::chrono::milliseconds waitHint{3000};
};
inline constexpr StopPacing kStopPacing{};

// A stop request and the machine's preshutdown notice both report SERVICE_STOP_PENDING, with
// the wait hint of the stop's pacing, and then call `requestStop`; the teardown itself runs on
// the service's own thread. Before the service accepts the stop they are refused. An
// interrogation, or any other control, reports the current state again. Returns the handler's
// answer to the service manager. Never waits while a report is being handed to the service
// manager (ServiceStatusReporter).
std::uint32_t HandleServiceControl(std::uint32_t control, ServiceStatusReporter& status,
                                   const std::function<void()>& requestStop);

}  // namespace Sorvane::ServiceHost
