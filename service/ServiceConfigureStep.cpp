#include "service/ServiceConfigureStep.h"

#include "common/SystemNames.h"
#include "platform/win32/UniqueHandle.h"
#include "service/ServiceRecoverySteps.h"

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace Recovery = Sorvane::ServiceRecovery;

namespace {

static_assert(Recovery::kConfigFailureActions == SERVICE_CONFIG_FAILURE_ACTIONS);
static_assert(Recovery::kConfigFailureActionsFlag == SERVICE_CONFIG_FAILURE_ACTIONS_FLAG);
static_assert(Recovery::kConfigPreshutdownInfo == SERVICE_CONFIG_PRESHUTDOWN_INFO);
static_assert(static_cast<DWORD>(Recovery::ActionType::None) == SC_ACTION_NONE);
static_assert(static_cast<DWORD>(Recovery::ActionType::Restart) == SC_ACTION_RESTART);
static_assert(static_cast<DWORD>(Recovery::ActionType::Reboot) == SC_ACTION_REBOOT);
static_assert(static_cast<DWORD>(Recovery::ActionType::RunCommand) == SC_ACTION_RUN_COMMAND);

DWORD Change(SC_HANDLE service, DWORD level, void* info) {
  return ChangeServiceConfig2W(service, level, info) ? NO_ERROR : GetLastError();
}

DWORD Apply(SC_HANDLE service, const Recovery::ConfigChange& change) {
  if (const auto* failure = std::get_if<Recovery::FailureActionsInfo>(&change.info)) {
    std::vector<SC_ACTION> actions;
    for (const Recovery::Action& action : failure->actions) {
      actions.push_back({static_cast<SC_ACTION_TYPE>(action.type), action.delayMs});
    }
    SERVICE_FAILURE_ACTIONSW info{};
    info.dwResetPeriod = failure->resetPeriodSeconds;
    info.lpRebootMsg = nullptr;
    info.lpCommand = nullptr;
    info.cActions = static_cast<DWORD>(actions.size());
    info.lpsaActions = actions.data();
    return Change(service, change.infoLevel, &info);
  }
  if (const auto* flag = std::get_if<Recovery::FailureActionsFlagInfo>(&change.info)) {
    SERVICE_FAILURE_ACTIONS_FLAG info{flag->failureActionsOnNonCrashFailures ? TRUE : FALSE};
    return Change(service, change.infoLevel, &info);
  }
  const auto& preshutdown = std::get<Recovery::PreshutdownInfo>(change.info);
  SERVICE_PRESHUTDOWN_INFO info{preshutdown.preshutdownTimeoutMs};
  return Change(service, change.infoLevel, &info);
}

}  // namespace

int RunConfigureServiceStep() {
  const Sorvane::Win32::UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) {
    std::fwprintf(stderr, L"configure-service: OpenSCManager failed with %lu\n", GetLastError());
    return 1;
  }
  // Failure actions that restart the service need the right to start it as well.
  const Sorvane::Win32::UniqueServiceHandle service(
      OpenServiceW(manager.Get(), Sorvane::SystemNames::kServiceName, SERVICE_CHANGE_CONFIG | SERVICE_START));
  if (!service) {
    std::fwprintf(stderr, L"configure-service: OpenService(%ls) failed with %lu\n", Sorvane::SystemNames::kServiceName,
                  GetLastError());
    return 1;
  }
  const Recovery::ConfigureOutcome outcome =
      Recovery::ConfigureService([&](const Recovery::ConfigChange& change) { return Apply(service.Get(), change); });
  if (outcome.error != NO_ERROR) {
    const std::wstring step(outcome.failedStep.begin(), outcome.failedStep.end());
    std::fwprintf(stderr, L"configure-service: ChangeServiceConfig2W(%ls) failed with %lu\n", step.c_str(),
                  static_cast<unsigned long>(outcome.error));
    return 1;
  }
  for (const std::string_view level : outcome.unknownLevels) {
    const std::wstring name(level.begin(), level.end());
    std::fwprintf(stderr, L"configure-service: this service manager does not know %ls; left out\n", name.c_str());
  }
  const auto settings = static_cast<unsigned long>(Recovery::ServiceConfigChanges().size());
  const auto made = settings - static_cast<unsigned long>(outcome.unknownLevels.size());
  std::fwprintf(stdout, L"configure-service: %ls configured (%lu of %lu settings; preshutdown timeout %lu ms)\n",
                Sorvane::SystemNames::kServiceName, made, settings,
                static_cast<unsigned long>(Recovery::kPreshutdownTimeoutMs));
  return 0;
}
