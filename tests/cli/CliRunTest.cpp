// Whole runs of sorvane-cli over a scripted transport: what is sent, printed and returned.

#include "tests/cli/ScriptedCli.h"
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
using nlohmann::json;
using testing::HasSubstr;
using testing::Not;
using namespace Sorvane::Cli::Testing;

const char* const kForeignStatusEvent =
    R"({"details":{"fullProgramInfo":{},"programStatus":{"programID":"P9","state":0,"subState":0}},"messageType":9})";

TEST(CliRun, ScanFollowsProgressAmidForeignTrafficUntilItsAcknowledgement) {
  // The acknowledgement is cut across two reads, and other clients' answers come between.
  const std::string stream =
      Framed({kList, R"({"details":{"description":"Reading the registry","progress":10,"state":1},"messageType":5})",
              kProgress, kSleepAck, kForeignStatusEvent,
              R"({"details":{"description":"Done","progress":100,"state":2},"messageType":5})", kScanAck,
              kList});
  const auto cut = stream.find(kScanAck) + 10;
  const RunResult r = RunScripted({"scan"}, {stream.substr(0, cut), stream.substr(cut)});
  EXPECT_EQ(r.code, kExitDone) << r.err;
  EXPECT_EQ(r.written, std::string(R"({"details":{"command":1,"ignore":false,"programID":""},"messageType":1})") + '\0');
  EXPECT_EQ(r.pipe, kServicePipe);
  // Each redraw wipes whatever the longest line before it left on the screen.
  EXPECT_THAT(r.out, HasSubstr("\r[###---------------------------]  10% Reading the registry"));
  EXPECT_THAT(r.out, HasSubstr("\r[############------------------]  40% Registry            \r"));
  EXPECT_THAT(r.out, HasSubstr("\r[##############################] 100% Done                \n"));
  EXPECT_THAT(r.out, HasSubstr("Start Scan: done\n"));
  EXPECT_THAT(r.out, Not(HasSubstr("ProgramList")));
}

TEST(CliRun, ScanIntoAFileOrPipePrintsOnePlainLinePerProgressMessage) {
  const RunResult r = RunScripted(
      {"scan"},
      {Framed({R"({"details":{"description":"Reading the registry","progress":10,"state":1},"messageType":5})",
               kProgress, kList, R"({"details":{"description":"","progress":100,"state":2},"messageType":5})",
               kScanAck})},
      false, true, "", ProgressStyle::PlainLines);
  EXPECT_EQ(r.code, kExitDone) << r.err;
  EXPECT_EQ(r.out,
            "Scan progress: 10% Reading the registry\n"
            "Scan progress: 40% Registry\n"
            "Scan progress: 100%\n"
            "Start Scan: done\n");
}

TEST(CliRun, JsonPrintsTheRawMessagesThatBelongToTheRequest) {
  const RunResult r = RunScripted({"--json", "sleep", "P1"},
                          {Framed({kListWithP1}), Framed({kProgress, kList, kStatusEvent, kSleepAck, kList})});
  EXPECT_EQ(r.code, kExitDone) << r.err;
  EXPECT_EQ(r.out, std::string(kStatusEvent) + "\n" + kSleepAck + "\n");
}

TEST(CliRun, SleepReportsTheProgramsNewState) {
  const RunResult r =
      RunScripted({"sleep", "P1"}, {Framed({kListWithP1}), Framed({kForeignStatusEvent, kStatusEvent, kSleepAck})});
  EXPECT_EQ(r.code, kExitDone) << r.err;
  EXPECT_EQ(r.out, "Sleep Program: done\nP1: Deactivated\n");
}

