#pragma once

// The service program's own switches, each a one-off step that an installer or an
// administrator runs (`SorvaneVelmoraService.exe --configure-service`). They are read before
// anything else, so that a start by the service manager or from a console, which passes no
// switch, goes on exactly as without them.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Sorvane::ServiceHost {

struct ProgramSwitch {
  std::string_view name;
  std::string_view description;  // one line for the usage text
  int (*run)();                  // the process's exit code
};

// A usage error's exit code.
inline constexpr int kSwitchUsageExitCode = 2;

struct SwitchChoice {
  // The switch to run instead of the service; null to start as the service.
  const ProgramSwitch* chosen = nullptr;
  // The command line asks for a switch that there is not, or for one with something beside it.
  bool usageError = false;
};

// `arguments` are those after the program's own path. No argument is the service's start. A
// switch stands alone. An argument that looks like a switch (it starts with "--" or "/") but
// names none is a usage error rather than a start: an administrator who mistyped a switch
// would otherwise see the console start's exit code 0 and take it for success. Any other
// argument is ignored, as the service always ignored them.
SwitchChoice ChooseSwitch(std::span<const std::string> arguments, std::span<const ProgramSwitch> switches);

// "usage: <program> [switch]" and one line per switch.
std::string SwitchUsage(std::string_view program, std::span<const ProgramSwitch> switches);

}  // namespace Sorvane::ServiceHost
