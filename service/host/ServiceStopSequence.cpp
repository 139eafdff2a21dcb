#include "service/host/ServiceStopSequence.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace Sorvane::ServiceHost {
namespace {

// Reports progress from a thread of its own while one step runs on the stopping thread.
class ProgressWhileRunning {
 public:
  ProgressWhileRunning(ServiceStatusReporter& reporter, const StopPacing& pacing, std::chrono::milliseconds allowance)
      : status(reporter), waitHint(static_cast<std::uint32_t>(pacing.waitHint.count())) {
    ReportProgress();
    try {
      ticker = std::thread([this, interval = pacing.interval, allowance] { Tick(interval, allowance); });
    } catch (const std::system_error&) {
      // Without a thread the step still runs; the service manager sees one report for it.
    }
  }

  ~ProgressWhileRunning() {
    {
      const std::lock_guard lock(mutex);
      finished = true;
    }
    changed.notify_all();
    if (ticker.joinable()) {
      ticker.join();
    }
  }

  ProgressWhileRunning(const ProgressWhileRunning&) = delete;
  ProgressWhileRunning& operator=(const ProgressWhileRunning&) = delete;

 private:
  void ReportProgress() { status.Report(kServiceStopPending, 0, waitHint); }

  void Tick(std::chrono::milliseconds interval, std::chrono::milliseconds allowance) {
    const auto giveUpAt = std::chrono::steady_clock::now() + allowance;
    std::unique_lock lock(mutex);
    for (;;) {
      const auto next = std::min(std::chrono::steady_clock::now() + interval, giveUpAt);
      if (changed.wait_until(lock, next, [this] { return finished; })) {
        return;
      }
      if (std::chrono::steady_clock::now() >= giveUpAt) {
        return;
      }
      ReportProgress();
    }
  }

  ServiceStatusReporter& status;
  const std::uint32_t waitHint;
  std::mutex mutex;
  std::condition_variable changed;
  bool finished = false;
  std::thread ticker;
};

}  // namespace

void RunStopSequence(ServiceStatusReporter& status, const std::vector<StopStep>& steps, const StopPacing& pacing,
                     const ServiceExitCode& exit) {
  for (const StopStep& step : steps) {
    const ProgressWhileRunning progress(status, pacing, step.allowance);
    step.run();
  }
  status.SetServiceSpecificExitCode(exit.serviceSpecificExitCode);
  status.Report(kServiceStopped, exit.win32ExitCode, 0);
}

}  // namespace Sorvane::ServiceHost
