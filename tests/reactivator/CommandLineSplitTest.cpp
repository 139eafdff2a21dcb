/*
 * Checks how a command line is cut into the program name and the arguments after it, and how a
 * file name is placed in a module's folder. The table runs each line through both splitting
 * functions, which must agree on the arguments. Text outside ASCII has a test of its own, since
 * the table compares narrowed strings.
 */
#include "reactivator/CommandLineSplit.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Sorvane::WideString;
using Sorvane::WideStringView;
using namespace Sorvane::Reactivator;

// Cuts each unit to one char, which is exact for ASCII only; other text has to be compared wide.
std::string Narrow(WideStringView text) { return std::string(text.begin(), text.end()); }

struct SplitCase {
  const char* name;
  WideString commandLine;
  std::string program;
  std::string arguments;
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class CommandLineSplitTest : public testing::TestWithParam<SplitCase> {};

TEST_P(CommandLineSplitTest, RemovesTheProgramNameAndTheSeparatorsAfterIt) {
  const SplitCase& c = GetParam();
  EXPECT_EQ(Narrow(ArgumentsAfterProgramName(c.commandLine)), c.arguments);
  const auto split = SplitProgramName(c.commandLine);
  EXPECT_EQ(Narrow(split.program), c.program);
  EXPECT_EQ(Narrow(split.arguments), c.arguments);
}

// Quotes are dropped wherever they stand in the name, and between them blanks do not end it;
// without a closing quote the name runs to the end of the line. After the name, blanks and control
// characters are skipped, but those inside the arguments stay: "a\tb" keeps its tab. The last case
// passes the length 9 so that the zero and the "b" behind it are really in the string; the
// arguments still stop at "a".
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineSplitTest,
    testing::Values(
        SplitCase{"Empty", SORVANE_WIDE(""), "", ""},
        SplitCase{"NameOnly", SORVANE_WIDE("launcher.exe"), "launcher.exe", ""},
        SplitCase{"NameAndTrailingBlanks", SORVANE_WIDE("launcher.exe   "), "launcher.exe", ""},
        SplitCase{"PlainName", SORVANE_WIDE("C:\\Svc\\launcher.exe prog.exe /x"),
                  "C:\\Svc\\launcher.exe", "prog.exe /x"},
        SplitCase{"QuotedNameWithBlanks",
                  SORVANE_WIDE("\"C:\\Program Files\\Svc\\launcher.exe\"  \"D:\\a b\\p.exe\" -q"),
                  "C:\\Program Files\\Svc\\launcher.exe", "\"D:\\a b\\p.exe\" -q"},
        SplitCase{"BlanksTabsAndControlCharactersAfterName",
                  SORVANE_WIDE("launcher.exe \t\x01\r\n prog.exe  a\tb"), "launcher.exe",
                  "prog.exe  a\tb"},
        SplitCase{"TabEndsAnUnquotedName", SORVANE_WIDE("launcher.exe\tprog.exe"), "launcher.exe",
                  "prog.exe"},
        SplitCase{"QuoteInsideName", SORVANE_WIDE("C:\\\"Program Files\"\\l.exe run"),
                  "C:\\Program Files\\l.exe", "run"},
        SplitCase{"UnterminatedQuoteTakesTheRest", SORVANE_WIDE("\"C:\\a b\\l.exe x y"),
                  "C:\\a b\\l.exe x y", ""},
        SplitCase{"QuotedEmptyName", SORVANE_WIDE("\"\" rest"), "", "rest"},
        SplitCase{"ZeroEndsTheText", WideString(SORVANE_WIDE("l.exe a\0b"), 9), "l.exe", "a"}),
    [](const testing::TestParamInfo<SplitCase>& split) { return std::string(split.param.name); });

TEST(CommandLineSplit, ArgumentsKeepNonAsciiTextUntouched) {
  const WideString line = SORVANE_WIDE("l.exe \u00e9t\u00e9 \U0001F600");
  EXPECT_EQ(ArgumentsAfterProgramName(line), WideStringView(SORVANE_WIDE("\u00e9t\u00e9 \U0001F600")));
}

TEST(PathBesideModule, JoinsTheModuleFolderAndNeverFallsBackToABareName) {
  EXPECT_EQ(PathBesideModule(SORVANE_WIDE("C:\\Apps\\Svc\\launcher.exe"), SORVANE_WIDE("lib.dll")),
            SORVANE_WIDE("C:\\Apps\\Svc\\lib.dll"));
  // Either slash ends the folder part, whatever the platform, and the separator found is kept.
  EXPECT_EQ(PathBesideModule(SORVANE_WIDE("/opt/svc/launcher"), SORVANE_WIDE("lib.dll")),
            SORVANE_WIDE("/opt/svc/lib.dll"));
  // With no folder in the module path the result is empty, since a bare "lib.dll" would leave the
  // loader to search for it.
  EXPECT_EQ(PathBesideModule(SORVANE_WIDE("launcher.exe"), SORVANE_WIDE("lib.dll")), WideString());
  EXPECT_EQ(PathBesideModule(SORVANE_WIDE(""), SORVANE_WIDE("lib.dll")), WideString());
}

}  // namespace
