#pragma once

// The service status record and the rule by which every report fills it. The control
// handler and the service's own thread both report, so filling the record and advancing the
// checkpoint counter happen under one lock, and the filled records are handed on one at a time
// in the order they were filled: the service control manager never sees a record that mixes
// two reports, and checkpoints reach it in order. The lock is never held while a record is
// handed on, which may block in the service manager: the control handler must not wait for
// that, so a report that finds another thread handing records on leaves its own to that thread.

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace Sorvane::ServiceHost {

// The values of the service control manager's status record that the service uses.
inline constexpr std::uint32_t kServiceStopped = 1;
inline constexpr std::uint32_t kServiceStartPending = 2;
inline constexpr std::uint32_t kServiceStopPending = 3;
inline constexpr std::uint32_t kServiceRunning = 4;
inline constexpr std::uint32_t kServiceAcceptStop = 1;
inline constexpr std::uint32_t kServiceAcceptPreshutdown = 0x100;
// Once started, the service takes a stop request, and the machine's notice that it is about to
// shut down, through the same stop path.
inline constexpr std::uint32_t kServiceControlsAccepted = kServiceAcceptStop | kServiceAcceptPreshutdown;
inline constexpr std::uint32_t kServiceWin32OwnProcess = 0x10;

// Field for field the service control manager's status record.
struct ServiceStatusRecord {
  std::uint32_t serviceType = 0;
  std::uint32_t currentState = 0;
  std::uint32_t controlsAccepted = 0;
  std::uint32_t win32ExitCode = 0;
  std::uint32_t serviceSpecificExitCode = 0;
  std::uint32_t checkPoint = 0;
  std::uint32_t waitHint = 0;

  bool operator==(const ServiceStatusRecord&) const = default;
};

// Stores the report's values into `record`: no controls while starting, and none while
// `initializing` (running, but not yet able to serve), stop and preshutdown otherwise;
// checkpoint 0 for the settled states, else the next value of `checkPoint`.
void FillServiceStatus(ServiceStatusRecord& record, std::uint32_t state, std::uint32_t win32ExitCode,
                       std::uint32_t waitHint, std::uint32_t& checkPoint, bool initializing = false);

class ServiceStatusReporter {
 public:
  using Submit = std::function<void(const ServiceStatusRecord&)>;

  // `nextCheckPoint` is the process-wide counter; `submitRecord` hands a filled record to the
  // service control manager. It runs on one thread at a time, outside the reporter's lock, on
  // whichever reporting thread found no other handing records on; every record reaches it.
  ServiceStatusReporter(std::string name, std::uint32_t& nextCheckPoint, Submit submitRecord);

  ServiceStatusReporter(const ServiceStatusReporter&) = delete;
  ServiceStatusReporter& operator=(const ServiceStatusReporter&) = delete;

  void SetServiceType(std::uint32_t serviceType, std::uint32_t serviceSpecificExitCode);
  // Read by the service manager only beside ERROR_SERVICE_SPECIFIC_ERROR.
  void SetServiceSpecificExitCode(std::uint32_t serviceSpecificExitCode);
  // SERVICE_STOPPED is final: the service manager takes it as the end of the service, so a
  // report that comes in afterwards (a control handled on another thread just as the stop
  // ends) is dropped rather than shown as a service that came back.
  void Report(std::uint32_t state, std::uint32_t win32ExitCode, std::uint32_t waitHint);
  // SERVICE_RUNNING with no controls accepted, while a start that may take long finishes: the
  // service manager, and an installer that waits for the start, are free at once, and send no
  // control until Report(SERVICE_RUNNING) says the service can take one. An interrogation
  // meanwhile repeats it.
  void ReportRunningWhileInitializing();
  // Whether the last report accepted the stop control.
  bool AcceptsStop() const;
  // Reports the state the record already holds; reading it and reporting it are one step,
  // so a report from another thread cannot slip in between. While the service is stopping,
  // the last report goes again unchanged: its checkpoint and the stop's wait hint.
  void ReportCurrentState(std::uint32_t win32ExitCode, std::uint32_t waitHint);
  ServiceStatusRecord Snapshot() const;

 private:
  // Fills the record and queues it; the caller hands the queue on once it has let go of the lock.
  void ReportLocked(std::uint32_t state, std::uint32_t win32ExitCode, std::uint32_t waitHint);
  // Hands queued records on, in order, unless another thread is doing so already.
  void HandOn(std::unique_lock<std::mutex>& lock);

  mutable std::mutex mutex;
  ServiceStatusRecord record;
  bool stopped = false;
  bool initializing = false;
  std::deque<ServiceStatusRecord> queued;
  bool handingOn = false;
  std::string serviceName;  // UTF-8, for the log
  std::uint32_t& checkPoint;
  Submit submit;
};

}  // namespace Sorvane::ServiceHost
