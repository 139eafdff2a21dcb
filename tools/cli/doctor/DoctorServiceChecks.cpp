// The service as the service manager holds it.

#include "tools/cli/doctor/DoctorChecks.h"
#include "tools/cli/doctor/DoctorJudgement.h"

#include <string>

namespace Sorvane::Cli::Doctor {
namespace {

constexpr char kGroup[] = "Service";

// Sets only the group, the name and the expectation. A row is ready for the list once Ok, Problem,
// CannotTell or CannotTellFrom has given it a verdict.
CheckResult Row(const char* name, std::string expected) { return {kGroup, name, std::move(expected), {}, {}, {}}; }

std::string StateName(std::uint32_t state) {
  switch (static_cast<ServiceState>(state)) {
    case ServiceState::Stopped: return "STOPPED";
    case ServiceState::StartPending: return "START_PENDING";
    case ServiceState::StopPending: return "STOP_PENDING";
    case ServiceState::Running: return "RUNNING";
    case ServiceState::ContinuePending: return "CONTINUE_PENDING";
    case ServiceState::PausePending: return "PAUSE_PENDING";
    case ServiceState::Paused: return "PAUSED";
  }
  // A number outside the known states is shown as it came, for example "state 9".
  return "state " + std::to_string(state);
}

// Words both the expected and the found setting, so that the two can be compared by eye. A restart
// after 5000 ms followed by none, with a reset of 60 s, gives "restart after 5000 ms, none; count
// reset after 60 s".
std::string ActionsText(const std::vector<FailureAction>& actions, std::uint32_t resetSeconds) {
  std::string text;
  for (const FailureAction& action : actions) {
    if (!text.empty()) text += ", ";
    switch (action.type) {
      case 0: text += "none"; break;
      case 1: text += "restart"; break;
      case 2: text += "reboot"; break;
      case 3: text += "run a command"; break;
      default: text += "action " + std::to_string(action.type); break;
    }
    if (action.type != 0) text += " after " + std::to_string(action.delayMs) + " ms";
  }
  if (text.empty()) text = "no actions";
  return text + "; count reset after " + std::to_string(resetSeconds) + " s";
}

// Compares by position, since the service manager takes the first action for the first failure,
// the second for the second, and so on. The size test comes first and keeps b[i] in range; it also
// makes {restart} differ from {restart, none}.
bool SameActions(const std::vector<FailureAction>& a, const std::vector<FailureAction>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // A delay means nothing to "none".
    if (a[i].type != b[i].type || (a[i].type != 0 && a[i].delayMs != b[i].delayMs)) return false;
  }
  return true;
}

// Gives one verdict for the first test that fails: quoting, then location, then installation by
// hand. A path with two faults therefore shows the second only after the first is mended.
CheckResult BinaryPath(const ServiceConfigAnswer& config, const Expectations& e) {
  // The expectation names the package's folder even when the service was installed by hand
  // elsewhere.
  CheckResult row = Row("binary path", "\"" + e.packageInstallFolder + "\\" + e.serviceProgram + "\"");
  const std::string& path = config.binaryPath;
  const auto first = path.find_first_not_of(' ');
  // Blanks before the opening quote are allowed, but a closing quote must follow. For an empty
  // path first is npos, and testing that first keeps path[first] from being read.
  const bool isQuoted = first != std::string::npos && path[first] == '"' && path.find('"', first + 1) != std::string::npos;
  const std::string program = RegisteredProgram(path, e.serviceProgram);
  // Only a blank in the program part matters: an unquoted C:\Tools\svc.exe can be read in one way
  // only and goes on to the next test.
  if (!isQuoted && program.find(' ') != std::string::npos) {
    // The service manager would try the path cut at each blank first, so a program planted
    // at such a cut would run as the service. The configure step quotes it.
    return Problem(row, path + " (not quoted)", "\"" + program + "\" --configure-service (as an administrator)");
  }
  if (!SamePath(program, e.ServicePath())) return Problem(row, path + " (outside the install folder)", e.reinstallFix);
  if (e.InstalledByHand()) {
    // Said here once; every other check looks at the folder the service runs from.
    return Problem(row, path + " (installed by hand: the other checks look at " + e.installFolder + ")",
                   "for the package's layout: uninstall-service.cmd in " + e.installFolder + ", then " + kReinstallFix);
  }
  return Ok(row, path);
}

// Judges three settings in one row, because a single sc config command sets all three.
CheckResult ProcessAccountStart(const ServiceConfigAnswer& config, const Expectations& e) {
  CheckResult row = Row("process, account, start", "own process, LocalSystem, automatic start");
  // An empty account is what a service created without one runs as: LocalSystem.
  const bool localSystem = config.account.empty() || SamePath(config.account, "LocalSystem") ||
                           SamePath(config.account, ".\\LocalSystem");
  // The type must match exactly, so own process combined with a further flag is shown as a type in
  // hex and counts as a problem.
  const bool ownProcess = config.serviceType == kServiceOwnProcess;
  const bool automatic = config.startType == kServiceAutoStart;
  // Lists all three parts, right or wrong, so the reader sees which one differs from the
  // expectation.
  const std::string found = std::string(ownProcess ? "own process" : "type " + Hex(config.serviceType)) + ", " +
                            (config.account.empty() ? "LocalSystem (no account set)" : config.account) + ", " +
                            (automatic ? "automatic start" : "start type " + std::to_string(config.startType));
  if (ownProcess && localSystem && automatic) return Ok(row, found);
  return Problem(row, found, "sc config " + e.serviceName + " type= own obj= LocalSystem start= auto");
}

}  // namespace

