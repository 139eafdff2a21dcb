/*
 * Keeps the service's status record and hands copies of it to the submit callback in the order
 * they were queued. A report updates the record and queues a copy under the mutex; a thread that
 * finds nobody handing on then empties the queue, with the mutex released around each submit.
 * Other threads leave their copy and return without waiting for the callback. Once a stopped state
 * is recorded, nothing further is queued.
 */
#include "service/host/ServiceStatusReporter.h"

#include "logging/LogCall.h"

namespace Sorvane::ServiceHost {

void FillServiceStatus(ServiceStatusRecord& record, std::uint32_t state, std::uint32_t win32ExitCode,
                       std::uint32_t waitHint, std::uint32_t& checkPoint, bool initializing) {
  record.currentState = state;
  record.win32ExitCode = win32ExitCode;
  record.waitHint = waitHint;
  // A running service that is still initializing refuses controls just as a starting one does;
  // stop-pending keeps them accepted.
  const bool acceptsNothing = state == kServiceStartPending || (state == kServiceRunning && initializing);
  record.controlsAccepted = acceptsNothing ? 0 : kServiceControlsAccepted;
  if (state == kServiceRunning || state == kServiceStopped) {
    record.checkPoint = 0;
  } else {
    // Pending states take the counter's value and then move it on: at 4 the record gets 4 and the
    // next one filled in gets 5. Running and stopped show 0 and leave the counter alone.
    record.checkPoint = checkPoint++;
  }
}

ServiceStatusReporter::ServiceStatusReporter(std::string name, std::uint32_t& nextCheckPoint, Submit submitRecord)
    : serviceName(std::move(name)), checkPoint(nextCheckPoint), submit(std::move(submitRecord)) {}

void ServiceStatusReporter::SetServiceType(std::uint32_t serviceType, std::uint32_t serviceSpecificExitCode) {
  std::lock_guard lock(mutex);
  record.serviceType = serviceType;
  record.serviceSpecificExitCode = serviceSpecificExitCode;
}

void ServiceStatusReporter::SetServiceSpecificExitCode(std::uint32_t serviceSpecificExitCode) {
  std::lock_guard lock(mutex);
  record.serviceSpecificExitCode = serviceSpecificExitCode;
}

void ServiceStatusReporter::Report(std::uint32_t state, std::uint32_t win32ExitCode, std::uint32_t waitHint) {
  std::unique_lock lock(mutex);
  // An ordinary report ends the initializing phase, so a running state reported here accepts
  // controls.
  if (!stopped) initializing = false;
  ReportLocked(state, win32ExitCode, waitHint);
  HandOn(lock);
}

void ServiceStatusReporter::ReportRunningWhileInitializing() {
  std::unique_lock lock(mutex);
  if (!stopped) initializing = true;
  ReportLocked(kServiceRunning, 0, 0);
  HandOn(lock);
}

bool ServiceStatusReporter::AcceptsStop() const {
  std::lock_guard lock(mutex);
  return (record.controlsAccepted & kServiceAcceptStop) != 0;
}

void ServiceStatusReporter::ReportCurrentState(std::uint32_t win32ExitCode, std::uint32_t waitHint) {
  std::unique_lock lock(mutex);
  if (record.currentState == kServiceStopPending) {
    // The checkpoint is the stop's own progress, and a step past its allowance stops moving it
    // so that the service manager sees the stop hang. An interrogation repeats the last report
    // as it stands, its promise of the next one included.
    if (!stopped) queued.push_back(record);
  } else {
    ReportLocked(record.currentState, win32ExitCode, waitHint);
  }
  HandOn(lock);
}

// The latest recorded state, which may still be waiting in the queue to be submitted.
ServiceStatusRecord ServiceStatusReporter::Snapshot() const {
  std::lock_guard lock(mutex);
  return record;
}

void ServiceStatusReporter::ReportLocked(std::uint32_t state, std::uint32_t win32ExitCode, std::uint32_t waitHint) {
  if (stopped) {
    return;
  }
  // Set by the stopped report itself, which is still queued below; later ones end at the check
  // above.
  stopped = state == kServiceStopped;
  if (state == kServiceStartPending) {
    SERVICE_LOG(Info, "[Service] The {} service is starting...", serviceName);
  }
  FillServiceStatus(record, state, win32ExitCode, waitHint, checkPoint, initializing);
  queued.push_back(record);
}

void ServiceStatusReporter::HandOn(std::unique_lock<std::mutex>& lock) {
  if (handingOn) {
    return;
  }
  handingOn = true;
  // Whatever the hand-over does, the next report must find the queue free to hand on.
  struct Release {
    std::unique_lock<std::mutex>& lock;
    bool& handingOn;
    ~Release() {
      // A submit that throws leaves the mutex unlocked, and handingOn is only changed while it is
      // held.
      if (!lock.owns_lock()) lock.lock();
      handingOn = false;
    }
  } release{lock, handingOn};
  // The queue is checked again after each relock, so copies left by other threads meanwhile go out
  // here too. The mutex stays held from finding it empty until handingOn is cleared, so no copy is
  // stranded between the two.
  while (!queued.empty()) {
    const ServiceStatusRecord next = queued.front();
    queued.pop_front();
    lock.unlock();
    if (submit) {
      submit(next);
    }
    lock.lock();
  }
}

}  // namespace Sorvane::ServiceHost