TEST(CliRun, ExitCodes) {
  const RunResult error = RunScripted({"list"}, {Framed({kProgress, kError, kList})});
  EXPECT_EQ(error.code, kExitServiceError);
  EXPECT_THAT(error.err, HasSubstr("error message"));

  const RunResult notRunning = RunScripted({"--pipe", "other", "--timeout", "100", "status"}, {}, false, false);
  EXPECT_EQ(notRunning.code, kExitNotRunning);
  EXPECT_EQ(notRunning.pipe, R"(\\.\pipe\other)");
  EXPECT_THAT(notRunning.err, HasSubstr("not running"));

  const RunResult closed = RunScripted({"status"}, {Framed({kList})}, true);
  EXPECT_EQ(closed.code, kExitNotRunning);

  // Foreign traffic does not stand in for the answer, however much of it arrives.
  const auto start = std::chrono::steady_clock::now();
  const RunResult silent = RunScripted({"--timeout", "150", "status"}, {Framed({kList, kScanAck, kProgress})});
  EXPECT_EQ(silent.code, kExitNoAnswer);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
  EXPECT_THAT(silent.err, HasSubstr("sent; no answer within 150 ms"));

  const RunResult usage = RunScripted({"sleep"}, {});
  EXPECT_EQ(usage.code, kExitUsage);
  EXPECT_EQ(usage.err, "sorvane-cli: sleep takes exactly one argument\nrun 'sorvane-cli help sleep' for its usage\n");
  EXPECT_TRUE(usage.written.empty());
  EXPECT_TRUE(usage.pipe.empty()) << "a usage error must not reach the service";
}

TEST(CliRun, AServerThatIsNotTheServiceGetsNothingAndExitsFive) {
  const std::string distrust = R"(\\.\pipe\kestrand\sorvane\service is served by process 412, but the service )"
                               "SorvaneVelmoraService is not running";
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"state"}, {"sleep", "P1"}, {"watch", "--count", "1"}}) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    const RunResult r = RunScripted(arguments, {Framed({kStateReply, kSleepAck, kList})}, false, true, distrust);
    EXPECT_EQ(r.code, kExitNotTheService);
    EXPECT_TRUE(r.verifyServer);
    EXPECT_TRUE(r.written.empty());
    EXPECT_TRUE(r.out.empty());
    EXPECT_EQ(r.err, "sorvane-cli: " + distrust + "; nothing was sent\n");
  }
  // The opt-out is taken as given: the same server is then talked to.
  const RunResult r = RunScripted({"--no-verify", "state"}, {Framed({kStateReply})}, false, true, distrust);
  EXPECT_EQ(r.code, kExitDone) << r.err;
  EXPECT_FALSE(r.verifyServer);
  EXPECT_FALSE(r.written.empty());
}

// What each way of failing to connect tells the user, and its exit code. An absent or
// busy pipe is tried again until the deadline (--timeout, here 300 ms); anything else ends
// the run at the first attempt, because waiting would not change it.
TEST(CliRun, EachConnectFailureHasItsOwnMessageAndExitCode) {
  using Outcome = OpenAttempt::Outcome;
  constexpr std::chrono::milliseconds kWait{300};
  const std::string pipe = R"(\\.\pipe\kestrand\sorvane\service)";
  struct Case {
    const char* what;
    std::vector<OpenAttempt> attempts;  // the last one repeats
    int code;
    std::string err;
    bool untilTheDeadline;
  };
  std::vector<Case> cases;
  cases.push_back({"access denied", {}, kExitAccessDenied,
                   "sorvane-cli: access to the pipe " + pipe +
                       " was refused: commands need an elevated prompt (an administrator's); watch needs none\n",
                   false});
  cases.back().attempts.push_back(Attempt(Outcome::AccessDenied));
  cases.push_back({"not found until the deadline", {}, kExitNotRunning,
                   "sorvane-cli: the service is not running (cannot connect to " + pipe + ")\n", true});
  cases.back().attempts.push_back(Attempt(Outcome::NotFound));
  cases.push_back({"busy until the deadline", {}, kExitNotRunning,
                   "sorvane-cli: every instance of " + pipe + " stayed busy for 300 ms (cannot connect to it)\n",
                   true});
  cases.back().attempts.push_back(Attempt(Outcome::Busy));
  cases.push_back({"another error", {}, kExitCannotConnect,
                   "sorvane-cli: cannot connect to " + pipe + ": Windows error 1231: Network unreachable.\n", false});
  cases.back().attempts.push_back(Attempt(Outcome::Failed, 1231, "Network unreachable."));
  cases.push_back({"another error after not found", {}, kExitCannotConnect,
                   "sorvane-cli: cannot connect to " + pipe + ": Windows error 233: Pipe not connected.\n", false});
  cases.back().attempts.push_back(Attempt(Outcome::NotFound));
  cases.back().attempts.push_back(Attempt(Outcome::Failed, 233, "Pipe not connected."));
  cases.push_back({"not the service", {}, kExitNotTheService,
                   "sorvane-cli: " + pipe + " is served by process 9; nothing was sent\n", false});
  cases.back().attempts.push_back(Attempt(Outcome::NotTheService, 0, pipe + " is served by process 9"));

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedOpener opener([&](const ScriptedOpener::Asked&, std::size_t attempt) {
      const OpenAttempt& next = c.attempts.at(std::min(attempt, c.attempts.size() - 1));
      return Attempt(next.outcome, next.error, next.reason);
    });
    std::ostringstream out;
    std::ostringstream err;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RunCli({"--timeout", "300", "state"}, opener, out, err), c.code);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(err.str(), c.err);
    EXPECT_TRUE(out.str().empty());
    if (c.untilTheDeadline) {
      EXPECT_GE(took, kWait);
      EXPECT_GE(opener.asked.size(), 2u) << "tried only once";
      EXPECT_EQ(opener.pauses + 1, static_cast<int>(opener.asked.size()));
    } else {
      EXPECT_EQ(opener.asked.size(), c.attempts.size()) << "tried again after a failure that waiting cannot mend";
    }
  }

  // Absent, then busy, then there: a service that is starting is waited for.
  auto written = std::make_shared<std::string>();
  ScriptedOpener starting([&](const ScriptedOpener::Asked&, std::size_t attempt) {
    if (attempt == 0) return Attempt(Outcome::NotFound);
    if (attempt == 1) return Attempt(Outcome::Busy);
    return Opened(std::make_unique<ScriptedTransport>(std::deque<std::string>{Framed({kStateReply})}, false, written));
  });
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(RunCli({"state"}, starting, out, err), kExitDone) << err.str();
  EXPECT_EQ(starting.asked.size(), 3u);
  EXPECT_EQ(out.str(), "Session change (13)\n");

  // watch asks only to read, so its refusal cannot be mended by leaving out a write.
  ScriptedOpener refused([&](const ScriptedOpener::Asked&, std::size_t) { return Attempt(Outcome::AccessDenied); });
  std::ostringstream watchErr;
  EXPECT_EQ(RunCli({"watch"}, refused, out, watchErr), kExitAccessDenied);
  EXPECT_EQ(watchErr.str(), "sorvane-cli: access to the pipe " + pipe +
                                " was refused, even for reading: run sorvane-cli from an elevated prompt (an "
                                "administrator's)\n");
}

