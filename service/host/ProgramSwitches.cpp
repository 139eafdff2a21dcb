/*
 * Matches the program's arguments against a table of switches and words the usage text from the
 * same kind of table.
 */
#include "service/host/ProgramSwitches.h"

#include <algorithm>

namespace Sorvane::ServiceHost {
namespace {

bool LooksLikeASwitch(const std::string& argument) {
  return argument.starts_with("--") || argument.starts_with("/");
}

}  // namespace

SwitchChoice ChooseSwitch(std::span<const std::string> arguments, std::span<const ProgramSwitch> switches) {
  SwitchChoice choice;
  const auto named = [&](const std::string& argument) {
    return std::find_if(switches.begin(), switches.end(),
                        [&](const ProgramSwitch& entry) { return entry.name == argument; });
  };
  for (const std::string& argument : arguments) {
    // The table is searched before the prefix test, so a listed name needs no particular prefix.
    // With --a in the table, {--a} chooses it, {--a, x} and {--b} are usage errors, and {x} starts
    // the service.
    const auto found = named(argument);
    if (found != switches.end()) {
      if (arguments.size() != 1) return SwitchChoice{nullptr, true};
      // Points into the caller's table, which must outlive the returned choice.
      choice.chosen = &*found;
    } else if (LooksLikeASwitch(argument)) {
      return SwitchChoice{nullptr, true};
    }
  }
  return choice;
}

std::string SwitchUsage(std::string_view program, std::span<const ProgramSwitch> switches) {
  std::string text = "usage: " + std::string(program) + " [switch]\n"
                     "Without a switch it runs as the service, started by the service manager.\n";
  for (const ProgramSwitch& entry : switches) {
    text += "  " + std::string(entry.name) + "  " + std::string(entry.description) + "\n";
  }
  return text;
}

}  // namespace Sorvane::ServiceHost
