#include "service/protocol/Message.h"
#include "tests/support/ReplyDocuments.h"

#include <gtest/gtest.h>

#include <string>

namespace Velmora {
namespace {

TEST(BuildMessage, WritesTheWireTextsByteForByte) {
  const struct {
    const char* name;
    MessageType type;
    Json details;
    const char* expected;
  } cases[] = {
      {"acknowledgement of Stop Scan", MessageType::Acknowledgement, CommandRecord(CommandType::StopScan, "Empty"),
       R"({"details":{"command":2,"ignore":false,"programID":"Empty"},"messageType":4})"},
      {"acknowledgement of a session change", MessageType::Acknowledgement, kSessionChangeAcknowledgement, R"({"details":2,"messageType":4})"},
      {"error reply", MessageType::Error, "Empty", R"({"details":"Empty","messageType":13})"},
      {"progress", MessageType::Progress, ProgressMessage{1, 40, "Scanning registry"},
       R"({"details":{"description":"Scanning registry","progress":40,"state":1},"messageType":5})"},
      {"negative state and largest percentage", MessageType::Progress, ProgressMessage{-3, 4294967295U, ""},
       R"({"details":{"description":"","progress":4294967295,"state":-3},"messageType":5})"},
      {"current state", MessageType::CurrentState, PendingCommand::SessionChange().Number(), R"({"details":13,"messageType":12})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BuildMessage(c.type, c.details), c.expected) << c.name;
  }
}

TEST(BuildMessage, SortsKeysAtEveryLevelByTheirBytes) {
  const Json details = Json::parse(
      R"({"z":{"b":1,"a":{"y":2,"x":3}},"\u00e9":0,"B":[{"k":1,"j":2}],"a":null,"A":true})");
  // Upper case before lower case, and a non-ASCII key (first byte 0xC3) after every ASCII one.
  EXPECT_EQ(BuildMessage(MessageType::FullProgramDetails, details),
            "{\"details\":{\"A\":true,\"B\":[{\"j\":2,\"k\":1}],\"a\":null,\"z\":{\"a\":{\"x\":3,\"y\":2},\"b\":1},"
            "\"\xC3\xA9\":0},\"messageType\":11}");
}

TEST(BuildMessage, ProgramStatusHasExactlyItsMembersInKeyOrder) {
  ProgramStatusDocument status;
  status.state = 1;
  status.subState = 2;
  status.programID = "{A1}";
  status.fullProgramInfo = Json::parse(R"({"status":{"state":2},"programList":[]})");
  EXPECT_EQ(BuildMessage(MessageType::ProgramStatus, status),
            R"({"details":{"fullProgramInfo":{"programList":[],"status":{"state":2}},)"
            R"("programStatus":{"programID":"{A1}","state":1,"subState":2}},"messageType":9})");
}

TEST(BuildMessage, EscapesOnlyWhatJsonRequiresAndKeepsUtf8AsBytes) {
  const std::string text = std::string("q\"b\\n\n\t\x01 \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80/");
  EXPECT_EQ(BuildMessage(MessageType::Error, text),
            "{\"details\":\"q\\\"b\\\\n\\n\\t\\u0001 \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80/\",\"messageType\":13}");
}

TEST(BuildMessage, ReplacesInvalidUtf8InsteadOfFailing) {
  const struct {
    const char* name;
    std::string value;
    std::string expectedDetails;
  } cases[] = {
      {"stray continuation byte", "a\x80z", "\"a\xEF\xBF\xBDz\""},
      {"lone low surrogate from the wide conversion", "x\xED\xB0\x80", "\"x\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"sequence cut off at the end", "x\xF0", "\"x\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json details = Json::object();
    details["programStatus"] = c.value;
    EXPECT_EQ(BuildMessage(MessageType::ProgramStatus, details),
              "{\"details\":{\"programStatus\":" + c.expectedDetails + "},\"messageType\":9}");
  }
  Json keyed = Json::object();
  keyed["k\xFF"] = 1;
  EXPECT_EQ(BuildMessage(MessageType::Status, keyed), "{\"details\":{\"k\xEF\xBF\xBD\":1},\"messageType\":8}");
}

TEST(BuildMessage, WrittenMessagesReadBackAsTheSameEnvelope) {
  const std::string text = BuildMessage(MessageType::Acknowledgement, CommandRecord(CommandType::RevertAll, "Empty"));
  const Message message = Json::parse(text).get<Message>();
  EXPECT_EQ(message.messageType, MessageType::Acknowledgement);
  const CommandMessage command = message.details.get<CommandMessage>();
  EXPECT_EQ(command.command, CommandType::RevertAll);
  EXPECT_EQ(command.programID, "Empty");
  EXPECT_FALSE(command.ignore);
}

}  // namespace
}  // namespace Velmora
