#pragma once

// Connecting to the pipe: how long an absent or busy pipe is waited for, and what each way
// of failing tells the user and the exit code. Platform-neutral: the system calls are the
// PipeOpener's.

#include "tools/cli/ExitCodes.h"
#include "tools/cli/PipeOpener.h"

#include <chrono>
#include <memory>
#include <string>

namespace Sorvane::Cli {

struct ConnectResult {
  std::unique_ptr<Transport> transport;  // set when connected
  int exitCode = kExitDone;              // otherwise why not, for the caller to exit with
  std::string message;                   // and what to tell the user
};

// Tries again while the pipe is absent or busy, until `wait` has passed: long enough to
// ride out a service that is starting or a moment when every instance is taken. Anything
// else ends the attempts at once: waiting would not change it.
ConnectResult ConnectToPipe(PipeOpener& opener, const std::string& pipe, PipeAccess access, bool verifyServer,
                            std::chrono::milliseconds wait);

}  // namespace Sorvane::Cli
