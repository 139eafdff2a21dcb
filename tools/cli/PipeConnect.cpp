#include "tools/cli/PipeConnect.h"

#include "common/SystemNames.h"
#include "common/TextConversion.h"
#include "tools/cli/CliOptions.h"

#include <algorithm>

namespace Sorvane::Cli {
namespace {

// Between attempts on an absent pipe: often enough to catch a starting service at once.
constexpr std::chrono::milliseconds kRetryPause{100};

ConnectResult Refused(int exitCode, std::string message) { return {nullptr, exitCode, std::move(message)}; }

bool IsServicePipe(std::string_view pipe) {
  const std::string_view service = kServicePipe;
  if (pipe.size() != service.size()) return false;
  for (std::size_t i = 0; i < pipe.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(pipe[i]) != lower(service[i])) return false;
  }
  return true;
}

}  // namespace

ConnectResult ConnectToPipe(PipeOpener& opener, const std::string& pipe, PipeAccess access, bool verifyServer,
                            std::chrono::milliseconds wait) {
  using Clock = std::chrono::steady_clock;
  using Outcome = OpenAttempt::Outcome;
  const Clock::time_point deadline = Clock::now() + std::max(wait, std::chrono::milliseconds::zero());
  for (;;) {
    OpenAttempt attempt = opener.Open(pipe, access, verifyServer);
    switch (attempt.outcome) {
      case Outcome::Opened:
        if (attempt.transport) return {std::move(attempt.transport), kExitDone, {}};
        return Refused(kExitCannotConnect, "cannot connect to " + pipe + ": opened, but no transport came of it");
      case Outcome::NotTheService:
        return Refused(kExitNotTheService, attempt.reason + "; nothing was sent");
      case Outcome::AccessDenied:
        // The pipe's default security lets administrators and the system write, everyone read.
        return Refused(kExitAccessDenied,
                       access == PipeAccess::Read
                           ? "access to the pipe " + pipe + " was refused, even for reading: run sorvane-cli "
                                                          "from an elevated prompt (an administrator's)"
                           : "access to the pipe " + pipe + " was refused: commands need an elevated prompt "
                                                          "(an administrator's); watch needs none");
      case Outcome::Failed:
        return Refused(kExitCannotConnect, "cannot connect to " + pipe + ": Windows error " +
                                               std::to_string(attempt.error) +
                                               (attempt.reason.empty() ? "" : ": " + attempt.reason));
      case Outcome::NotFound:
      case Outcome::Busy:
        break;
    }
    const Clock::time_point now = Clock::now();
    if (now >= deadline) {
      if (attempt.outcome == Outcome::Busy) {
        return Refused(kExitNotRunning, "every instance of " + pipe + " stayed busy for " +
                                            std::to_string(wait.count()) + " ms (cannot connect to it)");
      }
      // Only the service's own pipe says anything about the service.
      if (IsServicePipe(pipe)) {
        const std::string serviceName = ToUtf8(SystemNames::kServiceName);
        switch (opener.ServiceRegistration()) {
          case PipeOpener::Registration::NotRegistered:
            return Refused(kExitNotInstalled, std::string("the service ") + serviceName +
                                                  " is not installed (nobody serves " + pipe + ")");
          case PipeOpener::Registration::Registered:
            return Refused(kExitNotRunning, std::string("the service ") + serviceName +
                                                " is installed but not running (cannot connect to " + pipe +
                                                "; sc start " + serviceName + " starts it)");
          case PipeOpener::Registration::Unknown:
            break;
        }
      }
      return Refused(kExitNotRunning, "the service is not running (cannot connect to " + pipe + ")");
    }
    opener.Pause(pipe, attempt.outcome,
                 std::min(kRetryPause, std::chrono::ceil<std::chrono::milliseconds>(deadline - now)));
  }
}

}  // namespace Sorvane::Cli
