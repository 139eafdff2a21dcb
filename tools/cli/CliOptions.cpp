#include "tools/cli/CliOptions.h"

#include "tools/cli/ExitCodes.h"

#include <array>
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
        {"doctor", {Subcommand::Doctor, 0}},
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

// The options that take the next argument as their value.
bool TakesValue(const std::string& argument) {
  return argument == "--pipe" || argument == "--timeout" || argument == "--count" ||
         argument == "--debug-logging" || argument == "--internal-reporting";
}

// "/?" is what a Windows user types first.
bool IsHelpOption(const std::string& argument) {
  return argument == "--help" || argument == "-h" || argument == "/?" || argument == "-?";
}

// What each subcommand's help says: its line in the whole usage (synopsis and summary), and
// what only its own help adds.
struct SubcommandHelpText {
  std::string_view verb;
  std::string_view synopsis;
  std::string_view summary;
  std::string_view more;
  // The command is answered only after a program-status event, which may never come.
  bool answeredAfterStatus = false;
};

constexpr std::string_view kIdChecked =
    "The ID is looked up in the program list first; an unknown ID is refused (exit code 9)\n"
    "and nothing else is sent. `list` shows the IDs.";
constexpr std::string_view kAnsweredAfterStatus =
    "The service answers after the program's next status event. If no answer comes within\n"
    "--timeout (exit code 4), the command was still sent: look with `state` or `list`\n"
    "before sending it again.";

constexpr std::array<SubcommandHelpText, 19> kSubcommandHelp{{
    {"status", "status", "engine status", ""},
    {"scan", "scan", "start a scan and follow it to the end",
     "Shows a progress bar on a console, one line per progress message elsewhere. --timeout\n"
     "bounds the wait between two progress messages, not the whole scan."},
    {"stop-scan", "stop-scan", "stop a running scan", ""},
    {"list", "list", "the programs found", ""},
    {"details", "details ID", "details of one program", kIdChecked},
    {"entries", "entries ID", "start-up entries of one program", kIdChecked},
    {"full", "full", "every program with details and entries, and the status", ""},
    {"sleep", "sleep ID", "deactivate a program", kIdChecked, true},
    {"wake", "wake ID", "reactivate a program", kIdChecked, true},
    {"ignore", "ignore ID [--off]", "ignore a program (--off: stop ignoring it)", kIdChecked, true},
    {"revert-all", "revert-all", "reactivate every deactivated program", ""},
    {"state", "state", "the command the service is still completing", ""},
    {"settings", "settings [--debug-logging on|off] [--internal-reporting on|off]",
     "change the service's settings (at least one option)",
     "The service takes both switches in every settings message: one left out is sent as off.\n"
     "--debug-logging off does not stop a log that is already being written: once on, the\n"
     "service's log stays on until the service stops. The service does not answer settings;\n"
     "sorvane-cli prints what it sent."},
    {"session-change", "session-change", "tell the service the user session ends", ""},
    {"watch", "watch [--count N]", "print every message the service sends",
     "Ends after N messages with --count, at the end of --timeout when it is given (exit\n"
     "code 0: watching for that long was the request), and otherwise when the service closes\n"
     "the pipe. It only reads, so it needs no elevated prompt."},
    {"send", "send JSON", "send one raw message and wait for its answer",
     "The answer waited for is the one the service gives that message; a message the service\n"
     "cannot read is answered with its error message (exit code 1)."},
    {"doctor", "doctor", "check the installation: one verdict per check",
     "Prints, for each check, what was expected, what was found and a verdict: ok; problem\n"
     "with the one-line fix; cannot tell here with the reason; or unsigned, for a file\n"
     "without a signature as a development build ships it. --json prints one object. It\n"
     "changes nothing and sends the service nothing but \"Get Current State\" and \"Get\n"
     "Status\", which tells a service running without its engine. Exit code 10 when any\n"
     "check found a problem (cannot tell here and unsigned are not one)."},
    {"help", "help [SUBCOMMAND]", "this text, or one subcommand's (also SUBCOMMAND --help, /?)", ""},
}};

