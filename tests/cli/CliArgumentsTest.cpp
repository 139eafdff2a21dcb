// sorvane-cli's arguments: verbs, options, usage errors, and which pipes skip the server check.

#include "tests/support/ProtocolMessages.h"
#include "tests/support/Waiting.h"
#include "tools/cli/CliOptions.h"
#include "tools/cli/CliRender.h"
#include "tools/cli/CliRequest.h"
#include "tools/cli/CliSession.h"
#include "tools/cli/OpenedPipe.h"
#include "tools/cli/ReplyMatcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>
#include <utility>

namespace {

using namespace Sorvane::Cli;
using Velmora::CommandType;
using testing::HasSubstr;

// The verbs come from the command table, and the help text is written by hand: a command
// added to the table must be both reachable and described.
TEST(CliArguments, EveryCommandHasItsVerbAndItsLineInTheHelp) {
  for (const Velmora::CommandDescription& row : Velmora::kCommands) {
    SCOPED_TRACE(row.cliVerb);
    std::vector<std::string> arguments{std::string(row.cliVerb)};
    if (row.arguments != Velmora::CommandArguments::None) arguments.push_back("P");
    const Invocation invocation = ParseArguments(arguments);
    EXPECT_EQ(invocation.subcommand, Subcommand::Command);
    EXPECT_EQ(invocation.command, row.command);
    EXPECT_THAT(UsageText(), HasSubstr("\n  " + std::string(row.cliVerb) + " "));
  }
}

TEST(CliArguments, GlobalOptionsAndSubcommandArguments) {
  const Invocation a = ParseArguments({"--pipe", "test-pipe", "--json", "--timeout", "250", "sleep", "P1"});
  EXPECT_EQ(a.pipe, R"(\\.\pipe\test-pipe)");
  EXPECT_TRUE(a.json);
  EXPECT_EQ(a.timeout.count(), 250);
  EXPECT_EQ(a.subcommand, Subcommand::Command);
  EXPECT_EQ(a.command, Velmora::CommandType::SleepProgram);
  EXPECT_EQ(a.programId, "P1");

  const Invocation b = ParseArguments({"ignore", "P2", "--off", "--pipe", R"(\\.\pipe\x\y)"});
  EXPECT_EQ(b.subcommand, Subcommand::Command);
  EXPECT_EQ(b.command, Velmora::CommandType::SetIgnore);
  EXPECT_FALSE(b.ignore);
  EXPECT_EQ(b.pipe, R"(\\.\pipe\x\y)");
  EXPECT_EQ(ParseArguments({"status"}).pipe, kServicePipe);
  EXPECT_EQ(ParseArguments({"status"}).timeout, kDefaultTimeout);

  const Invocation c = ParseArguments({"settings", "--internal-reporting", "on"});
  EXPECT_FALSE(c.debugLogging);
  EXPECT_TRUE(c.internalReporting);
  EXPECT_EQ(ParseArguments({"watch", "--count", "3"}).count, 3u);
  EXPECT_EQ(ParseArguments({"send", R"({"details":null,"messageType":2})"}).text,
            R"({"details":null,"messageType":2})");
}

// Whether the check is due is decided from the opened pipe's name (below), so the
// arguments only say whether it may be skipped.
TEST(CliArguments, TheServerIsCheckedUnlessTurnedOff) {
  const std::vector<std::pair<std::vector<std::string>, bool>> cases{
      {{"status"}, true},
      {{"--pipe", "other", "status"}, true},
      {{"--pipe", R"(\\.\pipe\..\pipe\kestrand\sorvane\service)", "status"}, true},
      {{"--no-verify", "status"}, false},
      {{"state", "--no-verify", "--pipe", R"(kestrand\sorvane\service)"}, false},
  };
  for (const auto& [arguments, verify] : cases) {
    EXPECT_EQ(ParseArguments(arguments).verifyServer, verify) << testing::PrintToString(arguments);
  }
}

// The names the system gives an opened pipe: only a pipe of this machine that is plainly
// not the service's goes without the check.
TEST(OpenedPipe, OnlyAnotherLocalPipeByItsSystemNameSkipsTheCheck) {
  const std::vector<std::pair<std::string, OpenedPipe>> cases{
      {R"(\Device\NamedPipe\kestrand\sorvane\service)", OpenedPipe::TheServicePipe},
      // Whoever creates a pipe first sets the letter case the system reports.
      {R"(\Device\NamedPipe\KESTRAND\Sorvane\Service)", OpenedPipe::TheServicePipe},
      {R"(\DEVICE\namedpipe\kestrand\sorvane\service)", OpenedPipe::TheServicePipe},
      {R"(\Device\NamedPipe\other)", OpenedPipe::AnotherLocalPipe},
      {R"(\Device\NamedPipe\kestrand\sorvane\service2)", OpenedPipe::AnotherLocalPipe},
      {R"(\Device\NamedPipe\kestrand\sorvane)", OpenedPipe::AnotherLocalPipe},
      {R"(\Device\NamedPipe\kestrand\sorvane\service\)", OpenedPipe::AnotherLocalPipe},
      {R"(\Device\NamedPipe\)", OpenedPipe::AnotherLocalPipe},
      // Letters outside ASCII may fold to the service's letters by the system's own table.
      {"\\Device\\NamedPipe\\ke\u017ftrand\\sorvane\\service", OpenedPipe::CannotTell},
      {"\\Device\\NamedPipe\\other\u00e9", OpenedPipe::CannotTell},
      // Through the network redirector, perhaps back to this machine.
      {R"(\Device\Mup\localhost\pipe\kestrand\sorvane\service)", OpenedPipe::CannotTell},
      {R"(\Device\Mup\server\pipe\other)", OpenedPipe::CannotTell},
      {R"(\Device\NamedPipeX\other)", OpenedPipe::CannotTell},
      {R"(\Device\NamedPip)", OpenedPipe::CannotTell},
      {"", OpenedPipe::CannotTell},
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(IdentifyOpenedPipe(name), expected) << name;
  }
}

TEST(CliArguments, UsageErrors) {
  const std::vector<std::vector<std::string>> bad{
      {},
      {"frobnicate"},
      {"details"},
      {"sleep", "a", "b"},
      {"status", "extra"},
      {"--timeout", "0", "status"},
      {"--timeout", "12x", "status"},
      {"--timeout", "-5", "status"},
      {"status", "--timeout"},
      {"--pipe", "", "status"},
      {"status", "--verbose"},
      {"wake", "P", "--off"},
      {"list", "--count", "2"},
      {"watch", "--count", "0"},
      {"settings", "--debug-logging", "yes"},
      {"status", "--debug-logging", "on"},
      {"send"},
  };
  for (const auto& arguments : bad) {
    EXPECT_THROW(ParseArguments(arguments), UsageError) << testing::PrintToString(arguments);
  }
}

}  // namespace
