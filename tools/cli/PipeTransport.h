#pragma once

#include "tools/cli/CliSession.h"

namespace Sorvane::Cli {

// Connects to a local named pipe for overlapped reads and writes; null when the pipe does
// not appear within `wait` or refuses the connection.
std::unique_ptr<Transport> ConnectToPipe(const std::string& pipe, std::chrono::milliseconds wait);

}  // namespace Sorvane::Cli
