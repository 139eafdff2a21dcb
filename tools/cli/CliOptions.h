#pragma once

// The command line of sorvane-cli:
//   sorvane-cli [--pipe NAME] [--json] [--timeout MS] [--no-verify] <subcommand> [args]

#include "common/SystemNames.h"
#include "service/ProtocolTables.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace Sorvane::Cli {

// The commands' own verbs come from the command table (Velmora::kCommands); the rest are
// sorvane-cli's.
enum class Subcommand {
  Command,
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
  // Whether the pipe's server must be the service's own process before a byte is written,
  // if the pipe opened is or may be the service's (which only the opened handle can tell),
  // unless --no-verify says otherwise.
  bool verifyServer = true;
  bool json = false;
  std::chrono::milliseconds timeout = kDefaultTimeout;
  bool timeoutGiven = false;
  Subcommand subcommand = Subcommand::Help;
  Velmora::CommandType command{};  // Subcommand::Command: the command its verb names
  std::string programId;          // the commands that take a program ID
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

std::string UsageText();

}  // namespace Sorvane::Cli
