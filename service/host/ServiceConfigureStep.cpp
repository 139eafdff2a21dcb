/*
 * Brings an installed service's entry in the service manager to the wanted settings. The entry is
 * opened once, its command line is read and quoted where needed, and then each recovery change is
 * translated from its portable form into the Win32 structure and written. Errors travel up as
 * Windows codes, are worded for the echo callback, and end as true or false. Nothing is rolled
 * back: what was written before a failure stays, and a path quoted earlier is recognised on the
 * next run.
 */
#include "service/host/ServiceConfigureStep.h"

#include "common/SystemNames.h"
#include "common/TextConversion.h"
#include "platform/win32/UniqueHandle.h"
#include "service/host/ServicePathQuoting.h"
#include "service/host/ServiceRecoverySteps.h"

#include <windows.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace Recovery = Sorvane::ServiceRecovery;

namespace {

// The portable headers repeat these Windows numbers, and Apply passes the levels and casts the
// action types straight through. A value that drifted apart would silently configure something
// else, so it stops the build here.
static_assert(Recovery::kConfigFailureActions == SERVICE_CONFIG_FAILURE_ACTIONS);
static_assert(Recovery::kConfigFailureActionsFlag == SERVICE_CONFIG_FAILURE_ACTIONS_FLAG);
static_assert(Recovery::kConfigPreshutdownInfo == SERVICE_CONFIG_PRESHUTDOWN_INFO);
static_assert(static_cast<DWORD>(Recovery::ActionType::None) == SC_ACTION_NONE);
static_assert(static_cast<DWORD>(Recovery::ActionType::Restart) == SC_ACTION_RESTART);
static_assert(static_cast<DWORD>(Recovery::ActionType::Reboot) == SC_ACTION_REBOOT);
static_assert(static_cast<DWORD>(Recovery::ActionType::RunCommand) == SC_ACTION_RUN_COMMAND);

// Turns the call's yes or no into the error code that ConfigureService expects, where 0 means
// done. The last error is read at once, before another call can replace it.
DWORD Change(SC_HANDLE service, DWORD level, void* info) {
  return ChangeServiceConfig2W(service, level, info) ? NO_ERROR : GetLastError();
}

DWORD Apply(SC_HANDLE service, const Recovery::ConfigChange& change) {
  if (const auto* failure = std::get_if<Recovery::FailureActionsInfo>(&change.info)) {
    // The Win32 structure only points at this array, so it must stay alive until Change returns.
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
  // The one alternative left. std::get throws if the variant holds another, so a new kind of
  // change needs its own branch above.
  const auto& preshutdown = std::get<Recovery::PreshutdownInfo>(change.info);
  SERVICE_PRESHUTDOWN_INFO info{preshutdown.preshutdownTimeoutMs};
  return Change(service, change.infoLevel, &info);
}

// Text that cannot be converted becomes a placeholder, because it only feeds echo lines and an
// exception would end the step before the recovery settings are written.
std::string Utf8(const std::wstring& text) {
  try {
    return Sorvane::ToUtf8(std::wstring_view(text));
  } catch (const std::range_error&) {
    return "(a path that is not valid UTF-16)";
  }
}

// The registered command line, quoted around the program when it is not. Only the path is
// given to the call; every other field is left as the service manager holds it.
bool QuoteRegisteredPath(SC_HANDLE service, const Sorvane::ServiceHost::StepEcho& echo) {
  using Sorvane::ServiceHost::StepLine;
  DWORD needed = 0;
  // Called without a buffer to learn the size: the expected result is a failure with
  // ERROR_INSUFFICIENT_BUFFER, and a different error is a real one.
  QueryServiceConfigW(service, nullptr, 0, &needed);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
    const DWORD error = GetLastError();
    echo(StepLine::Failed, "QueryServiceConfigW failed with " + std::to_string(error));
    return false;
  }
  // Holds the structure and also the strings its pointers refer to, which is why the size is asked
  // for rather than taken from the type.
  std::vector<BYTE> buffer(needed);
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
  if (!QueryServiceConfigW(service, config, needed, &needed)) {
    const DWORD error = GetLastError();
    echo(StepLine::Failed, "QueryServiceConfigW failed with " + std::to_string(error));
    return false;
  }
  const std::wstring registered = config->lpBinaryPathName ? config->lpBinaryPathName : L"";
  // If the program were svc.exe, C:\A B\svc.exe /x would come back as "C:\A B\svc.exe" /x, with
  // the quotes around the program alone and the argument kept outside them.
  const Recovery::PathQuoting quoting =
      Recovery::QuoteServiceCommandLine(registered, Sorvane::SystemNames::kServiceProgram);
  switch (quoting.outcome) {
    case Recovery::PathQuoting::Outcome::AlreadyQuoted:
      return true;
    case Recovery::PathQuoting::Outcome::NotOurProgram:
      // A command line in a form not ours to rewrite; the recovery settings matter all the
      // same, and doctor names the path.
      echo(StepLine::Note, "the service's path " + Utf8(registered) + " does not end in " +
                               Utf8(Sorvane::SystemNames::kServiceProgram) + "; left as it is");
      return true;
    case Recovery::PathQuoting::Outcome::Quoted:
      break;
  }
  if (!ChangeServiceConfigW(service, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                            quoting.commandLine.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)) {
    // Saved before the message is built, since the string work may change the last error.
    const DWORD error = GetLastError();
    echo(StepLine::Failed, "ChangeServiceConfigW(path) failed with " + std::to_string(error));
    return false;
  }
  echo(StepLine::Did, "path quoted: " + Utf8(quoting.commandLine));
  return true;
}

}  // namespace

