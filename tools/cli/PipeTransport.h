#pragma once

#include "tools/cli/CliSession.h"

namespace Sorvane::Cli {

// Connects to a local named pipe for overlapped reads and writes; no transport when the pipe
// does not appear within `wait` or refuses the connection. With `verifyServer`, a pipe whose
// server is not the running service is closed again before anything is written to it.
Connection ConnectToPipe(const std::string& pipe, std::chrono::milliseconds wait, bool verifyServer);

}  // namespace Sorvane::Cli
