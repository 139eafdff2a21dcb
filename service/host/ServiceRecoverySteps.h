#pragma once

// The changes that the configure switch makes to the service's entry in the service manager,
// as the three ChangeServiceConfig2W calls will receive them, apart from the call itself so
// that what is passed is tested natively.

#include "service/host/ServiceRecoveryConfig.h"

#include <cstdint>
#include <functional>
#include <string_view>
#include <variant>
#include <vector>

namespace Sorvane::ServiceRecovery {

// ChangeServiceConfig2W's information levels.
inline constexpr std::uint32_t kConfigFailureActions = 2;      // SERVICE_CONFIG_FAILURE_ACTIONS
inline constexpr std::uint32_t kConfigFailureActionsFlag = 4;  // SERVICE_CONFIG_FAILURE_ACTIONS_FLAG
inline constexpr std::uint32_t kConfigPreshutdownInfo = 7;     // SERVICE_CONFIG_PRESHUTDOWN_INFO

// SERVICE_FAILURE_ACTIONSW. No reboot message and no command: the service manager keeps the
// ones it has when given none, and the service never asks for either action.
struct FailureActionsInfo {
  std::uint32_t resetPeriodSeconds = 0;
  std::vector<Action> actions;  // cActions and lpsaActions
};
// SERVICE_FAILURE_ACTIONS_FLAG.
struct FailureActionsFlagInfo {
  bool failureActionsOnNonCrashFailures = false;
};
// SERVICE_PRESHUTDOWN_INFO.
struct PreshutdownInfo {
  std::uint32_t preshutdownTimeoutMs = 0;
};

struct ConfigChange {
  std::uint32_t infoLevel = 0;
  std::string_view name;  // the level's name, for a message
  std::variant<FailureActionsInfo, FailureActionsFlagInfo, PreshutdownInfo> info;
};

// The changes in the order they are made: the actions before the flag that refers to them.
std::vector<ConfigChange> ServiceConfigChanges();

// Makes one change; returns 0 or the Windows error.
using ApplyChange = std::function<std::uint32_t(const ConfigChange&)>;

// ERROR_INVALID_LEVEL: the service manager does not know the information level. Windows knows
// all three since Vista; Wine's service manager knows no failure-actions flag.
inline constexpr std::uint32_t kErrorInvalidLevel = 124;

struct ConfigureOutcome {
  std::uint32_t error = 0;      // 0 when every change the service manager knows was made
  std::string_view failedStep;  // the level that failed
  // Levels the service manager does not know, left out.
  std::vector<std::string_view> unknownLevels;
};

// Makes every change in order and stops at the first that fails: the service manager then
// holds the earlier ones, which are each complete in themselves. A level the service manager
// does not know is left out and the rest are still made: there is nothing such a service
// manager could do with it, and the others protect the service all the same.
ConfigureOutcome ConfigureService(const ApplyChange& apply);

}  // namespace Sorvane::ServiceRecovery
