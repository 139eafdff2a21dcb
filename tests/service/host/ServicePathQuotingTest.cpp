// The configure step's mending of an unquoted service command line: the program quoted, its
// arguments kept, and anything that is not the service's program left alone.

#include "service/host/ServicePathQuoting.h"

#include <gtest/gtest.h>

namespace {

using namespace Sorvane;
using namespace Sorvane::ServiceRecovery;
using Outcome = PathQuoting::Outcome;

TEST(ServicePathQuoting, QuotesTheProgramAndKeepsEverythingElse) {
  // A bare file name without a folder. It has to match a whole path part in any letter case, which
  // is why a name that merely ends in these letters is expected to be NotOurProgram.
  const WideString program = SORVANE_WIDE("SorvaneVelmoraService.exe");
  struct Case {
    const char* what;
    WideString registered;
    Outcome outcome;
    // Empty for each outcome but Quoted, so the loop also checks that no replacement command line
    // comes back when the registered one is to stay.
    WideString quoted;
  };
  // The end of the program cannot be taken from the first blank, which may lie inside Program
  // Files, nor from the first place the name occurs: in the row with the folder
  // SorvaneVelmoraService.exe.d that would cut the path short. With arguments, the closing quote
  // goes right after .exe and the rest follows unchanged, its own quotes included.
  const Case cases[] = {
      {"what the package's service manager may register",
       SORVANE_WIDE(R"(C:\Program Files\Kestrand\Sorvane\SorvaneVelmoraService.exe)"), Outcome::Quoted,
       SORVANE_WIDE(R"("C:\Program Files\Kestrand\Sorvane\SorvaneVelmoraService.exe")")},
      {"arguments stay outside the quotes",
       SORVANE_WIDE(R"(C:\Program Files\K\SorvaneVelmoraService.exe --flag "a b")"), Outcome::Quoted,
       SORVANE_WIDE(R"("C:\Program Files\K\SorvaneVelmoraService.exe" --flag "a b")")},
      {"letter case of the file name", SORVANE_WIDE(R"(C:\Program Files\K\sorvanevelmoraservice.EXE)"), Outcome::Quoted,
       SORVANE_WIDE(R"("C:\Program Files\K\sorvanevelmoraservice.EXE")")},
      {"a path without blanks is quoted as well", SORVANE_WIDE(R"(C:\Tools\SorvaneVelmoraService.exe)"),
       Outcome::Quoted, SORVANE_WIDE(R"("C:\Tools\SorvaneVelmoraService.exe")")},
      {"a folder named like the program is not the program",
       SORVANE_WIDE(R"(C:\SorvaneVelmoraService.exe.d\My Tools\SorvaneVelmoraService.exe)"), Outcome::Quoted,
       SORVANE_WIDE(R"("C:\SorvaneVelmoraService.exe.d\My Tools\SorvaneVelmoraService.exe")")},
      {"already quoted", SORVANE_WIDE(R"("C:\Program Files\K\SorvaneVelmoraService.exe")"), Outcome::AlreadyQuoted,
       {}},
      {"already quoted after a blank", SORVANE_WIDE(R"( "C:\Program Files\K\SorvaneVelmoraService.exe")"),
       Outcome::AlreadyQuoted, {}},
      {"another program", SORVANE_WIDE(R"(C:\Program Files\K\Other.exe)"), Outcome::NotOurProgram, {}},
      {"the name only inside another name", SORVANE_WIDE(R"(C:\Program Files\K\NotSorvaneVelmoraService.exe)"),
       Outcome::NotOurProgram, {}},
      {"empty", WideString{}, Outcome::NotOurProgram, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PathQuoting result = QuoteServiceCommandLine(c.registered, program);
    EXPECT_EQ(result.outcome, c.outcome);
    // Comparing inside EXPECT_TRUE reports only true or false on a failure, so the trace set above
    // is what names the row.
    EXPECT_TRUE(result.commandLine == c.quoted);
  }
}

}  // namespace
