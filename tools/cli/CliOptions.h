#pragma once

// The command line of sorvane-cli:
//   sorvane-cli [--pipe NAME] [--json] [--timeout MS] [--no-verify] <subcommand> [args]

#include "common/SystemNames.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace Sorvane::Cli {

enum class Subcommand {
  Status,
  Scan,
  StopScan,
  List,
  Details,
  Entries,
  Full,
  Sleep,
  Wake,
  Ignore,
  RevertAll,
  State,
  Settings,
  SessionChange,
  Watch,
  Send,
  Help,
};

inline constexpr const auto& kServicePipe = Sorvane::SystemNames::kPipeNameUtf8;
inline constexpr std::chrono::milliseconds kDefaultTimeout{10000};

struct Invocation {
  std::string pipe = kServicePipe;
  // Whether the pipe's server must be the service's own process before a byte is written:
  // on for the service's pipe, however spelt, unless --no-verify says otherwise.
  bool verifyServer = true;
  bool json = false;
  std::chrono::milliseconds timeout = kDefaultTimeout;
  bool timeoutGiven = false;
  Subcommand subcommand = Subcommand::Help;
  std::string programId;          // details, entries, sleep, wake, ignore
  bool ignore = true;             // ignore: false with --off
  bool debugLogging = false;      // settings
  bool internalReporting = false; // settings
  std::optional<std::uint64_t> count;  // watch: stop after this many messages
  std::string text;               // send: the raw message
};

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses the arguments after the program name. The global options may stand anywhere.
// Raises UsageError with a one-line reason.
Invocation ParseArguments(const std::vector<std::string>& arguments);

// A bare pipe name is taken to be local: "x" means \\.\pipe\x.
std::string PipePath(const std::string& name);

// Whether `path` (as PipePath makes it) may reach the service's pipe. The system compares pipe
// names without regard to case and normalises separators and . and .. components of local
// paths, so each of those spellings counts; where unsure, it answers yes, so that the check
// is made rather than skipped. Remote names (\\host\pipe\...) are never the service's.
bool NamesServicePipe(const std::string& path);

std::string UsageText();

}  // namespace Sorvane::Cli
