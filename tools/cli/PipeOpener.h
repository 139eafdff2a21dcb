#pragma once

// What the client asks of the system to reach the service's pipe, and what it gets back: the
// seam between the platform-neutral client and the system's pipes, which tests replace with
// scripted ones.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace Sorvane::Cli {

class Transport {
 public:
  enum class ReadStatus { Data, Timeout, Closed };
  virtual ~Transport() = default;
  // Writes all of `bytes`; false when the connection is gone.
  virtual bool Write(const std::string& bytes) = 0;
  // Waits at most `timeout` for bytes; on Data, `chunk` holds at least one byte.
  virtual ReadStatus Read(std::string& chunk, std::chrono::milliseconds timeout) = 0;
};

// What a client asks of the pipe. watch only reads, so that it works for users whom the
// pipe's default security lets read but not write; everything else sends a request.
enum class PipeAccess { Read, ReadWrite };

// What one attempt to open the pipe found.
struct OpenAttempt {
  enum class Outcome {
    Opened,        // `transport` is set
    NotFound,      // nobody serves the pipe
    Busy,          // every instance of the pipe is in use
    AccessDenied,  // the pipe's security refused the access asked for
    Failed,        // any other error: `error` and `reason` name it
    NotTheService, // the server is not the service: closed again, nothing written; `reason` says why
  };
  Outcome outcome = Outcome::Failed;
  std::unique_ptr<Transport> transport;
  std::uint32_t error = 0;  // Failed: the system's error code
  std::string reason;       // Failed: the system's text for `error`; NotTheService: who serves the pipe
};

// The system's side of connecting, one attempt at a time; which errors are waited out, for
// how long, and what each tells the user is decided above it (ConnectToPipe).
class PipeOpener {
 public:
  virtual ~PipeOpener() = default;
  // Opens `pipe` once, without waiting. With `verifyServer`, a pipe that is or may be the
  // service's is handed out only if the service's own process serves it.
  virtual OpenAttempt Open(const std::string& pipe, PipeAccess access, bool verifyServer) = 0;
  // Waits at most `most` before the next attempt after NotFound or Busy.
  virtual void Pause(const std::string& pipe, OpenAttempt::Outcome after, std::chrono::milliseconds most) = 0;

  // Whether the service manager knows the service, asked once its pipe stayed absent, so
  // that "not installed" and "not running" are told apart.
  enum class Registration { Registered, NotRegistered, Unknown };
  virtual Registration ServiceRegistration() { return Registration::Unknown; }
};

}  // namespace Sorvane::Cli
