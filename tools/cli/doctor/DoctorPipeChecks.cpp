// The service's pipe and its event source, and the order in which every group runs.

#include "tools/cli/ExitCodes.h"
#include "tools/cli/doctor/DoctorChecks.h"
#include "tools/cli/doctor/DoctorJudgement.h"

#include <string>

namespace Sorvane::Cli::Doctor {
namespace {

constexpr char kPipe[] = "Pipe";

// Rights through which a client could write to the pipe, create an instance of it, or give
// itself either.
constexpr std::uint32_t kPipeWriteRights = 0x2 /*FILE_WRITE_DATA*/ | 0x4 /*FILE_CREATE_PIPE_INSTANCE*/ |
                                           0x40000 /*WRITE_DAC*/ | 0x80000 /*WRITE_OWNER*/ |
                                           0x10000000 /*GENERIC_ALL*/ | 0x40000000 /*GENERIC_WRITE*/;

std::string Server(const PipeAnswer& pipe) {
  std::string text = "process " + std::to_string(pipe.serverProcessId);
  if (!pipe.serverImage.empty()) text += " (" + pipe.serverImage + ")";
  return text;
}

// Writing is for the system, administrators and the service's own account, the pipe's
// owner: any other account that may write could send commands to a LocalSystem service.
CheckResult PipeSecurity(Queries& queries, CheckResult row, const SecurityAnswer& security, const std::string& fix) {
  if (security.error != kNoError) return CannotTellFrom(row, security.error, "reading the pipe's security");
  if (!security.daclPresent) {
    // A pipe made without a descriptor gets the system's default one, which has an access
    // list; where a scratch pipe made the same way has none either, the system gives pipes
    // no default security, and what the service's pipe shows says nothing about Windows.
    const SecurityAnswer scratch = queries.ScratchPipeSecurity();
    if (scratch.error == kNoError && !scratch.daclPresent) {
      row.found = "no access list";
      return CannotTell(row, "this system gives a pipe made without a descriptor no access list (a scratch pipe "
                             "reads back none)");
    }
    return Problem(row, "no access list: everyone may write", fix);
  }
  std::string writers;
  for (const AccessEntry& entry : security.dacl) {
    if (entry.kind != AccessEntry::Kind::Allow || (entry.flags & 0x08) || !(entry.mask & kPipeWriteRights)) continue;
    if (entry.sid == kSidSystem || entry.sid == kSidAdministrators || entry.sid == security.owner) continue;
    writers += (writers.empty() ? "" : ", ") + entry.sid;
  }
  if (!writers.empty()) return Problem(row, security.sddl + " (write for " + writers + ")", fix);
  return Ok(row, security.sddl);
}

}  // namespace

std::vector<CheckResult> CheckPipe(Queries& queries, const Expectations& e, const AskCurrentState& ask) {
  CheckResult served{kPipe, "served by the service", e.pipeName + " served by the service's process", {}, {}, {}};
  CheckResult answers{kPipe, "answers \"Get Current State\"", "an answer", {}, {}, {}};
  CheckResult engine{kPipe, "engine", "\"Get Status\" answered by the engine", {}, {}, {}};
  CheckResult security{kPipe, "security", "write for SYSTEM, Administrators and the service's account only", {}, {}, {}};
  const std::string start = "sc start " + e.serviceName;
  // The same verdict on every row, when the pipe itself is not the service's to ask.
  const auto each = [&](auto verdict) {
    return std::vector<CheckResult>{verdict(served), verdict(answers), verdict(engine), verdict(security)};
  };

  const PipeAnswer pipe = queries.Pipe(e.pipeName);
  if (pipe.error == kErrorFileNotFound) {
    return each([&](const CheckResult& row) { return Problem(row, "nobody serves the pipe", start); });
  }
  if (pipe.error == kErrorPipeBusy) {
    return each([](const CheckResult& row) { return CannotTell(row, "every instance of the pipe is in use; run it again"); });
  }
  if (pipe.error != kNoError) {
    return each([&](const CheckResult& row) { return CannotTellFrom(row, pipe.error, "opening the pipe"); });
  }
  if (pipe.serverProcessError != kNoError) {
    return each([&](const CheckResult& row) {
      return CannotTellFrom(row, pipe.serverProcessError, "asking the pipe for its server");
    });
  }

  const ServiceStatusAnswer status = queries.ServiceStatus(e.serviceName);
  if (status.error != kNoError && status.error != kErrorServiceDoesNotExist) {
    return each([&](const CheckResult& row) { return CannotTellFrom(row, status.error, "reading the service's status"); });
  }
  const bool running = status.error == kNoError && status.processId != 0 &&
                       static_cast<ServiceState>(status.state) != ServiceState::Stopped;
  if (!running || status.processId != pipe.serverProcessId) {
    // Whoever serves the name while the service is down receives what clients send it.
    const std::string who = Server(pipe);
    const std::string found = running ? who + ", not the service's process " + std::to_string(status.processId)
                                      : who + ", while the service is not running";
    const std::string fix = "end " + who + (running ? "" : ", then " + start);
    const std::string notOurs = "not the service's pipe: " + who;
    return {Problem(served, found, fix), Problem(answers, notOurs + "; nothing was sent", fix),
            Problem(engine, notOurs + "; nothing was sent", fix), Problem(security, notOurs, fix)};
  }

  const std::string restart = "sc stop " + e.serviceName + " & " + start;
  std::vector<CheckResult> rows{Ok(served, Server(pipe))};
  const StateAnswer state = ask("state");
  if (state.exitCode == kExitDone) {
    rows.push_back(Ok(answers, "answered"));
  } else if (state.exitCode == kExitAccessDenied) {
    rows.push_back(CannotTell(answers, "needs an elevated prompt"));
  } else {
    rows.push_back(Problem(answers, state.message, restart));
  }

  // A service whose engine library is missing or would not start still runs and answers,
  // but every command that reaches the engine comes back as its error message.
  if (state.exitCode != kExitDone) {
    rows.push_back(state.exitCode == kExitAccessDenied
                       ? CannotTell(engine, "needs an elevated prompt")
                       : CannotTell(engine, "the service did not answer \"Get Current State\""));
  } else if (const StateAnswer statusAnswer = ask("status"); statusAnswer.exitCode == kExitDone) {
    rows.push_back(Ok(engine, "answered"));
  } else if (statusAnswer.exitCode == kExitServiceError) {
    rows.push_back(Problem(engine,
                           "the service runs without its engine: \"Get Status\" came back as its error message",
                           "put " + e.engineLibrary + " back in " + e.installFolder + ": " + e.reinstallFix +
                               "; then " + restart));
  } else {
    rows.push_back(Problem(engine, statusAnswer.message, restart));
  }
  rows.push_back(PipeSecurity(queries, security, pipe.security, e.reinstallFix));
  return rows;
}

std::vector<CheckResult> CheckEventLog(Queries& queries, const Expectations& e) {
  CheckResult row{"Event log", "event source", e.serviceName + " with its messages in " + e.ServicePath(), {}, {}, {}};
  const TextAnswer file =
      queries.MachineRegistryText("SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" + e.serviceName,
                                  "EventMessageFile");
  if (file.error == kErrorFileNotFound) return {Problem(row, "not registered", e.reinstallFix)};
  if (file.error != kNoError) return {CannotTellFrom(row, file.error, "reading the event source")};
  if (!SamePath(file.text, e.ServicePath())) return {Problem(row, "messages in " + file.text, e.reinstallFix)};
  return {Ok(row, "messages in " + file.text)};
}

std::vector<CheckResult> RunAllChecks(Queries& queries, const Expectations& expected, const AskCurrentState& ask) {
  std::vector<CheckResult> rows;
  for (auto&& group : {CheckService(queries, expected), CheckFiles(queries, expected), CheckFolders(queries, expected),
                       CheckPipe(queries, expected, ask), CheckEventLog(queries, expected),
                       CheckLibrarySearch(queries, expected)}) {
    rows.insert(rows.end(), group.begin(), group.end());
  }
  return rows;
}

}  // namespace Sorvane::Cli::Doctor
