// What the configure switch hands the service manager, change by change, and how it stops at
// a change that fails.

#include "service/host/ServiceRecoverySteps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace Sorvane::ServiceRecovery;

TEST(ServiceRecoverySteps, TheActionsEndOnAnExplicitNoneTheFlagFollowsThemAndThePreshutdownTimeoutIsSet) {
  std::vector<ConfigChange> made;
  const ConfigureOutcome outcome = ConfigureService([&](const ConfigChange& change) {
    made.push_back(change);
    return 0u;
  });
  EXPECT_EQ(outcome.error, 0u);
  ASSERT_EQ(made.size(), 3u);

  EXPECT_EQ(made[0].infoLevel, 2u);
  const auto* failure = std::get_if<FailureActionsInfo>(&made[0].info);
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->resetPeriodSeconds, 86400u);
  // Three entries: the service manager repeats the last one for every later failure, so a
  // list of two restarts would restart for ever.
  EXPECT_EQ(failure->actions, (std::vector<Action>{{ActionType::Restart, 5000},
                                                   {ActionType::Restart, 5000},
                                                   {ActionType::None, 0}}));

  // After the actions: the flag only means something once there are actions to queue.
  EXPECT_EQ(made[1].infoLevel, 4u);
  const auto* flag = std::get_if<FailureActionsFlagInfo>(&made[1].info);
  ASSERT_NE(flag, nullptr);
  EXPECT_TRUE(flag->failureActionsOnNonCrashFailures);

  EXPECT_EQ(made[2].infoLevel, 7u);
  const auto* preshutdown = std::get_if<PreshutdownInfo>(&made[2].info);
  ASSERT_NE(preshutdown, nullptr);
  // More than the stop's steps take (15 s + 30 s + 5 s), and not the service manager's default
  // (10 s on current Windows, 180 s before), neither of which fits the stop.
  EXPECT_GT(preshutdown->preshutdownTimeoutMs, 50000u);
  EXPECT_NE(preshutdown->preshutdownTimeoutMs, 180000u);
}

TEST(ServiceRecoverySteps, AChangeThatFailsStopsTheRestAndIsNamedWithItsError) {
  for (std::size_t failing = 0; failing < 3; ++failing) {
    SCOPED_TRACE("failing change " + std::to_string(failing));
    std::size_t attempted = 0;
    const ConfigureOutcome outcome = ConfigureService([&](const ConfigChange&) {
      return attempted++ == failing ? 5u : 0u;  // ERROR_ACCESS_DENIED
    });
    EXPECT_EQ(attempted, failing + 1);
    EXPECT_EQ(outcome.error, 5u);
    EXPECT_EQ(outcome.failedStep, ServiceConfigChanges()[failing].name);
  }
}

// Wine's service manager knows no failure-actions flag: the preshutdown timeout after it is
// still set, and the outcome says what was left out.
TEST(ServiceRecoverySteps, ALevelTheServiceManagerDoesNotKnowIsLeftOutAndTheRestAreMade) {
  std::vector<std::uint32_t> made;
  const ConfigureOutcome outcome = ConfigureService([&](const ConfigChange& change) {
    if (change.infoLevel == kConfigFailureActionsFlag) return kErrorInvalidLevel;
    made.push_back(change.infoLevel);
    return 0u;
  });
  EXPECT_EQ(outcome.error, 0u);
  EXPECT_EQ(made, (std::vector<std::uint32_t>{kConfigFailureActions, kConfigPreshutdownInfo}));
  ASSERT_EQ(outcome.unknownLevels.size(), 1u);
  EXPECT_EQ(outcome.unknownLevels[0], "SERVICE_CONFIG_FAILURE_ACTIONS_FLAG");
}

}  // namespace
