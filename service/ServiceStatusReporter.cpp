#include "service/ServiceStatusReporter.h"

#include "logging/LogCall.h"

namespace Sorvane::ServiceHost {

void FillServiceStatus(ServiceStatusRecord& record, std::uint32_t state, std::uint32_t win32ExitCode,
                       std::uint32_t waitHint, std::uint32_t& checkPoint) {
  record.currentState = state;
  record.win32ExitCode = win32ExitCode;
  record.waitHint = waitHint;
  record.controlsAccepted = state == kServiceStartPending ? 0 : kServiceControlsAccepted;
  if (state == kServiceRunning || state == kServiceStopped) {
    record.checkPoint = 0;
  } else {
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
  std::lock_guard lock(mutex);
  ReportLocked(state, win32ExitCode, waitHint);
}

void ServiceStatusReporter::ReportCurrentState(std::uint32_t win32ExitCode, std::uint32_t waitHint) {
  std::lock_guard lock(mutex);
  if (record.currentState == kServiceStopPending) {
    // The checkpoint is the stop's own progress, and a step past its allowance stops moving it
    // so that the service manager sees the stop hang. An interrogation repeats the last report
    // as it stands, its promise of the next one included.
    if (submit) {
      submit(record);
    }
    return;
  }
  ReportLocked(record.currentState, win32ExitCode, waitHint);
}

ServiceStatusRecord ServiceStatusReporter::Snapshot() const {
  std::lock_guard lock(mutex);
  return record;
}

void ServiceStatusReporter::ReportLocked(std::uint32_t state, std::uint32_t win32ExitCode, std::uint32_t waitHint) {
  if (stopped) {
    return;
  }
  stopped = state == kServiceStopped;
  if (state == kServiceStartPending) {
    SERVICE_LOG(Info, "[Service] The {} service is starting...", serviceName);
  }
  FillServiceStatus(record, state, win32ExitCode, waitHint, checkPoint);
  if (submit) {
    submit(record);
  }
}

}  // namespace Sorvane::ServiceHost
