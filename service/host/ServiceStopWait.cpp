#include "service/host/ServiceStopWait.h"

#include "common/SystemNames.h"
#include "platform/win32/UniqueHandle.h"
#include "service/host/ServiceStopAllowances.h"

#include <windows.h>

#include <chrono>
#include <cstdio>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The stop's steps, then the process's way out, with as much again for a machine that is
// loaded while it installs.
constexpr auto kWaitBound =
    2 * (Sorvane::ServiceHost::kStopAllowance + Sorvane::ServiceHost::kServiceMainDoneAllowance);
constexpr auto kPollInterval = 200ms;

DWORD MillisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
}

}  // namespace

int RunWaitForStopStep() {
  const Clock::time_point deadline = Clock::now() + kWaitBound;
  const Sorvane::Win32::UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) {
    std::fwprintf(stderr, L"wait-for-stop: OpenSCManager failed with %lu\n", GetLastError());
    return 3;
  }
  const Sorvane::Win32::UniqueServiceHandle service(
      OpenServiceW(manager.Get(), Sorvane::SystemNames::kServiceName, SERVICE_QUERY_STATUS));
  if (!service) {
    const DWORD error = GetLastError();
    if (error == ERROR_SERVICE_DOES_NOT_EXIST) {
      std::fwprintf(stdout, L"wait-for-stop: %ls is not installed\n", Sorvane::SystemNames::kServiceName);
      return 0;
    }
    std::fwprintf(stderr, L"wait-for-stop: OpenService(%ls) failed with %lu\n", Sorvane::SystemNames::kServiceName,
                  error);
    return 3;
  }

  // The process is named while the service runs; the files are free only once it has ended,
  // which comes a moment after SERVICE_STOPPED.
  Sorvane::Win32::UniqueHandle process;
  for (;;) {
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (!QueryServiceStatusEx(service.Get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                              sizeof(status), &needed)) {
      std::fwprintf(stderr, L"wait-for-stop: QueryServiceStatusEx failed with %lu\n", GetLastError());
      return 3;
    }
    if (!process && status.dwProcessId != 0) {
      process.Reset(OpenProcess(SYNCHRONIZE, FALSE, status.dwProcessId));
    }
    if (status.dwCurrentState == SERVICE_STOPPED) break;
    if (Clock::now() >= deadline) {
      std::fwprintf(stdout, L"wait-for-stop: %ls still in state %lu after %lld s\n", Sorvane::SystemNames::kServiceName,
                    status.dwCurrentState,
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kWaitBound).count()));
      return 1;
    }
    Sleep(static_cast<DWORD>(kPollInterval.count()));
  }
  if (process && WaitForSingleObject(process.Get(), MillisecondsUntil(deadline)) != WAIT_OBJECT_0) {
    std::fwprintf(stdout, L"wait-for-stop: %ls stopped, but its process has not ended\n",
                  Sorvane::SystemNames::kServiceName);
    return 1;
  }
  std::fwprintf(stdout, L"wait-for-stop: %ls has stopped\n", Sorvane::SystemNames::kServiceName);
  return 0;
}