// watch only reads, so that a user whom the pipe lets read but not write can follow the
// service; every other subcommand sends a request and asks to write as well.
TEST(CliRun, OnlyWatchOpensThePipeForReadingAlone) {
  const std::vector<std::vector<std::string>> subcommands{
      {"status"}, {"scan"},  {"stop-scan"},  {"list"},       {"details", "P"},   {"entries", "P"},
      {"full"},   {"sleep", "P"}, {"wake", "P"}, {"ignore", "P"}, {"revert-all"}, {"state"},
      {"settings", "--debug-logging", "on"}, {"session-change"}, {"send", "{}"}, {"watch"}, {"watch", "--count", "2"},
  };
  for (const auto& arguments : subcommands) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    ScriptedOpener opener(
        [](const ScriptedOpener::Asked&, std::size_t) { return Attempt(OpenAttempt::Outcome::AccessDenied); });
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(RunCli(arguments, opener, out, err), kExitAccessDenied);
    ASSERT_EQ(opener.asked.size(), 1u);
    EXPECT_EQ(opener.asked[0].access, arguments[0] == "watch" ? PipeAccess::Read : PipeAccess::ReadWrite);
    EXPECT_TRUE(opener.asked[0].verifyServer);
  }
}

TEST(CliRun, SettingsAreSentWithoutWaitingForAnAnswer) {
  const RunResult r = RunScripted({"settings", "--debug-logging", "on", "--internal-reporting", "off"}, {});
  EXPECT_EQ(r.code, kExitDone);
  EXPECT_EQ(r.written, std::string(R"({"details":{"debugLogging":true,"internalReporting":false},"messageType":3})") + '\0');
}