namespace Sorvane::ServiceHost {

bool ConfigureInstalledService(const StepEcho& echo) {
  const Sorvane::Win32::UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) {
    const DWORD error = GetLastError();
    echo(StepLine::Failed, "OpenSCManager failed with " + std::to_string(error));
    return false;
  }
  const std::string serviceName = Sorvane::ToUtf8(std::wstring_view(Sorvane::SystemNames::kServiceName));
  // Failure actions that restart the service need the right to start it as well; the path is
  // read before it is written.
  const Sorvane::Win32::UniqueServiceHandle service(OpenServiceW(
      manager.Get(), Sorvane::SystemNames::kServiceName, SERVICE_QUERY_CONFIG | SERVICE_CHANGE_CONFIG | SERVICE_START));
  if (!service) {
    const DWORD error = GetLastError();
    echo(StepLine::Failed, "OpenService(" + serviceName + ") failed with " + std::to_string(error));
    return false;
  }
  // A path that cannot be read or written ends the step before any recovery setting is touched;
  // one that is merely not recognised does not.
  if (!QuoteRegisteredPath(service.Get(), echo)) return false;
  const Recovery::ConfigureOutcome outcome =
      Recovery::ConfigureService([&](const Recovery::ConfigChange& change) { return Apply(service.Get(), change); });
  if (outcome.error != NO_ERROR) {
    echo(StepLine::Failed, "ChangeServiceConfig2W(" + std::string(outcome.failedStep) + ") failed with " +
                   std::to_string(outcome.error));
    return false;
  }
  for (const std::string_view level : outcome.unknownLevels) {
    echo(StepLine::Note, "this service manager does not know " + std::string(level) + "; left out");
  }
  const std::size_t settings = Recovery::ServiceConfigChanges().size();
  // No change failed if this is reached, so each was either made or unknown: three changes with
  // one unknown level read as 2 of 3. The path is not counted.
  const std::size_t made = settings - outcome.unknownLevels.size();
  echo(StepLine::Did, serviceName + " configured (" + std::to_string(made) + " of " + std::to_string(settings) +
                  " settings; preshutdown timeout " + std::to_string(Recovery::kPreshutdownTimeoutMs) + " ms)");
  return true;
}

}  // namespace Sorvane::ServiceHost

// The 1 of a failed step stays distinct from kSwitchUsageExitCode, which is 2.
int RunConfigureServiceStep() {
  return Sorvane::ServiceHost::ConfigureInstalledService(Sorvane::ServiceHost::ConsoleEcho("configure-service: ")) ? 0
                                                                                                                  : 1;
}
