#pragma once

// One run of `sorvane-cli doctor`.

#include "tools/cli/doctor/DoctorChecks.h"
#include "tools/cli/doctor/DoctorQueries.h"

#include <functional>
#include <iosfwd>
#include <string>

namespace Sorvane::Cli::Doctor {

// Runs one of the read-only subcommands "state" or "status" against `pipe`, as sorvane-cli
// runs it from the command line: the pipe's server checked first, nothing written unless it
// is the service. The client hands it in, so that the doctor asks exactly as every other
// subcommand does without knowing how the client connects.
using AskService = std::function<StateAnswer(const std::string& pipe, const std::string& subcommand)>;

// Runs every check and prints the verdicts, as one JSON object with `json`; the only messages
// it sends go through `ask`. kExitDoctorFoundProblem when any check found a problem.
int RunDoctor(Queries& queries, const AskService& ask, bool json, std::ostream& out, std::ostream& err);

}  // namespace Sorvane::Cli::Doctor