// Nesting past the limit is unreadable to sorvane-cli as to the service: such a message is
// passed over while it waits, printed raw while it watches, and a request nested that deep
// can only be answered with the error message.
TEST(CliRun, MessagesNestedPastTheLimitAreNotReadAndCrashNothing) {
  const std::string deep = R"({"details":{"programStatus":)" + std::string(100'000, '[') + std::string(100'000, ']') +
                           R"(},"messageType":9})";
  const std::string deepAnswer = R"({"details":)" + std::string(100, '[') + std::string(100, ']') + R"(,"messageType":8})";
  const RunResult waiting =
      RunScripted({"sleep", "P1"}, {Framed({kListWithP1}), Framed({deep, deepAnswer, kStatusEvent, kSleepAck})});
  EXPECT_EQ(waiting.code, kExitDone) << waiting.err;
  EXPECT_EQ(waiting.out, "Sleep Program: done\nP1: Deactivated\n");

  const RunResult watching = RunScripted({"watch", "--count", "2"}, {Framed({deep, kSessionAck})});
  EXPECT_EQ(watching.code, kExitDone);
  EXPECT_EQ(watching.out, deep + "\n[Acknowledgement] Session change\n");

  const std::string deepRequest = R"({"details":)" + std::string(64, '[') + std::string(64, ']') + R"(,"messageType":1})";
  EXPECT_EQ(BuildRequest(ParseArguments({"send", deepRequest})).expectation.kind, Expectation::Kind::Error);
  const std::string deepestRequest =
      R"({"details":)" + std::string(63, '[') + std::string(63, ']') + R"(,"messageType":0})";
  EXPECT_EQ(BuildRequest(ParseArguments({"send", deepestRequest})).expectation.kind, Expectation::Kind::None);
}

// A server that sends one message without end, a fixed piece a read, and then whatever follows it.
struct Flood {
  std::size_t left;
  std::string then;
};

class FloodingTransport : public Transport {
 public:
  explicit FloodingTransport(std::shared_ptr<Flood> script) : flood(std::move(script)) {}
  bool Write(const std::string&) override { return true; }
  ReadStatus Read(std::string& chunk, std::chrono::milliseconds) override {
    if (flood->left > 0) {
      const std::size_t length = std::min<std::size_t>(flood->left, kPiece);
      chunk.assign(length, 'x');
      flood->left -= length;
      return ReadStatus::Data;
    }
    if (flood->then.empty()) return ReadStatus::Closed;
    chunk = std::exchange(flood->then, {});
    return ReadStatus::Data;
  }

  static constexpr std::size_t kPiece = std::size_t{64} << 10;

 private:
  std::shared_ptr<Flood> flood;
};

// What a broken or hostile server sends must not grow sorvane-cli without bound: past the
// limit the run ends at once, without reading on to the answer that follows. The limit is
// crossed at 1 MiB, where the path is the same as at the real one; and the answer deadline
// is far longer than a sanitizer tree on a loaded machine takes to move the bytes (about
// 1.5 s a case under ThreadSanitizer with every core busy).
TEST(CliRun, AMessageLongerThanTheLimitEndsTheRunAndNothingMoreIsRead) {
  constexpr std::size_t kLimit = std::size_t{1} << 20;
  constexpr std::size_t kPiece = FloodingTransport::kPiece;
  static_assert(kLimit % kPiece == 0);
  struct Case {
    std::size_t length;
    int code;
    std::size_t leftUnread;
    std::size_t reported;  // the length that the error names: what had arrived when it was refused
  };
  const std::vector<Case> cases{
      {kLimit, kExitDone, 0, 0},
      {kLimit + 1, kExitMessageTooLong, 0, kLimit + 1},
      {kLimit + 3 * kPiece, kExitMessageTooLong, 2 * kPiece, kLimit + kPiece},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    auto flood = std::make_shared<Flood>(Flood{c.length, Framed({"", kStateReply})});
    ScriptedOpener opener([&](const ScriptedOpener::Asked&, std::size_t) {
      return Opened(std::make_unique<FloodingTransport>(flood));
    });
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(RunCli({"--timeout", "120000", "state"}, opener, out, err, ProgressStyle::LiveBar, kLimit), c.code)
        << err.str();
    EXPECT_EQ(flood->left, c.leftUnread);
    if (c.code == kExitDone) {
      EXPECT_EQ(out.str(), "Session change (13)\n");
      EXPECT_TRUE(flood->then.empty());
    } else {
      EXPECT_EQ(err.str(), "sorvane-cli: the service sent a message longer than the 1 MiB that sorvane-cli "
                           "accepts (at least " + std::to_string(c.reported) + " bytes); stopped reading\n");
      EXPECT_TRUE(out.str().empty());
      EXPECT_FALSE(flood->then.empty()) << "the answer after the long message must not be read";
    }
  }
}

TEST(CliRun, WatchPrintsEveryMessageUpToItsCount) {
  const RunResult r = RunScripted({"watch", "--count", "3"}, {Framed({kProgress, "not json", kSessionAck, kList})});
  EXPECT_EQ(r.code, kExitDone);
  EXPECT_EQ(r.out, "[Progress] Scanning 40% Registry\nnot json\n[Acknowledgement] Session change\n");
  EXPECT_TRUE(r.written.empty()) << "watch only listens";

  const RunResult raw = RunScripted({"watch", "--json"}, {Framed({kList, kError})}, true);
  EXPECT_EQ(raw.code, kExitNotRunning);
  EXPECT_EQ(raw.out, std::string(kList) + "\n" + kError + "\n");
}

// ---- what a run tells its user ---------------------------------------------------------

// Help, the version and usage errors never reach the pipe. A usage error is its reason and one
// line that points at the help, not the whole usage again.
TEST(CliRun, HelpVersionAndUsageErrorsAnswerWithoutThePipe) {
  struct Case {
    std::vector<std::string> arguments;
    int code;
    std::string outStarts;  // what standard output begins with
    std::string err;        // all of standard error
  };
  const std::string usage = "usage: sorvane-cli [--pipe NAME]";
  const std::string sleepHelp = "usage: sorvane-cli [options] sleep ID\n\ndeactivate a program\n";
  const std::vector<Case> cases{
      {{"--help"}, kExitDone, usage, ""},
      {{"/?"}, kExitDone, usage, ""},
      {{"-h"}, kExitDone, usage, ""},
      {{"help"}, kExitDone, usage, ""},
      {{"help", "sleep"}, kExitDone, sleepHelp, ""},
      {{"sleep", "--help"}, kExitDone, sleepHelp, ""},
      {{"sleep", "/?"}, kExitDone, sleepHelp, ""},
      {{"--json", "settings", "--help"}, kExitDone, "usage: sorvane-cli [options] settings [--debug-logging", ""},
      {{"--version"}, kExitDone, "sorvane-cli 9.8.7\n", ""},
      {{"--json", "--version"}, kExitDone, R"({"program":"sorvane-cli","version":"9.8.7"})" "\n", ""},
      {{"help", "frobnicate"}, kExitUsage, "",
       "sorvane-cli: unknown subcommand frobnicate\nrun 'sorvane-cli --help' for usage\n"},
      {{"help", "sleep", "wake"}, kExitUsage, "",
       "sorvane-cli: help takes at most one subcommand\nrun 'sorvane-cli help help' for its usage\n"},
      {{"status", "--version"}, kExitUsage, "",
       "sorvane-cli: --version takes no subcommand\nrun 'sorvane-cli help status' for its usage\n"},
      {{}, kExitUsage, "", "sorvane-cli: no subcommand given\nrun 'sorvane-cli --help' for usage\n"},
      {{"settings"}, kExitUsage, "",
       "sorvane-cli: settings needs --debug-logging, --internal-reporting or both\n"
       "run 'sorvane-cli help settings' for its usage\n"},
      {{"list", "--frob"}, kExitUsage, "", "sorvane-cli: unknown option --frob\nrun 'sorvane-cli help list' for its usage\n"},
      {{"--json", "status", "extra"}, kExitUsage, "", R"({"error":"status takes no argument","exitCode":2})" "\n"},
      // The value of an option is not the option: this --json is the pipe's name.
      {{"--pipe", "--json", "status", "extra"}, kExitUsage, "",
       "sorvane-cli: status takes no argument\nrun 'sorvane-cli help status' for its usage\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    ScriptedOpener opener([](const ScriptedOpener::Asked&, std::size_t) { return Attempt(OpenAttempt::Outcome::NotFound); });
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(RunCli(c.arguments, opener, out, err, ProgressStyle::LiveBar, kMaxIncomingMessageSize, "9.8.7"), c.code);
    EXPECT_TRUE(out.str().starts_with(c.outStarts)) << out.str();
    if (c.outStarts.empty()) {
      EXPECT_TRUE(out.str().empty()) << out.str();
    }
    EXPECT_EQ(err.str(), c.err);
    EXPECT_TRUE(opener.asked.empty()) << "the pipe was opened";
  }
}

// Every subcommand has its own help, and the whole usage lists every exit code from the one
// table, so that the text cannot drift from the codes the program returns.
TEST(CliHelp, EverySubcommandHasItsOwnHelpAndTheUsageListsEveryExitCode) {
  const std::string usage = UsageText();
  for (const std::string verb : {"status", "scan", "stop-scan", "list", "details", "entries", "full", "sleep",
                                 "wake", "ignore", "revert-all", "state", "settings", "session-change", "watch",
                                 "send", "doctor", "help"}) {
    SCOPED_TRACE(verb);
    const std::string help = SubcommandHelp(verb);
    EXPECT_TRUE(help.starts_with("usage: sorvane-cli [options] " + verb)) << help;
    EXPECT_THAT(usage, HasSubstr("\n  " + verb));
  }
  // Right-aligned, so that every meaning starts in one column, the two-digit codes' too.
  for (const ExitCodeRow& row : kExitCodes) {
    const std::string code = (row.code < 10 ? " " : "") + std::to_string(row.code);
    EXPECT_THAT(usage, HasSubstr("\n  " + code + "  " + std::string(row.meaning) + "\n"));
  }
  EXPECT_THAT(SubcommandHelp("settings"), HasSubstr("one left out is sent as off"));
  EXPECT_THAT(SubcommandHelp("settings"), HasSubstr("does not stop a log that is already being written"));
  // Only the commands answered after a program's status event warn that a missing answer is no
  // proof that nothing was done.
  EXPECT_THAT(SubcommandHelp("sleep"), HasSubstr("the command was still sent"));
  EXPECT_THAT(SubcommandHelp("details"), Not(HasSubstr("the command was still sent")));
}

#ifdef SORVANE_README_PATH
// The README's table of exit codes is the one a newcomer reads: it must say what the code does.
TEST(CliHelp, TheReadmeListsEveryExitCodeAsTheProgramDoes) {
  std::ifstream readme(SORVANE_README_PATH);
  ASSERT_TRUE(readme) << SORVANE_README_PATH;
  const std::string text((std::istreambuf_iterator<char>(readme)), std::istreambuf_iterator<char>());
  for (const ExitCodeRow& row : kExitCodes) {
    const std::string line = "\n| " + std::to_string(row.code) + " | " + std::string(row.meaning) + " |";
    EXPECT_NE(text.find(line), std::string::npos) << "the README has no row" << line;
  }
}
#endif

// A command that names a program is sent only for a program the service lists: the service
// itself would take any ID, leave a sleep pending and answer a lookup with an empty record.
TEST(CliRun, AnUnknownProgramIdIsRefusedAndNothingButTheListIsSent) {
  struct Case {
    std::vector<std::string> arguments;
    std::string command;  // what goes out after the list when the ID is known
  };
  const std::vector<Case> cases{
      {{"sleep", "P1"}, R"({"details":{"command":3,"ignore":false,"programID":"P1"},"messageType":1})"},
      {{"wake", "P1"}, R"({"details":{"command":4,"ignore":false,"programID":"P1"},"messageType":1})"},
      {{"ignore", "P1", "--off"}, R"({"details":{"command":8,"ignore":false,"programID":"P1"},"messageType":1})"},
      {{"details", "P1"}, R"({"details":{"command":6,"ignore":false,"programID":"P1"},"messageType":1})"},
      {{"entries", "P1"}, R"({"details":{"command":10,"ignore":false,"programID":"P1"},"messageType":1})"},
  };
  const std::string detailsReply =
      R"({"details":{"installDate":0,"name":"One","publisher":"","version":""},"messageType":7})";
  const std::string entriesReply = R"({"details":{"ProgramEntries":[]},"messageType":10})";
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    std::vector<std::string> unknown = c.arguments;
    unknown[1] = "p1";  // IDs are compared exactly
    const RunResult refused = RunScripted(unknown, {Framed({kList, kListWithP1})});
    EXPECT_EQ(refused.code, kExitNoSuchProgram);
    EXPECT_EQ(refused.written, kListRequest);
    EXPECT_EQ(refused.err, "sorvane-cli: no program with ID \"p1\"; nothing was sent (list shows the IDs)\n");
    EXPECT_TRUE(refused.out.empty()) << refused.out;

    std::vector<std::string> asJson = unknown;
    asJson.insert(asJson.begin(), "--json");
    const RunResult refusedJson = RunScripted(asJson, {Framed({kListWithP1})});
    EXPECT_EQ(refusedJson.code, kExitNoSuchProgram);
    EXPECT_EQ(json::parse(refusedJson.err),
              json({{"error", "no program with ID \"p1\"; nothing was sent (list shows the IDs)"}, {"exitCode", 9}}));
    EXPECT_TRUE(refusedJson.out.empty()) << "the list asked for is not the answer: " << refusedJson.out;

    const RunResult known = RunScripted(
        c.arguments, {Framed({kListWithP1}),
                      Framed({kStatusEvent, R"({"details":{"command":4,"ignore":false,"programID":"Empty"},"messageType":4})",
                              R"({"details":{"command":8,"ignore":false,"programID":"Empty"},"messageType":4})",
                              detailsReply, entriesReply, kSleepAck})});
    EXPECT_EQ(known.code, kExitDone) << known.err;
    EXPECT_EQ(known.written, kListRequest + c.command + '\0');
  }
  // No list in time: the command was not sent, and the message says so.
  const RunResult silent = RunScripted({"--timeout", "100", "sleep", "P1"}, {Framed({kScanAck})});
  EXPECT_EQ(silent.code, kExitNoAnswer);
  EXPECT_EQ(silent.written, kListRequest);
  EXPECT_THAT(silent.err, HasSubstr("no program list within 100 ms, so the ID could not be checked; nothing else was sent"));
  const RunResult error = RunScripted({"sleep", "P1"}, {Framed({kError})});
  EXPECT_EQ(error.code, kExitServiceError);
  EXPECT_EQ(error.written, kListRequest);
}

// --timeout ends a watch as asked; a request that went out and was not answered in time says
// that it went out, so that nobody sends it twice.
TEST(CliRun, TheEndOfTheTimeoutSaysWhatWasSent) {
  struct Case {
    std::vector<std::string> arguments;
    std::deque<std::string> chunks;
    int code;
    std::string out;
    std::string err;
  };
  const std::string sentNoAnswer =
      "sorvane-cli: sent; no answer within 150 ms (the service may still carry it out: look before sending it again)\n";
  const std::vector<Case> cases{
      {{"--timeout", "150", "watch"}, {Framed({kSessionAck})}, kExitDone, "[Acknowledgement] Session change\n", ""},
      {{"--timeout", "150", "--json", "watch"}, {}, kExitDone, "", ""},
      {{"--timeout", "150", "status"}, {Framed({kList})}, kExitNoAnswer, "", sentNoAnswer},
      // The scan's progress ends its line before the message.
      {{"--timeout", "150", "scan"}, {Framed({kProgress})}, kExitNoAnswer,
       "\r[############------------------]  40% Registry\n", sentNoAnswer},
      {{"--timeout", "150", "--json", "revert-all"}, {}, kExitNoAnswer, "",
       R"j({"error":"sent; no answer within 150 ms (the service may still carry it out: look before sending it again)","exitCode":4})j"
       "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    const auto start = std::chrono::steady_clock::now();
    const RunResult r = RunScripted(c.arguments, c.chunks);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

// An absent pipe is told apart by what the service manager knows of the service: a service
// that is not installed is not "not running". Only the service's own pipe asks.
TEST(CliRun, NotInstalledAndNotRunningAreToldApart) {
  class Registry final : public ScriptedOpener {
   public:
    explicit Registry(Registration known)
        : ScriptedOpener([](const Asked&, std::size_t) { return Attempt(OpenAttempt::Outcome::NotFound); }),
          registration(known) {}
    Registration ServiceRegistration() override {
      ++asked;
      return registration;
    }
    Registration registration;
    int asked = 0;
  };
  using Registration = PipeOpener::Registration;
  struct Case {
    std::vector<std::string> arguments;
    Registration registration;
    int code;
    std::string says;
  };
  const std::vector<Case> cases{
      {{"--timeout", "100", "status"}, Registration::NotRegistered, kExitNotInstalled,
       "the service SorvaneVelmoraService is not installed"},
      {{"--timeout", "100", "status"}, Registration::Registered, kExitNotRunning,
       "is installed but not running (cannot connect to \\\\.\\pipe\\kestrand\\sorvane\\service; sc start "
       "SorvaneVelmoraService starts it)"},
      {{"--timeout", "100", "status"}, Registration::Unknown, kExitNotRunning, "the service is not running"},
      {{"--pipe", "other", "--timeout", "100", "status"}, Registration::NotRegistered, kExitNotRunning,
       "the service is not running (cannot connect to \\\\.\\pipe\\other)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    Registry opener(c.registration);
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(RunCli(c.arguments, opener, out, err), c.code);
    EXPECT_THAT(err.str(), HasSubstr(c.says));
    EXPECT_EQ(opener.asked, c.arguments.front() == "--pipe" ? 0 : 1);
  }
}

// A program has one state: putting an ignored one to sleep ends the ignore, and the text says
// so. The raw messages of --json show it by themselves.
TEST(CliRun, SleepingAnIgnoredProgramSaysWhatBecomesOfTheIgnore) {
  std::string ignored = kListWithP1;
  const std::string awake = R"("id":"P1","impactValues":[1,2,3],"state":0)";
  ignored.replace(ignored.find(awake), awake.size(), R"("id":"P1","impactValues":[1,2,3],"state":4)");
  const auto sleep = [&](const std::vector<std::string>& arguments, const std::string& list) {
    return RunScripted(arguments, {Framed({list}), Framed({kStatusEvent, kSleepAck})});
  };
  const RunResult wasIgnored = sleep({"sleep", "P1"}, ignored);
  EXPECT_EQ(wasIgnored.code, kExitDone) << wasIgnored.err;
  EXPECT_THAT(wasIgnored.out, HasSubstr("The program was ignored; asleep, it no longer is (sorvane-cli ignore P1"));
  const RunResult wasAwake = sleep({"sleep", "P1"}, kListWithP1);
  EXPECT_EQ(wasAwake.code, kExitDone) << wasAwake.err;
  EXPECT_THAT(wasAwake.out, Not(HasSubstr("ignored")));
  const RunResult asJson = sleep({"--json", "sleep", "P1"}, ignored);
  EXPECT_EQ(asJson.code, kExitDone) << asJson.err;
  EXPECT_THAT(asJson.out, Not(HasSubstr("no longer")));
}

// With --json every failure is one JSON object on standard error, whatever ended the run.
TEST(CliRun, WithJsonEveryErrorIsOneObjectOnStandardError) {
  struct Case {
    std::vector<std::string> arguments;
    std::deque<std::string> chunks;
    bool closeAtEnd;
    bool serviceRunning;
    int code;
    std::string error;
  };
  const std::vector<Case> cases{
      {{"--json", "--timeout", "100", "status"}, {}, false, false, kExitNotRunning,
       R"(the service is not running (cannot connect to \\.\pipe\kestrand\sorvane\service))"},
      {{"--json", "list"}, {Framed({kError})}, false, true, kExitServiceError,
       "the service answered with its error message. If it answers every command so, sorvane-cli doctor tells "
       "whether its engine runs."},
      {{"--json", "list"}, {}, true, true, kExitNotRunning, "the service closed the connection"},
      {{"--json", "--frob"}, {}, false, true, kExitUsage, "unknown option --frob"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    const RunResult r = RunScripted(c.arguments, c.chunks, c.closeAtEnd, c.serviceRunning);
    EXPECT_EQ(r.code, c.code);
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "more than one line: " << r.err;
    EXPECT_EQ(json::parse(r.err), json({{"error", c.error}, {"exitCode", c.code}})) << r.err;
  }
}

// Settings have no answer, so what was sent is all there is to show; a bare settings, which
// would switch both off unasked, sends nothing.
TEST(CliRun, SettingsPrintWhatWasSent) {
  struct Case {
    std::vector<std::string> arguments;
    std::string written;
    std::string out;
  };
  const std::vector<Case> cases{
      {{"settings", "--debug-logging", "on"},
       R"({"details":{"debugLogging":true,"internalReporting":false},"messageType":3})",
       "Settings sent: debug logging on, internal reporting off\n"},
      {{"settings", "--internal-reporting", "on"},
       R"({"details":{"debugLogging":false,"internalReporting":true},"messageType":3})",
       "Settings sent: debug logging off, internal reporting on\n"
       "A log that is already being written goes on until the service stops.\n"},
      {{"--json", "settings", "--debug-logging", "off", "--internal-reporting", "off"},
       R"({"details":{"debugLogging":false,"internalReporting":false},"messageType":3})",
       R"({"details":{"debugLogging":false,"internalReporting":false},"messageType":3})" "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    const RunResult r = RunScripted(c.arguments, {});
    EXPECT_EQ(r.code, kExitDone) << r.err;
    EXPECT_EQ(r.written, c.written + '\0');
    EXPECT_EQ(r.out, c.out);
    EXPECT_TRUE(r.err.empty()) << r.err;
  }
  const RunResult bare = RunScripted({"settings"}, {});
  EXPECT_EQ(bare.code, kExitUsage);
  EXPECT_TRUE(bare.written.empty());
}

}  // namespace
