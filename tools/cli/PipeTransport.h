#pragma once

#include "tools/cli/PipeOpener.h"

namespace Sorvane::Cli {

// Opens local named pipes for overlapped reads (and writes, when asked). With
// `verifyServer`, a pipe that the system does not name as another pipe of this machine
// is checked like the service's: it is closed again, before anything is read or written,
// unless the running service's process serves it.
class SystemPipeOpener final : public PipeOpener {
 public:
  OpenAttempt Open(const std::string& pipe, PipeAccess access, bool verifyServer) override;
  void Pause(const std::string& pipe, OpenAttempt::Outcome after, std::chrono::milliseconds most) override;
  Registration ServiceRegistration() override;
};

}  // namespace Sorvane::Cli
