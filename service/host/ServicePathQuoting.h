#pragma once

// The service's registered command line, quoted around its program when it is not. The
// service manager reads an unquoted command line with a blank in it by trying each cut at a
// blank as a program of its own (C:\Program.exe, then C:\Program Files\Kestrand\...), so a
// program planted at such a cut would run as LocalSystem in the service's place. Apart from
// the call that writes it back, so that what is written is tested natively.

#include "common/WideText.h"

#include <optional>

namespace Sorvane::ServiceRecovery {

struct PathQuoting {
  enum class Outcome {
    AlreadyQuoted,  // nothing to do
    Quoted,         // `commandLine` is the quoted form, arguments kept as they were
    NotOurProgram,  // the program `programFileName` names is not in it: left alone
  };
  Outcome outcome = Outcome::AlreadyQuoted;
  WideString commandLine;
};

// `registered`: the command line as the service manager holds it. `programFileName`: the
// service program's file name ("SorvaneVelmoraService.exe"), which ends the program's path
// where it is followed by the end or a blank; letter case does not matter, as in any path.
PathQuoting QuoteServiceCommandLine(WideStringView registered, WideStringView programFileName);

}  // namespace Sorvane::ServiceRecovery