const SubcommandHelpText* FindHelp(std::string_view verb) {
  for (const SubcommandHelpText& row : kSubcommandHelp) {
    if (row.verb == verb) return &row;
  }
  return nullptr;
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
  bool help = false;
  bool version = false;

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
    } else if (IsHelpOption(argument)) {
      help = true;
    } else if (argument == "--version") {
      version = true;
    } else if (argument == "--off") {
      off = true;
    } else if (argument == "--count") {
      invocation.count = ParseNumber(value("--count"), "--count", 1, std::numeric_limits<std::uint32_t>::max());
    } else if (argument == "--debug-logging") {
      debugLogging = ParseSwitch(value("--debug-logging"), "--debug-logging");
    } else if (argument == "--internal-reporting") {
      internalReporting = ParseSwitch(value("--internal-reporting"), "--internal-reporting");
    } else if (argument.size() > 1 && argument.starts_with("--")) {
      throw UsageError("unknown option " + argument, subcommandName.value_or(""));
    } else if (!subcommandName) {
      subcommandName = argument;
    } else {
      positional.push_back(argument);
    }
  }

  // Help is asked for before anything is checked: "sleep --help" needs no ID.
  if (help || (subcommandName && *subcommandName == "help")) {
    invocation.subcommand = Subcommand::Help;
    std::optional<std::string> topic = subcommandName;
    if (topic && *topic == "help") {
      if (positional.size() > 1) throw UsageError("help takes at most one subcommand", "help");
      topic = positional.empty() ? std::nullopt : std::optional<std::string>(positional.front());
    }
    if (topic) {
      if (Subcommands().find(*topic) == Subcommands().end()) throw UsageError("unknown subcommand " + *topic);
      invocation.helpTopic = *topic;
    }
    return invocation;
  }
  if (version) {
    if (subcommandName) throw UsageError("--version takes no subcommand", *subcommandName);
    invocation.subcommand = Subcommand::Version;
    return invocation;
  }

  if (!subcommandName) throw UsageError("no subcommand given");
  const auto found = Subcommands().find(*subcommandName);
  if (found == Subcommands().end()) throw UsageError("unknown subcommand " + *subcommandName);
  const std::string& name = *subcommandName;
  const SubcommandSpec spec = found->second;
  invocation.subcommand = spec.subcommand;
  invocation.command = spec.command;
  if (static_cast<int>(positional.size()) != spec.positional) {
    throw UsageError(name + (spec.positional == 0 ? " takes no argument" : " takes exactly one argument"), name);
  }
  if (off && !TakesIgnore(spec)) throw UsageError("--off belongs to ignore", name);
  if (invocation.count && spec.subcommand != Subcommand::Watch) throw UsageError("--count belongs to watch", name);
  const bool settingGiven = debugLogging || internalReporting;
  if (settingGiven && spec.subcommand != Subcommand::Settings) {
    throw UsageError("--debug-logging and --internal-reporting belong to settings", name);
  }
  // A bare settings would switch both off without anyone having asked for it.
  if (!settingGiven && spec.subcommand == Subcommand::Settings) {
    throw UsageError("settings needs --debug-logging, --internal-reporting or both", name);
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
    case Subcommand::Doctor:
    case Subcommand::Help:
    case Subcommand::Version:
      break;
  }
  invocation.verifyServer = !noVerify;
  invocation.ignore = !off;
  // The service needs both flags in every settings message; one left out is sent as off.
  invocation.debugLogging = debugLogging.value_or(false);
  invocation.internalReporting = internalReporting.value_or(false);
  return invocation;
}

bool AsksForJson(const std::vector<std::string>& arguments) {
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--json") return true;
    if (TakesValue(argument)) ++i;
  }
  return false;
}

std::string PipePath(const std::string& name) {
  if (name.empty()) throw UsageError("--pipe needs a name");
  if (name.starts_with(R"(\\)")) return name;
  return R"(\\.\pipe\)" + name;
}

std::string UsageText() {
  std::string text =
      "usage: sorvane-cli [--pipe NAME] [--json] [--timeout MS] [--no-verify] <subcommand> [args]\n"
      "       sorvane-cli --version\n"
      "       sorvane-cli help [SUBCOMMAND]\n"
      "\nsubcommands:\n";
  constexpr std::size_t kColumn = 25;
  for (const SubcommandHelpText& row : kSubcommandHelp) {
    std::string line = "  " + std::string(row.synopsis);
    if (line.size() + 1 > kColumn) line += "\n" + std::string(kColumn, ' ');
    else line.append(kColumn - line.size(), ' ');
    text += line + std::string(row.summary) + "\n";
  }
  text += std::string(R"(
options:
  --pipe NAME            pipe to use (default )") + kServicePipe + R"(;
                         a bare name means \\.\pipe\NAME); a pipe of this machine that
                         the system names other than the service's, however NAME is
                         spelt, is trusted as given, without the check below
  --json                 print the raw messages instead of tables, and errors as one
                         JSON object on standard error: {"error": TEXT, "exitCode": N}
  --timeout MS           longest wait for an answer (default 10000; watch: none)
  --no-verify            UNSAFE, for tests and debugging: talk to whatever process serves
                         the service's pipe. Without it, nothing is sent unless the
                         service manager names that process as the running service.
  --version              the version of sorvane-cli
  --help, /?             this text; after a subcommand, that subcommand's help

watch only reads from the pipe and needs no elevation; every other subcommand writes to
it, which the pipe's security allows administrators and the system only.

exit codes:
)";
  // Right-aligned, so that the meanings start in one column past 9.
  const std::size_t width = std::to_string(kExitCodes.back().code).size();
  for (const ExitCodeRow& row : kExitCodes) {
    const std::string code = std::to_string(row.code);
    text += "  " + std::string(width - code.size(), ' ') + code + "  " + std::string(row.meaning) + "\n";
  }
  return text;
}

std::string SubcommandHelp(const std::string& subcommand) {
  const SubcommandHelpText* help = FindHelp(subcommand);
  if (!help) return UsageText();
  std::string text = "usage: sorvane-cli [options] " + std::string(help->synopsis) + "\n\n" +
                     std::string(help->summary) + "\n";
  if (!help->more.empty()) text += "\n" + std::string(help->more) + "\n";
  if (help->answeredAfterStatus) text += "\n" + std::string(kAnsweredAfterStatus) + "\n";
  text += "\nThe options, the other subcommands and the exit codes: sorvane-cli --help\n";
  return text;
}

std::string UsageHint(const std::string& subcommand) {
  if (!subcommand.empty() && FindHelp(subcommand)) {
    return "run 'sorvane-cli help " + subcommand + "' for its usage";
  }
  return "run 'sorvane-cli --help' for usage";
}

}  // namespace Sorvane::Cli
