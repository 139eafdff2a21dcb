#pragma once

// Who serves a pipe name, as a client of it sees: for the event of a start that failed because
// another process holds the service's pipe name.

#include <windows.h>

#include <optional>
#include <string>

namespace Sorvane::ServiceHost {

struct PipeServerProcess {
  DWORD processId = 0;  // 0 when it could not be asked (every instance busy)
  std::wstring image;   // the program's full path; empty when it could not be read
};

// Nothing when no process serves `pipeName`.
std::optional<PipeServerProcess> FindPipeServerProcess(const wchar_t* pipeName);

// "the pipe <name> is already served by process <id> (<image>)", with as much as is known.
std::wstring PipeAlreadyServedReason(const std::wstring& pipeName, const PipeServerProcess& server);

}  // namespace Sorvane::ServiceHost
