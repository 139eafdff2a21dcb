// How sorvane-cli's text reaches a console and a redirected output: UTF-16 characters for the
// one, the UTF-8 bytes themselves for the other, whatever the pieces the CLI writes in.

#include "tools/cli/TextOutput.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace Sorvane::Cli;
using Sorvane::WideString;

// Program names as the engine reports them: accents, CJK, a character past U+FFFF.
const std::string kNames = "Caf\xC3\xA9 Sync \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xF0\x9F\x93\xA6 Box\n";
const WideString kNamesWide = SORVANE_WIDE("Caf\u00E9 Sync \u65E5\u672C\u8A9E \U0001F4E6 Box\n");

struct Captured {
  WideString console;
  std::string bytes;
  int consoleCalls = 0;
  int byteCalls = 0;
};

std::unique_ptr<std::streambuf> Output(bool console, Captured& captured) {
  return MakeTextOutput(
      console,
      [&](Sorvane::WideStringView text) {
        ++captured.consoleCalls;
        captured.console.append(text);
        return true;
      },
      [&](std::string_view bytes) {
        ++captured.byteCalls;
        captured.bytes.append(bytes);
        return true;
      });
}

// The CLI writes in pieces and flushes after progress lines: a flush may fall inside a
// character, and a console must still see it whole.
TEST(CliTextOutput, ConsoleGetsWholeCharactersAndRedirectedOutputGetsTheBytes) {
  for (const bool console : {true, false}) {
    SCOPED_TRACE(console ? "console" : "redirected");
    for (std::size_t cut = 0; cut <= kNames.size(); ++cut) {
      Captured captured;
      {
        auto buffer = Output(console, captured);
        std::ostream out(buffer.get());
        out << kNames.substr(0, cut);
        out.flush();
        if (console) {
          // Whatever went out so far is whole characters: it converts back to a prefix.
          EXPECT_EQ(captured.console, DisplayText(kNames.substr(0, CompletePrefixLength(kNames.substr(0, cut)))));
        }
        out << kNames.substr(cut);
        out.flush();
      }
      if (console) {
        EXPECT_EQ(captured.console, kNamesWide) << "cut at " << cut;
        EXPECT_EQ(captured.byteCalls, 0);
      } else {
        EXPECT_EQ(captured.bytes, kNames) << "cut at " << cut;
        EXPECT_EQ(captured.consoleCalls, 0);
      }
    }
  }
}

TEST(CliTextOutput, BytesThatAreNotUtf8ShowAsReplacementsOnAConsole) {
  const struct {
    const char* name;
    std::string bytes;
    WideString shown;
  } cases[] = {
      {"stray continuation", "a\x80z", SORVANE_WIDE("a\uFFFDz")},
      {"overlong slash", "\xC0\xAF!", SORVANE_WIDE("\uFFFD\uFFFD!")},
      {"encoded surrogate", "\xED\xA0\x80x", SORVANE_WIDE("\uFFFD\uFFFD\uFFFDx")},
      {"past U+10FFFF", "\xF4\x90\x80\x80", SORVANE_WIDE("\uFFFD\uFFFD\uFFFD\uFFFD")},
      {"lead without its rest", "\xE6\x97z", SORVANE_WIDE("\uFFFD\uFFFDz")},
      {"cut off at the very end", "ok\xF0\x9F", SORVANE_WIDE("ok\uFFFD\uFFFD")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Captured captured;
    {
      auto buffer = Output(true, captured);
      std::ostream out(buffer.get());
      out << c.bytes;
      out.flush();
    }  // the end writes out what is still held back
    EXPECT_EQ(captured.console, c.shown);
  }
}

TEST(CliTextOutput, LargeOutputGoesOutWithoutWaitingForAFlushAndAFailedWriteFailsTheStream) {
  Captured captured;
  auto buffer = Output(false, captured);
  std::ostream out(buffer.get());
  const std::string line(100, 'x');
  for (int i = 0; i < 1000; ++i) out << line << '\n';
  EXPECT_GT(captured.byteCalls, 0);
  EXPECT_LT(captured.bytes.size(), 1000u * 101u);
  out.flush();
  EXPECT_EQ(captured.bytes.size(), 1000u * 101u);

  auto broken = MakeTextOutput(true, [](Sorvane::WideStringView) { return false; }, nullptr);
  std::ostream gone(broken.get());
  gone << "lost" << std::flush;
  EXPECT_TRUE(gone.bad());
}

}  // namespace
