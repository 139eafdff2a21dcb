#pragma once

// How `sorvane-cli doctor` shows its verdicts: a table for people, one JSON object for
// scripts.

#include "tools/cli/doctor/DoctorChecks.h"

#include <string>
#include <vector>

namespace Sorvane::Cli::Doctor {

const char* VerdictText(Verdict verdict);
std::string RenderTable(const std::vector<CheckResult>& rows);
std::string RenderJson(const std::vector<CheckResult>& rows);
bool AnyProblem(const std::vector<CheckResult>& rows);

}  // namespace Sorvane::Cli::Doctor
