#pragma once

// One run of sorvane-cli: parse the arguments, send the request, wait for the answer amid
// everyone else's traffic, print it, and say how it went in the exit code. The transport
// is the only platform-specific part.

#include "tools/cli/ExitCodes.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Sorvane::Cli {

namespace Doctor {
class Queries;
}

// The longest message sorvane-cli takes in. The service's longest, the full information on
// 10,000 programs, is about 8 MiB; past this, a broken or hostile server would only grow
// the client's memory, so the run ends instead.
inline constexpr std::size_t kMaxIncomingMessageSize = std::size_t{64} << 20;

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

// How long a connect waits for a pipe that is absent or busy: long enough to ride out a
// service that is just starting, short enough that a stopped service is reported at once.
inline constexpr std::chrono::milliseconds kConnectWait{2000};

// How scan progress reaches the output: a bar redrawn in place, for a console; or one plain
// line per progress message, for a file or a pipe, where a redrawn bar would leave carriage
// returns and padding in the log.
enum class ProgressStyle { LiveBar, PlainLines };

// `maxIncomingMessageSize` is kMaxIncomingMessageSize but in tests, which cross the limit
// with a small one so that a sanitizer tree need not push 64 MiB through the framer.
// `doctorQueries` answers doctor's questions of the system; without it doctor is refused.
// `version` is what --version prints: the program's own version resource, read by the caller.
int RunCli(const std::vector<std::string>& arguments, PipeOpener& opener, std::ostream& out, std::ostream& err,
           ProgressStyle progressStyle = ProgressStyle::LiveBar,
           std::size_t maxIncomingMessageSize = kMaxIncomingMessageSize, std::string_view version = {},
           Doctor::Queries* doctorQueries = nullptr);

// How sorvane-cli reports a failure on standard error: a line of text, or with --json one
// JSON object, so that a script never has to parse text. Returns `code`, to be exited with.
int ReportError(std::ostream& err, bool json, int code, const std::string& message);

}  // namespace Sorvane::Cli
