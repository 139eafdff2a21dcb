#pragma once

// One run of `sorvane-cli doctor`.

#include "tools/cli/CliOptions.h"
#include "tools/cli/CliSession.h"
#include "tools/cli/DoctorQueries.h"

#include <iosfwd>

namespace Sorvane::Cli::Doctor {

// Runs every check and prints the verdicts; kExitDoctorFoundProblem when any check found a
// problem. The only message it sends is "Get Current State", through `opener` and the same
// check of the pipe's server that every other subcommand makes.
int RunDoctor(Queries& queries, PipeOpener& opener, const Invocation& invocation, std::ostream& out, std::ostream& err);

}  // namespace Sorvane::Cli::Doctor
