#pragma once

// sorvane-cli's exit codes, each with the one line that --help, the README and the protocol
// notes give for it. A script branches on these numbers, so a code keeps its meaning once
// given; a new way of ending takes the next number and its row below.

#include <array>
#include <cstddef>
#include <string_view>

namespace Sorvane::Cli {

enum ExitCode : int {
  kExitDone = 0,
  kExitServiceError = 1,
  kExitUsage = 2,
  kExitNotRunning = 3,
  kExitNoAnswer = 4,
  kExitNotTheService = 5,
  kExitMessageTooLong = 6,
  // The pipe's security refused the access asked for: under the pipe's default security
  // only administrators and the system may write to it.
  kExitAccessDenied = 7,
  // Any other error at connect, named in the message: it says nothing about whether the
  // service runs, so it is neither 3 nor 7.
  kExitCannotConnect = 8,
  // Checked against the program list before anything else is sent: the service itself would
  // take the ID, leave a sleep pending and answer a lookup with an empty record.
  kExitNoSuchProgram = 9,
  // doctor: at least one check found a problem. A check that cannot tell here is not one.
  kExitDoctorFoundProblem = 10,
  // The service's pipe is absent and the service manager does not know the service.
  kExitNotInstalled = 11,
};

struct ExitCodeRow {
  ExitCode code;
  std::string_view meaning;
};

inline constexpr std::array kExitCodes{
    ExitCodeRow{kExitDone, "done"},
    ExitCodeRow{kExitServiceError, "the service answered with its error message"},
    ExitCodeRow{kExitUsage, "usage error; nothing was sent"},
    ExitCodeRow{kExitNotRunning, "the service is installed but not running, or every instance of its pipe stayed busy"},
    ExitCodeRow{kExitNoAnswer, "no answer within --timeout; a request that was sent may still take effect"},
    ExitCodeRow{kExitNotTheService, "the pipe is served by a process that is not the running service; nothing was sent"},
    ExitCodeRow{kExitMessageTooLong, "the service sent a message longer than 64 MiB"},
    ExitCodeRow{kExitAccessDenied, "access to the pipe was refused: commands need an elevated prompt"},
    ExitCodeRow{kExitCannotConnect, "any other error at connect, named in the message"},
    ExitCodeRow{kExitNoSuchProgram, "no program with the ID given; nothing was sent"},
    ExitCodeRow{kExitDoctorFoundProblem, "doctor found a problem with the installation (\"cannot tell here\" is not one)"},
    ExitCodeRow{kExitNotInstalled, "the service is not installed"},
};

// Each row sits at its own number: a row left out between two others, or put in the wrong
// place, fails to compile instead of giving the help a wrong line.
constexpr bool ExitCodesAreInOrder() {
  for (std::size_t i = 0; i < kExitCodes.size(); ++i) {
    if (static_cast<std::size_t>(kExitCodes[i].code) != i) return false;
  }
  return true;
}
static_assert(ExitCodesAreInOrder());

}  // namespace Sorvane::Cli
