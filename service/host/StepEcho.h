#pragma once

// Where the lines of an install step go besides the event log: the console of the service
// program's switch, or the install log of the package's custom action.

#include <functional>
#include <string>

namespace Sorvane::ServiceHost {

// What a line says: what the step did, what an administrator should know of, or why it failed.
enum class StepLine { Did, Note, Failed };

using StepEcho = std::function<void(StepLine kind, const std::string& line)>;

// The console's form of a step's lines for a switch: `prefix` before each, failures and notes
// on the standard error, the rest on the standard output.
StepEcho ConsoleEcho(const char* prefix);

}  // namespace Sorvane::ServiceHost
