/*
 * Compares the process that serves a connected pipe with the process the service manager reports
 * for a service, and words a mismatch for a person. CheckPipeServer fills one PipeServerCheck step
 * by step and returns at the first query that fails, so the ids found until then stay in it.
 * DescribeDistrust works from that record and the names it is given, and asks the system nothing.
 */
#include "tools/servicecheck/ServicePipeCheck.h"

#include "common/TextConversion.h"
#include "platform/win32/UniqueHandle.h"

#include <stdexcept>
#include <string>
#include <string_view>

namespace Sorvane::ServiceCheck {
namespace {

using Win32::UniqueServiceHandle;

// Must run directly after the failed call, because a later API call, even one that closes a
// handle, may replace the last error. The copy passed in keeps the ids already found.
PipeServerCheck Failed(PipeServerCheck check, const char* call) {
  check.verdict = Verdict::CannotTell;
  check.failedCall = call;
  check.error = GetLastError();
  return check;
}

}  // namespace

PipeServerCheck CheckPipeServer(HANDLE pipe, const wchar_t* serviceName) {
  PipeServerCheck check;
  ULONG serverProcessId = 0;
  if (!GetNamedPipeServerProcessId(pipe, &serverProcessId)) return Failed(check, "GetNamedPipeServerProcessId");
  check.serverProcessId = serverProcessId;

  // The least the queries need, so that an ordinary user's client passes the check.
  const UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return Failed(check, "OpenSCManagerW");
  const UniqueServiceHandle service(OpenServiceW(manager.Get(), serviceName, SERVICE_QUERY_STATUS));
  if (!service) {
    // A missing service is a finding and not a failed query, so `failedCall` and `error` stay
    // unset.
    if (GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST) {
      check.verdict = Verdict::ServiceNotInstalled;
      return check;
    }
    return Failed(check, "OpenServiceW");
  }
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  if (!QueryServiceStatusEx(service.Get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof(status),
                            &needed)) {
    return Failed(check, "QueryServiceStatusEx");
  }
  check.serviceProcessId = status.dwProcessId;
  // A stopped service has no process id; a process that serves the pipe then is never it.
  if (status.dwProcessId == 0 || status.dwCurrentState == SERVICE_STOPPED) {
    check.verdict = Verdict::ServiceNotRunning;
  } else {
    // If process 4120 serves the pipe, a service running in 4120 gives TheService and one running
    // in 5300 gives SomeoneElse.
    check.verdict = status.dwProcessId == serverProcessId ? Verdict::TheService : Verdict::SomeoneElse;
  }
  return check;
}

std::string DescribeDistrust(const PipeServerCheck& check, const std::string& pipe, const wchar_t* serviceName) {
  std::string service;
  try {
    service = ToUtf8(std::wstring_view(serviceName));
  } catch (const std::range_error&) {
    // A name that cannot be converted costs only the name, not the whole message.
    service = "?";
  }
  const std::string servedBy = pipe + " is served by process " + std::to_string(check.serverProcessId);
  switch (check.verdict) {
    case Verdict::TheService:
      return {};
    case Verdict::ServiceNotRunning:
      return servedBy + ", but the service " + service + " is not running";
    case Verdict::ServiceNotInstalled:
      return servedBy + ", but the service " + service + " is not installed";
    case Verdict::SomeoneElse:
      return servedBy + ", not by the service " + service + " (process " + std::to_string(check.serviceProcessId) +
             ")";
    // Does not use `servedBy`, which would name process 0 if the pipe query itself failed; the
    // text below adds the process only when it is known.
    case Verdict::CannotTell:
      break;
  }
  // A default-built check already has this verdict with a null `failedCall`, which must not be
  // appended to a string.
  std::string text = "cannot tell whether " + pipe + " is served by the service " + service + ": " +
                     (check.failedCall ? check.failedCall : "a query") + " failed with error " +
                     std::to_string(check.error);
  if (check.serverProcessId != 0) text += " (process " + std::to_string(check.serverProcessId) + " serves it)";
  return text;
}

}  // namespace Sorvane::ServiceCheck
