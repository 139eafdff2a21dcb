// The request each subcommand sends and the answer it waits for.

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
using Velmora::MessageType;

TEST(CliRequest, TextsAndTheAnswerEachWaitsFor) {
  struct Case {
    std::vector<std::string> arguments;
    std::string text;
    Expectation::Kind kind;
    std::optional<MessageType> messageType;
    std::optional<CommandType> command;
  };
  const std::vector<Case> cases{
      {{"status"}, R"({"details":{"command":7,"ignore":false,"programID":""},"messageType":1})",
       Expectation::Kind::Reply, MessageType::Status, std::nullopt},
      {{"scan"}, R"({"details":{"command":1,"ignore":false,"programID":""},"messageType":1})",
       Expectation::Kind::Acknowledgement, MessageType::Acknowledgement, CommandType::StartScan},
      {{"stop-scan"}, R"({"details":{"command":2,"ignore":false,"programID":""},"messageType":1})",
       Expectation::Kind::Acknowledgement, MessageType::Acknowledgement, CommandType::StopScan},
      {{"list"}, R"({"details":{"command":5,"ignore":false,"programID":""},"messageType":1})",
       Expectation::Kind::Reply, MessageType::ProgramList, std::nullopt},
      {{"details", "P\xC3\xA9"}, "{\"details\":{\"command\":6,\"ignore\":false,\"programID\":\"P\xC3\xA9\"},\"messageType\":1}",
       Expectation::Kind::Reply, MessageType::ProgramDetails, std::nullopt},
      {{"entries", "P1"}, R"({"details":{"command":10,"ignore":false,"programID":"P1"},"messageType":1})",
       Expectation::Kind::Reply, MessageType::ProgramEntries, std::nullopt},
      {{"full"}, R"({"details":{"command":11,"ignore":false,"programID":""},"messageType":1})",
       Expectation::Kind::Reply, MessageType::FullProgramDetails, std::nullopt},
      {{"sleep", "P1"}, R"({"details":{"command":3,"ignore":false,"programID":"P1"},"messageType":1})",
       Expectation::Kind::Acknowledgement, MessageType::Acknowledgement, CommandType::SleepProgram},
      {{"wake", "P1"}, R"({"details":{"command":4,"ignore":false,"programID":"P1"},"messageType":1})",
       Expectation::Kind::Acknowledgement, MessageType::Acknowledgement, CommandType::WakeProgram},
      {{"ignore", "P1"}, R"({"details":{"command":8,"ignore":true,"programID":"P1"},"messageType":1})",
       Expectation::Kind::Acknowledgement, MessageType::Acknowledgement, CommandType::SetIgnore},
      {{"ignore", "P1", "--off"}, R"({"details":{"command":8,"ignore":false,"programID":"P1"},"messageType":1})",
       Expectation::Kind::Acknowledgement, MessageType::Acknowledgement, CommandType::SetIgnore},
      {{"revert-all"}, R"({"details":{"command":9,"ignore":false,"programID":""},"messageType":1})",
       Expectation::Kind::Acknowledgement, MessageType::Acknowledgement, CommandType::RevertAll},
      {{"state"}, R"({"details":{"command":12,"ignore":false,"programID":""},"messageType":1})",
       Expectation::Kind::Reply, MessageType::CurrentState, std::nullopt},
      {{"settings", "--debug-logging", "on"}, R"({"details":{"debugLogging":true,"internalReporting":false},"messageType":3})",
       Expectation::Kind::None, std::nullopt, std::nullopt},
      {{"session-change"}, R"({"details":null,"messageType":2})", Expectation::Kind::SessionAcknowledgement, MessageType::Acknowledgement, std::nullopt},
      // Raw messages are sent as given and judged by the service's own reading rules.
      {{"send", R"({"messageType":1,"details":{"command":5,"programID":"","ignore":false}})"},
       R"({"messageType":1,"details":{"command":5,"programID":"","ignore":false}})", Expectation::Kind::Reply, MessageType::ProgramList, std::nullopt},
      {{"send", R"({"details":{"command":3,"ignore":0,"programID":"P"},"messageType":1})"},
       R"({"details":{"command":3,"ignore":0,"programID":"P"},"messageType":1})", Expectation::Kind::Error, MessageType::Error, std::nullopt},
      {{"send", "not json"}, "not json", Expectation::Kind::Error, MessageType::Error, std::nullopt},
      {{"send", R"({"messageType":1})"}, R"({"messageType":1})", Expectation::Kind::Error, MessageType::Error, std::nullopt},
      {{"send", R"({"details":{"debugLogging":true},"messageType":3})"},
       R"({"details":{"debugLogging":true},"messageType":3})", Expectation::Kind::Error, MessageType::Error, std::nullopt},
      {{"send", R"({"details":0,"messageType":7})"}, R"({"details":0,"messageType":7})", Expectation::Kind::None, std::nullopt, std::nullopt},
      {{"send", R"({"details":{"command":99,"ignore":false,"programID":""},"messageType":1})"},
       R"({"details":{"command":99,"ignore":false,"programID":""},"messageType":1})", Expectation::Kind::None, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    const Request request = BuildRequest(ParseArguments(c.arguments));
    EXPECT_EQ(request.text, c.text);
    EXPECT_EQ(request.expectation.kind, c.kind);
    EXPECT_EQ(request.expectation.messageType, c.messageType);
    EXPECT_EQ(request.expectation.command, c.command);
  }
  // The service ignores the kinds that it writes, whatever their details; the same details in
  // a client's kind are read, and fail.
  for (int type = 1; type <= 13; ++type) {
    SCOPED_TRACE(type);
    const std::string text = R"({"details":null,"messageType":)" + std::to_string(type) + "}";
    const Expectation::Kind expected = type == 1 || type == 3 ? Expectation::Kind::Error
                                       : type == 2            ? Expectation::Kind::SessionAcknowledgement
                                                              : Expectation::Kind::None;
    EXPECT_EQ(BuildRequest(ParseArguments({"send", text})).expectation.kind, expected);
  }
  EXPECT_TRUE(BuildRequest(ParseArguments({"scan"})).expectation.followsProgress);
  EXPECT_TRUE(BuildRequest(ParseArguments({"wake", "P"})).expectation.followsProgramStatus);
  EXPECT_FALSE(BuildRequest(ParseArguments({"revert-all"})).expectation.followsProgramStatus);
}

}  // namespace
