/*
 * Builds the list of recovery changes and feeds it, in order, to a callback that does the actual
 * write.
 */
#include "service/host/ServiceRecoverySteps.h"

namespace Sorvane::ServiceRecovery {

std::vector<ConfigChange> ServiceConfigChanges() {
  return {
      {kConfigFailureActions, "SERVICE_CONFIG_FAILURE_ACTIONS",
       FailureActionsInfo{kResetPeriodSeconds, std::vector<Action>(kFailureActions.begin(), kFailureActions.end())}},
      {kConfigFailureActionsFlag, "SERVICE_CONFIG_FAILURE_ACTIONS_FLAG",
       FailureActionsFlagInfo{kFailureActionsOnNonCrashFailures}},
      {kConfigPreshutdownInfo, "SERVICE_CONFIG_PRESHUTDOWN_INFO", PreshutdownInfo{kPreshutdownTimeoutMs}},
  };
}

ConfigureOutcome ConfigureService(const ApplyChange& apply) {
  ConfigureOutcome outcome;
  for (const ConfigChange& change : ServiceConfigChanges()) {
    const std::uint32_t error = apply(change);
    // An unknown level is noted and the loop goes on, while another error ends it at once: results
    // of 0, 124, 0 give error 0 and one unknown level.
    if (error == kErrorInvalidLevel) {
      // The names view string literals, so they stay valid after the temporary list is gone.
      outcome.unknownLevels.push_back(change.name);
    } else if (error != 0) {
      outcome.error = error;
      outcome.failedStep = change.name;
      return outcome;
    }
  }
  return outcome;
}

}  // namespace Sorvane::ServiceRecovery
