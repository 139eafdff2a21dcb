#pragma once

// The launcher's command-line rules, kept apart from the Win32 entry point so that they
// are tested and fuzzed natively.

#include "common/WideText.h"

namespace Sorvane::Reactivator {

// The command line without the program name at its start and without the blanks and
// control characters that follow it. The name ends at the first blank or control
// character outside double quotes, so a quoted path may hold blanks; an unterminated
// quote takes the rest of the line with it.
WideStringView ArgumentsAfterProgramName(WideStringView commandLine);

struct ProgramAndArguments {
  WideString program;         // the name with its double quotes removed
  WideStringView arguments;   // as in ArgumentsAfterProgramName
};

// The program named at the start of a command line, and what follows it.
ProgramAndArguments SplitProgramName(WideStringView commandLine);

// The full path of `fileName` in the folder of the module at `modulePath`; empty when
// the module path names no folder, so that a caller never falls back to a bare name
// (which the platform would look up along its search path).
WideString PathBesideModule(WideStringView modulePath, WideStringView fileName);

}  // namespace Sorvane::Reactivator
