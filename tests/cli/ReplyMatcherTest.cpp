// Picking a request's answer out of everyone's traffic on the pipe.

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
using namespace Sorvane::Cli::Testing;

TEST(ReplyMatcher, PicksTheAnswerOutOfOthersTraffic) {
  const Expectation sleep = BuildRequest(ParseArguments({"sleep", "P1"})).expectation;
  const Expectation scan = BuildRequest(ParseArguments({"scan"})).expectation;
  const Expectation list = BuildRequest(ParseArguments({"list"})).expectation;
  const Expectation session = BuildRequest(ParseArguments({"session-change"})).expectation;
  const Expectation state = BuildRequest(ParseArguments({"state"})).expectation;
  struct Case {
    const Expectation* expectation;
    const char* message;
    Verdict verdict;
  };
  const std::vector<Case> cases{
      {&sleep, kSleepAck, Verdict::Answer},
      {&sleep, kScanAck, Verdict::Foreign},
      {&sleep, kSessionAck, Verdict::Foreign},
      {&sleep, kProgress, Verdict::Foreign},
      {&sleep, kStatusEvent, Verdict::ProgramStatus},
      {&sleep, kList, Verdict::Foreign},
      {&sleep, kError, Verdict::ServiceError},
      {&scan, kProgress, Verdict::Progress},
      {&scan, kStatusEvent, Verdict::Foreign},
      {&scan, kSleepAck, Verdict::Foreign},
      {&scan, kScanAck, Verdict::Answer},
      {&list, kList, Verdict::Answer},
      {&list, kProgress, Verdict::Foreign},
      {&list, kScanAck, Verdict::Foreign},
      {&session, kSessionAck, Verdict::Answer},
      {&session, kSleepAck, Verdict::Foreign},
      {&state, R"({"details":3,"messageType":12})", Verdict::Answer},
      // Whatever is not an envelope never ends a wait.
      {&list, R"({"messageType":6})", Verdict::Foreign},
      {&list, R"({"details":{},"messageType":"6"})", Verdict::Foreign},
      {&list, R"([6])", Verdict::Foreign},
      {&sleep, R"({"details":{"command":"3"},"messageType":4})", Verdict::Foreign},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Classify(*c.expectation, json::parse(c.message)), c.verdict) << c.message;
  }
  EXPECT_EQ(Classify(Expectation{}, json::parse(kError)), Verdict::Foreign);
}

}  // namespace
