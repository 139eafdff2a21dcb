#pragma once

// The command line of sorvane-cli:
//   sorvane-cli [--pipe NAME] [--json] [--timeout MS] [--no-verify] <subcommand> [args]

#include "common/SystemNames.h"
#include "service/protocol/ProtocolTables.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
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
  Doctor,
  Help,
  Version,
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
  std::string helpTopic;          // help: the subcommand asked about; empty for the whole usage
};

class UsageError : public std::runtime_error {
 public:
  // `topic`: the subcommand the arguments named, if a known one, so that the hint can point
  // at its own help.
  explicit UsageError(const std::string& reason, std::string topic = {})
      : std::runtime_error(reason), subcommand(std::move(topic)) {}
  const std::string& Subcommand() const { return subcommand; }

 private:
  std::string subcommand;
};

// Parses the arguments after the program name. The global options may stand anywhere.
// Raises UsageError with a one-line reason.
Invocation ParseArguments(const std::vector<std::string>& arguments);

// Whether the arguments ask for --json, read as ParseArguments reads them (an option's value
// is not an option), for reporting the errors of arguments that cannot be parsed.
bool AsksForJson(const std::vector<std::string>& arguments);

// A bare pipe name is taken to be local: "x" means \\.\pipe\x.
std::string PipePath(const std::string& name);

// The whole usage: every subcommand, every option, every exit code.
std::string UsageText();

// One subcommand's usage line, what it does and what to know about it; `subcommand` must be
// one that ParseArguments knows.
std::string SubcommandHelp(const std::string& subcommand);

// The line a usage error ends with: where to read more.
std::string UsageHint(const std::string& subcommand);

}  // namespace Sorvane::Cli
