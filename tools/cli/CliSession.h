#pragma once

// One run of sorvane-cli: parse the arguments, send the request, wait for the answer amid
// everyone else's traffic, print it, and say how it went in the exit code. The transport
// is the only platform-specific part.

#include "tools/cli/ExitCodes.h"
#include "tools/cli/PipeOpener.h"

#include <chrono>
#include <cstddef>
#include <iosfwd>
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
