#pragma once

// The service's stop as the service manager sees it. The service manager, an installer and a
// restart all take SERVICE_STOPPED as the end: after it they replace the service's files or
// start it again. So the teardown runs first, step by step, with progress shown while each
// step runs, and SERVICE_STOPPED is the last report.

#include "service/host/ServiceControlHandler.h"
#include "service/host/ServiceStatusReporter.h"

#include <chrono>
#include <functional>
#include <vector>

namespace Sorvane::ServiceHost {

struct StopStep {
  // The longest the step may take. Progress is shown for this long at most, so that a step
  // that hangs stops advancing the checkpoint and the service manager sees it as hung.
  std::chrono::milliseconds allowance;
  std::function<void()> run;
};

// How the service ended, as SERVICE_STOPPED tells the service manager: 0 for a stop it was
// asked for; otherwise the Windows error that ended it, or ERROR_SERVICE_SPECIFIC_ERROR with
// one of the service's own codes (docs/stopping.md).
struct ServiceExitCode {
  std::uint32_t win32ExitCode = 0;
  std::uint32_t serviceSpecificExitCode = 0;
};

// Runs `steps` in order on the calling thread. When each begins, and every `pacing.interval`
// while it runs (within its allowance), it reports SERVICE_STOP_PENDING with the next
// checkpoint and `pacing.waitHint`; after the last step it reports SERVICE_STOPPED with `exit`.
void RunStopSequence(ServiceStatusReporter& status, const std::vector<StopStep>& steps,
                     const StopPacing& pacing = kStopPacing, const ServiceExitCode& exit = {});

}  // namespace Sorvane::ServiceHost