// Makes five separate queries and judges each by its own error, so one that fails does not hide
// what the others return. Every path adds the same nine rows in the same order: three from the
// configuration, three from the status, and one each for the preshutdown timeout, the failure
// actions and their flag.
std::vector<CheckResult> CheckService(Queries& queries, const Expectations& e) {
  std::vector<CheckResult> rows;
  const ServiceConfigAnswer config = queries.ServiceConfig(e.serviceName);
  CheckResult registered = Row("registered", e.serviceName + " in the service manager");
  // These must match the names used in BinaryPath and ProcessAccountStart, or a row would change
  // its name when the configuration cannot be read.
  const char* configRows[] = {"binary path", "process, account, start"};
  if (config.error != kNoError) {
    if (config.error == kErrorServiceDoesNotExist) {
      // A missing service is a problem in this row only; the rows that depend on it say they
      // cannot tell, so one fault is not counted several times.
      rows.push_back(Problem(registered, "not registered", e.reinstallFix));
      for (const char* name : configRows) rows.push_back(CannotTell(Row(name, ""), "the service is not registered"));
    } else {
      rows.push_back(CannotTellFrom(registered, config.error, "reading the service's configuration"));
      for (const char* name : configRows) {
        rows.push_back(CannotTellFrom(Row(name, ""), config.error, "reading the service's configuration"));
      }
    }
  } else {
    rows.push_back(Ok(registered, "registered"));
    rows.push_back(BinaryPath(config, e));
    rows.push_back(ProcessAccountStart(config, e));
  }

  const ServiceStatusAnswer status = queries.ServiceStatus(e.serviceName);
  CheckResult state = Row("state", "RUNNING");
  CheckResult controls = Row("accepted controls", "STOP and PRESHUTDOWN");
  CheckResult lastStop = Row("exit code of the last stop", "0");
  if (status.error != kNoError) {
    const char* what = "reading the service's status";
    const bool absent = status.error == kErrorServiceDoesNotExist;
    // Keeps the order in which the branch for a successful query adds these rows.
    for (CheckResult* row : {&state, &controls, &lastStop}) {
      rows.push_back(absent ? CannotTell(*row, "the service is not registered") : CannotTellFrom(*row, status.error, what));
    }
  } else {
    const std::string name = StateName(status.state);
    switch (static_cast<ServiceState>(status.state)) {
      case ServiceState::Running:
        rows.push_back(Ok(state, name));
        break;
      case ServiceState::Stopped:
        rows.push_back(Problem(state, name, "sc start " + e.serviceName));
        break;
      case ServiceState::Paused:
        rows.push_back(Problem(state, name, "sc continue " + e.serviceName));
        break;
      case ServiceState::StartPending:
      case ServiceState::StopPending:
      case ServiceState::ContinuePending:
      case ServiceState::PausePending:
        // CannotTell is given only a reason, so the state that was read goes into the row
        // beforehand; the table prints it as a "found" line.
        state.found = name;
        rows.push_back(CannotTell(state, "the service is changing state; run sorvane-cli doctor again"));
        break;
      default:
        // Reached for a state number the switch does not know. In the command prompt, & runs the
        // start even if the stop fails.
        rows.push_back(Problem(state, name, "sc stop " + e.serviceName + " & sc start " + e.serviceName));
        break;
    }

    // Tests single bits, so further accepted controls do no harm; they show only in the hex value.
    const bool stop = status.controlsAccepted & kAcceptStop;
    const bool preshutdown = status.controlsAccepted & kAcceptPreshutdown;
    std::string accepted = std::string(stop ? "STOP" : "no STOP") + ", " + (preshutdown ? "PRESHUTDOWN" : "no PRESHUTDOWN") +
                           " (" + Hex(status.controlsAccepted) + ")";
    // The order of these tests matters: a service that is not running, or runs but accepts nothing
    // yet, would otherwise reach the last branch and be reported as a problem with a reinstall as
    // its fix.
    if (static_cast<ServiceState>(status.state) != ServiceState::Running) {
      // What a stopped service "accepts" is whatever it last reported, which says nothing.
      rows.push_back(CannotTell(controls, "a service accepts controls only while it runs"));
    } else if (status.controlsAccepted == 0) {
      // The service reports RUNNING at once and takes controls once its engine is up.
      controls.found = accepted;
      rows.push_back(CannotTell(controls, "the service is still starting (its engine is loading); run sorvane-cli "
                                          "doctor again"));
    } else if (stop && preshutdown) {
      rows.push_back(Ok(controls, accepted));
    } else {
      rows.push_back(Problem(controls, accepted, e.reinstallFix));
    }

    // Judged in whatever state the service is, so a running service can still show a problem here
    // if it reports a code other than 0.
    if (status.win32ExitCode == kNoError) {
      rows.push_back(Ok(lastStop, "0"));
    } else {
      // This one code only says that the real number is in the service's own field. With 7 in that
      // field the row reads "service-specific error 7"; any other code, such as 5, reads "error
      // 5".
      const std::string code = status.win32ExitCode == kErrorServiceSpecific
                                   ? "service-specific error " + std::to_string(status.serviceSpecificExitCode)
                                   : "error " + std::to_string(status.win32ExitCode);
      rows.push_back(Problem(lastStop, code,
                             "see why in the Application event log (source " + e.serviceName + "), then sc start " +
                                 e.serviceName));
    }
  }

  // The shared fix for the three rows below. The quotes keep a path with blanks in one piece on
  // the command line.
  const std::string configure = "\"" + e.ServicePath() + "\" --configure-service (as an administrator)";
  const NumberAnswer preshutdown = queries.PreshutdownTimeout(e.serviceName);
  CheckResult timeout = Row("preshutdown timeout", std::to_string(e.preshutdownTimeoutMs) + " ms");
  if (preshutdown.error != kNoError) {
    // Error 124 means the service manager does not know this kind of query, which says nothing
    // about the setting itself. It gets its own wording and is not a problem; the next two queries
    // treat it the same way.
    rows.push_back(preshutdown.error == kErrorInvalidLevel
                       ? CannotTell(timeout, "the service manager does not return the preshutdown timeout (error 124)")
                       : CannotTellFrom(timeout, preshutdown.error, "reading the preshutdown timeout"));
  } else if (preshutdown.value == e.preshutdownTimeoutMs) {
    rows.push_back(Ok(timeout, std::to_string(preshutdown.value) + " ms"));
  } else {
    rows.push_back(Problem(timeout, std::to_string(preshutdown.value) + " ms", configure));
  }

  const FailureActionsAnswer actions = queries.FailureActions(e.serviceName);
  CheckResult recovery = Row("failure actions", ActionsText(e.failureActions, e.failureResetSeconds));
  if (actions.error != kNoError) {
    rows.push_back(actions.error == kErrorInvalidLevel
                       ? CannotTell(recovery, "the service manager does not return failure actions (error 124)")
                       : CannotTellFrom(recovery, actions.error, "reading the failure actions"));
  } else if (SameActions(actions.actions, e.failureActions) && actions.resetPeriodSeconds == e.failureResetSeconds) {
    rows.push_back(Ok(recovery, ActionsText(actions.actions, actions.resetPeriodSeconds)));
  } else {
    // Also reached when the actions agree and only the reset period differs; ActionsText ends with
    // the period, so the difference shows.
    rows.push_back(Problem(recovery, ActionsText(actions.actions, actions.resetPeriodSeconds), configure));
  }

  const NumberAnswer flag = queries.FailureActionsFlag(e.serviceName);
  // The service manager takes a change of the flag at the next start of Windows, so what it
  // returns may not be what it acts on yet.
  auto onOff = [](bool on) {
    return std::string(on ? "on: a stop with an error counts as a failure" : "off: only a crash counts") +
           " (a change takes effect at the next start of Windows)";
  };
  CheckResult flagRow = Row("failure actions flag", onOff(e.failureActionsFlag));
  if (flag.error != kNoError) {
    rows.push_back(flag.error == kErrorInvalidLevel
                       ? CannotTell(flagRow, "the service manager does not return the failure actions flag (error 124)")
                       : CannotTellFrom(flagRow, flag.error, "reading the failure actions flag"));
  } else if ((flag.value != 0) == e.failureActionsFlag) {
    // The answer is a number and any value but 0 means on, so it is turned into a bool before it
    // is compared and worded.
    rows.push_back(Ok(flagRow, onOff(flag.value != 0)));
  } else {
    rows.push_back(Problem(flagRow, onOff(flag.value != 0), configure));
  }
  return rows;
}

}  // namespace Sorvane::Cli::Doctor
