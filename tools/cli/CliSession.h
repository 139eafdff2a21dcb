#pragma once

// One run of sorvane-cli: parse the arguments, send the request, wait for the answer amid
// everyone else's traffic, print it, and say how it went in the exit code. The transport
// is the only platform-specific part.

#include <chrono>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace Sorvane::Cli {

enum ExitCode : int {
  kExitDone = 0,
  kExitServiceError = 1,
  kExitUsage = 2,
  kExitNotRunning = 3,
  kExitNoAnswer = 4,
  kExitNotTheService = 5,
  kExitMessageTooLong = 6,
};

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

// What a connect found: a transport, nobody listening (both empty), or a server that is not
// the service: the pipe is then closed again without a byte written, and `distrust` says why.
struct Connection {
  std::unique_ptr<Transport> transport;
  std::string distrust;
};

// Connects to the pipe, waiting at most `timeout` for it. With `verifyServer`, the process
// serving the pipe must be the running service before the transport is handed out.
using Connector = std::function<Connection(const std::string& pipe, std::chrono::milliseconds timeout,
                                           bool verifyServer)>;

// How long a connect waits for a pipe that is absent or busy: long enough to ride out a
// service that is just starting, short enough that a stopped service is reported at once.
inline constexpr std::chrono::milliseconds kConnectWait{2000};

// How scan progress reaches the output: a bar redrawn in place, for a console; or one plain
// line per progress message, for a file or a pipe, where a redrawn bar would leave carriage
// returns and padding in the log.
enum class ProgressStyle { LiveBar, PlainLines };

// `maxIncomingMessageSize` is kMaxIncomingMessageSize but in tests, which cross the limit
// with a small one so that a sanitizer tree need not push 64 MiB through the framer.
int RunCli(const std::vector<std::string>& arguments, const Connector& connect, std::ostream& out,
           std::ostream& err, ProgressStyle progressStyle = ProgressStyle::LiveBar,
           std::size_t maxIncomingMessageSize = kMaxIncomingMessageSize);

}  // namespace Sorvane::Cli
