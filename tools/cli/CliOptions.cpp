#include "tools/cli/CliOptions.h"

#include <charconv>
#include <limits>
#include <map>
#include <string_view>

namespace Sorvane::Cli {
namespace {

// How many positional arguments each subcommand takes, and the command a command's verb names.
struct SubcommandSpec {
  Subcommand subcommand;
  int positional;
  Velmora::CommandType command{};
};

const std::map<std::string_view, SubcommandSpec>& Subcommands() {
  static const std::map<std::string_view, SubcommandSpec> table = [] {
    std::map<std::string_view, SubcommandSpec> verbs{
        {"settings", {Subcommand::Settings, 0}},
        {"session-change", {Subcommand::SessionChange, 0}},
        {"watch", {Subcommand::Watch, 0}},
        {"send", {Subcommand::Send, 1}},
        {"help", {Subcommand::Help, 0}},
    };
    for (const Velmora::CommandDescription& row : Velmora::kCommands) {
      const int positional = row.arguments == Velmora::CommandArguments::None ? 0 : 1;
      verbs.emplace(row.cliVerb, SubcommandSpec{Subcommand::Command, positional, row.command});
    }
    return verbs;
  }();
  return table;
}

bool TakesIgnore(const SubcommandSpec& spec) {
  return spec.subcommand == Subcommand::Command &&
         Velmora::Describe(spec.command).arguments == Velmora::CommandArguments::ProgramIdAndIgnore;
}

std::uint64_t ParseNumber(const std::string& text, const char* what, std::uint64_t min,
                          std::uint64_t max) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < min ||
      value > max) {
    throw UsageError(std::string(what) + " must be a number from " + std::to_string(min) + " to " +
                     std::to_string(max) + ", not '" + text + "'");
  }
  return value;
}

bool ParseSwitch(const std::string& text, const char* what) {
  if (text == "on") return true;
  if (text == "off") return false;
  throw UsageError(std::string(what) + " takes on or off, not '" + text + "'");
}

}  // namespace

Invocation ParseArguments(const std::vector<std::string>& arguments) {
  Invocation invocation;
  std::optional<std::string> subcommandName;
  std::vector<std::string> positional;
  std::optional<bool> debugLogging;
  std::optional<bool> internalReporting;
  bool off = false;
  bool noVerify = false;

  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    auto value = [&](const char* option) -> const std::string& {
      if (i + 1 >= arguments.size()) throw UsageError(std::string(option) + " needs a value");
      return arguments[++i];
    };
    if (argument == "--pipe") {
      invocation.pipe = PipePath(value("--pipe"));
    } else if (argument == "--no-verify") {
      noVerify = true;
    } else if (argument == "--json") {
      invocation.json = true;
    } else if (argument == "--timeout") {
      // A day is far beyond any answer; the bound keeps the deadline arithmetic safe.
      invocation.timeout = std::chrono::milliseconds(ParseNumber(value("--timeout"), "--timeout", 1, 86'400'000));
      invocation.timeoutGiven = true;
    } else if (argument == "--help" || argument == "-h") {
      invocation.subcommand = Subcommand::Help;
      return invocation;
    } else if (argument == "--off") {
      off = true;
    } else if (argument == "--count") {
      invocation.count = ParseNumber(value("--count"), "--count", 1, std::numeric_limits<std::uint32_t>::max());
    } else if (argument == "--debug-logging") {
      debugLogging = ParseSwitch(value("--debug-logging"), "--debug-logging");
    } else if (argument == "--internal-reporting") {
      internalReporting = ParseSwitch(value("--internal-reporting"), "--internal-reporting");
    } else if (argument.size() > 1 && argument.starts_with("--")) {
      throw UsageError("unknown option " + argument);
    } else if (!subcommandName) {
      subcommandName = argument;
    } else {
      positional.push_back(argument);
    }
  }

  if (!subcommandName) throw UsageError("no subcommand given");
  const auto found = Subcommands().find(*subcommandName);
  if (found == Subcommands().end()) throw UsageError("unknown subcommand " + *subcommandName);
  const SubcommandSpec spec = found->second;
  invocation.subcommand = spec.subcommand;
  invocation.command = spec.command;
  if (static_cast<int>(positional.size()) != spec.positional) {
    throw UsageError(*subcommandName + (spec.positional == 0 ? " takes no argument"
                                                              : " takes exactly one argument"));
  }
  if (off && !TakesIgnore(spec)) throw UsageError("--off belongs to ignore");
  if (invocation.count && spec.subcommand != Subcommand::Watch) throw UsageError("--count belongs to watch");
  if ((debugLogging || internalReporting) && spec.subcommand != Subcommand::Settings) {
    throw UsageError("--debug-logging and --internal-reporting belong to settings");
  }

  switch (spec.subcommand) {
    case Subcommand::Command:
      if (spec.positional > 0) invocation.programId = positional.front();
      break;
    case Subcommand::Send:
      invocation.text = positional.front();
      break;
    case Subcommand::Settings:
    case Subcommand::SessionChange:
    case Subcommand::Watch:
    case Subcommand::Help:
      break;
  }
  invocation.verifyServer = !noVerify;
  invocation.ignore = !off;
  // The service needs both flags in every settings message; one left out is sent as off.
  invocation.debugLogging = debugLogging.value_or(false);
  invocation.internalReporting = internalReporting.value_or(false);
  return invocation;
}

std::string PipePath(const std::string& name) {
  if (name.empty()) throw UsageError("--pipe needs a name");
  if (name.starts_with(R"(\\)")) return name;
  return R"(\\.\pipe\)" + name;
}

std::string UsageText() {
  return std::string(R"(usage: sorvane-cli [--pipe NAME] [--json] [--timeout MS] [--no-verify] <subcommand> [args]

subcommands:
  status                 engine status
  scan                   start a scan and follow it to the end
  stop-scan              stop a running scan
  list                   the programs found
  details ID             details of one program
  entries ID             start-up entries of one program
  full                   every program with details and entries, and the status
  sleep ID               deactivate a program
  wake ID                reactivate a program
  ignore ID [--off]      ignore a program (--off: stop ignoring it)
  revert-all             reactivate every deactivated program
  state                  the command the service is still completing
  settings [--debug-logging on|off] [--internal-reporting on|off]
                         change the service's settings (left out: off)
  session-change         tell the service the user session ends
  watch [--count N]      print every message the service sends
  send JSON              send one raw message and wait for its answer

options:
  --pipe NAME            pipe to use (default )") + kServicePipe + R"(;
                         a bare name means \\.\pipe\NAME); a pipe of this machine that
                         the system names other than the service's, however NAME is
                         spelt, is trusted as given, without the check below
  --json                 print the raw messages instead of tables
  --timeout MS           longest wait for an answer (default 10000; watch: none)
  --no-verify            UNSAFE, for tests and debugging: talk to whatever process serves
                         the service's pipe. Without it, nothing is sent unless the
                         service manager names that process as the running service.

watch only reads from the pipe and needs no elevation; every other subcommand writes to
it, which the pipe's security allows administrators and the system only.

exit codes: 0 done, 1 the service answered with its error message, 2 usage error,
            3 the service is not running (or its pipe stayed busy), 4 no answer in time,
            5 the pipe is not served by the service (nothing was sent),
            6 the service sent a message longer than 64 MiB,
            7 access to the pipe was refused: run from an elevated prompt
              (an administrator's),
            8 any other error at connect, named in the message
)";
}

}  // namespace Sorvane::Cli
