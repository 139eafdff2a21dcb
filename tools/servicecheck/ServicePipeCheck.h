#pragma once

// A pipe name belongs to whoever creates it first: while the service is stopped, any local
// process can serve the service's pipe. A client therefore asks the connected pipe which
// process serves it, and the service manager which process the service runs in, and writes
// nothing unless the two agree.

#include "common/SystemNames.h"

#include <windows.h>

#include <string>

namespace Sorvane::ServiceCheck {

enum class Verdict {
  TheService,         // the service's own process serves the pipe
  ServiceNotRunning,  // someone serves the pipe while the service has no process
  ServiceNotInstalled,
  SomeoneElse,        // the service runs, but another process serves the pipe
  CannotTell,         // a query failed; `failedCall` and `error` say which and why
};

struct PipeServerCheck {
  Verdict verdict = Verdict::CannotTell;
  DWORD serverProcessId = 0;   // who serves the pipe; 0 when the pipe could not say
  DWORD serviceProcessId = 0;  // the service's process per the service manager; 0 when none
  const char* failedCall = nullptr;
  DWORD error = 0;
};

// Asks only for SC_MANAGER_CONNECT and SERVICE_QUERY_STATUS, which the default security of
// the service manager and of a service grant to every authenticated local user: the check
// needs no elevation. Reads nothing from and writes nothing to `pipe`.
PipeServerCheck CheckPipeServer(HANDLE pipe, const wchar_t* serviceName = SystemNames::kServiceName);

// One line for a person: the pipe, the process found serving it and why it is not trusted.
// Empty for Verdict::TheService.
std::string DescribeDistrust(const PipeServerCheck& check, const std::string& pipe,
                             const wchar_t* serviceName = SystemNames::kServiceName);

}  // namespace Sorvane::ServiceCheck
