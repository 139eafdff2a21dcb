#pragma once

// What the service manager does when the service fails, and how long it waits for the service
// at shutdown. One set of values: the service program's configure step writes them, the
// package and the install script run that step, and the command-line client's checks compare
// what the service manager holds against them.

#include <array>
#include <cstdint>

namespace Sorvane::ServiceRecovery {

// The service manager's own numbers for what it does after a failure (SC_ACTION_TYPE).
enum class ActionType : std::uint32_t {
  None = 0,
  Restart = 1,
  Reboot = 2,
  RunCommand = 3,
};

struct Action {
  ActionType type;
  std::uint32_t delayMs;

  constexpr bool operator==(const Action&) const = default;
};

// Restart 5 s after the first and the second failure, then nothing. Three restarts in a row
// would only hide a service that cannot run; two cover a crash that the next start does not
// repeat. The last action is written out: the service manager repeats the last action it was
// given for every later failure, so a list that ended on a restart would restart for ever.
inline constexpr std::array<Action, 3> kFailureActions{{
    {ActionType::Restart, 5000},
    {ActionType::Restart, 5000},
    {ActionType::None, 0},
}};

// A day without a failure forgets the count, so that a crash next week is restarted again.
inline constexpr std::uint32_t kResetPeriodSeconds = 86400;

// A stop with an error code counts as a failure as well as a crash does. The service reports
// the error of a start that failed (another process serving the pipe, the stop event not
// made), and such a cause may be gone 5 s later; a stop the service was asked for reports 0
// and is never restarted.
inline constexpr bool kFailureActionsOnNonCrashFailures = true;

// How long the service manager waits for the stop at shutdown before it goes on without the
// service. The stop's steps allow 15 s for the server, 30 s for the engine and 5 s for the
// log (service/host/SorvaneVelmoraService.cpp checks that they fit); the rest is for a loaded
// machine.
inline constexpr std::uint32_t kPreshutdownTimeoutMs = 60000;

}  // namespace Sorvane::ServiceRecovery
