#include "service/commands/PipeMessageHandling.h"
#include "service/protocol/MessageText.h"
#include "tests/support/RecordingLogger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using Sorvane::ServiceHost::HandlePipeMessage;
using Sorvane::Testing::ScopedServiceLogger;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* kErrorReply = R"({"details":"Empty","messageType":13})";

class PipeMessageHandlingTest : public ::testing::Test {
 protected:
  void Handle(const std::string& text) {
    HandlePipeMessage(
        text,
        [this](const Velmora::Message& message) {
          handled.push_back(message);
          if (handlerFailure) handlerFailure();
        },
        [this](const Velmora::CommandMessage& command) {
          commands.push_back(command);
          if (handlerFailure) handlerFailure();
        },
        [this](std::string reply) { sent.push_back(std::move(reply)); });
  }

  std::vector<std::string> LoggedMessages() {
    std::vector<std::string> messages;
    for (const auto& line : log->Lines()) {
      EXPECT_EQ(line.category, "Sorvane Service");
      EXPECT_EQ(line.level, Tessik::v0_2::LogLevel::Error);
      messages.push_back(line.message);
    }
    return messages;
  }

  ScopedServiceLogger log;
  std::vector<Velmora::Message> handled;
  std::vector<Velmora::CommandMessage> commands;
  std::vector<std::string> sent;
  std::function<void()> handlerFailure;
};

TEST_F(PipeMessageHandlingTest, AWellFormedEnvelopeIsHandedOnAndNotAnswered) {
  Handle(R"({"details":{"command":7,"ignore":false,"programID":""},"messageType":1,"extra":[1]})");
  ASSERT_EQ(handled.size(), 1u);
  EXPECT_EQ(handled[0].messageType, Velmora::MessageType::Command);
  EXPECT_EQ(handled[0].details["command"], 7);
  EXPECT_THAT(sent, IsEmpty());
  EXPECT_THAT(LoggedMessages(), IsEmpty());
}

// A command in the plain form reaches the command handler with exactly the record the JSON
// library reads from it; a text a little off that form is the library's to read, or to refuse.
TEST_F(PipeMessageHandlingTest, APlainCommandIsReadAsTheLibraryReadsItAndAnythingElseIsLeftToTheLibrary) {
  const std::string plain[] = {
      R"({"details":{"command":12,"ignore":false,"programID":""},"messageType":1})",
      R"({"messageType":1,"details":{"programID":"a b/c{}:,","ignore":true,"command":4}})",
      " \t\r\n{ \"details\" : { \"command\" : -0 , \"ignore\" : true , \"programID\" : \"x\" } , \"messageType\" : 1 } \n",
      R"({"details":{"command":999999999,"ignore":false,"programID":"~"},"messageType":1})",
      R"({"details":{"command":-999999999,"ignore":false,"programID":"p"},"messageType":1})",
  };
  for (const std::string& text : plain) {
    SCOPED_TRACE(text);
    commands.clear();
    Handle(text);
    const Velmora::CommandMessage expected =
        Velmora::ParseMessageText(text).at("details").get<Velmora::CommandMessage>();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].command, expected.command);
    EXPECT_EQ(commands[0].programID, expected.programID);
    EXPECT_EQ(commands[0].ignore, expected.ignore);
  }
  EXPECT_THAT(handled, IsEmpty());
  EXPECT_THAT(sent, IsEmpty());

  // Read by the library: handed on as a message, or refused with its own error.
  const std::string offTheForm[] = {
      R"({"details":{"command":1,"ignore":false,"programID":"","more":1},"messageType":1})",
      R"({"details":{"command":1,"ignore":false,"programID":"\u0041"},"messageType":1})",
      "{\"details\":{\"command\":1,\"ignore\":false,\"programID\":\"\xC3\xA9\"},\"messageType\":1}",
      R"({"details":{"command":1.0,"ignore":false,"programID":""},"messageType":1})",
      R"({"details":{"command":1e0,"ignore":false,"programID":""},"messageType":1})",
      R"({"details":{"command":4294967297,"ignore":false,"programID":""},"messageType":1})",
      R"({"details":{"command":01,"ignore":false,"programID":""},"messageType":1})",
      R"({"details":{"command":1,"command":2,"ignore":false,"programID":""},"messageType":1})",
      R"({"details":{"command":1,"ignore":0,"programID":""},"messageType":1})",
      R"({"details":{"command":1,"ignore":false,"programID":""},"messageType":1} x)",
      R"({"details":{"command":1,"ignore":false,"programID":""},"messageType":2})",
      R"({"details":{"command":1,"ignore":false},"messageType":1})",
      R"({"details":{"command":1,"ignore":false,"programID":""},"messageType":1,})",
  };
  for (const std::string& text : offTheForm) {
    SCOPED_TRACE(text);
    handled.clear();
    commands.clear();
    sent.clear();
    Handle(text);
    EXPECT_THAT(commands, IsEmpty());
    const Velmora::Json read = Velmora::TryParseMessageText(text);
    if (read.is_discarded()) {
      EXPECT_THAT(sent, ElementsAre(kErrorReply));
      EXPECT_THAT(handled, IsEmpty());
    } else {
      ASSERT_EQ(handled.size(), 1u);
      EXPECT_EQ(handled[0].details, read.at("details"));
    }
  }
}

// Text the JSON library rejects, on parsing or on reading the envelope: the library's
// identifier and text go to the log, the error envelope to the clients, nothing further.
TEST_F(PipeMessageHandlingTest, RejectedTextIsLoggedWithTheLibraryErrorAndAnsweredWithTheErrorEnvelope) {
  struct Case {
    std::string text;
    int id;
    const char* explanation;
  };
  const Case cases[] = {
      {"not json", 101, "[json.exception.parse_error.101]"},
      {"", 101, "[json.exception.parse_error.101]"},
      {R"({"details":null,"messageType":2} trailing)", 101, "[json.exception.parse_error.101]"},
      {R"({"details":null,"messageType":2}{})", 101, "[json.exception.parse_error.101]"},
      {R"(/* note */ {"details":null,"messageType":2})", 101, "[json.exception.parse_error.101]"},
      {R"({"details":null})", 403, "[json.exception.out_of_range.403] key 'messageType' not found"},
      {R"({"messageType":2})", 403, "[json.exception.out_of_range.403] key 'details' not found"},
      {R"([1,2])", 304, "[json.exception.type_error.304] cannot use at() with array"},
      {R"({"details":null,"messageType":"1"})", 302,
       "[json.exception.type_error.302] type must be number, but is string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ScopedServiceLogger caseLog;
    sent.clear();
    Handle(c.text);
    EXPECT_THAT(sent, ElementsAre(kErrorReply));
    const auto lines = caseLog->Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, Tessik::v0_2::LogLevel::Error);
    const std::string prefix = "Error occurred when build JSON message, " + std::to_string(c.id) + " - " + c.explanation;
    EXPECT_EQ(lines[0].message.rfind(prefix, 0), 0u) << lines[0].message;
  }
  EXPECT_THAT(handled, IsEmpty());
}

TEST_F(PipeMessageHandlingTest, AJsonFailureInsideTheHandlingIsReportedAsAJsonError) {
  handlerFailure = [] { Velmora::Json::object().at("ignore"); };
  Handle(R"({"details":{},"messageType":1})");
  EXPECT_THAT(sent, ElementsAre(kErrorReply));
  EXPECT_THAT(LoggedMessages(),
              ElementsAre("Error occurred when build JSON message, 403 - [json.exception.out_of_range.403] key "
                          "'ignore' not found"));
}

TEST_F(PipeMessageHandlingTest, AnyOtherFailureIsLoggedWithTheReceivedText) {
  const std::string text = R"({"details":{"command":3,"ignore":false,"programID":"x"},"messageType":1})";
  const std::vector<std::function<void()>> failures = {
      [] { throw std::range_error("bad conversion"); },
      [] { throw 42; },  // an engine may throw anything
  };
  for (const auto& failure : failures) {
    ScopedServiceLogger caseLog;
    sent.clear();
    handlerFailure = failure;
    Handle(text);
    EXPECT_THAT(sent, ElementsAre(kErrorReply));
    const auto lines = caseLog->Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, "Error occurred when processing message from Client: " + text);
  }
}

// A message nested past the limit is bad JSON like any other, and the next one is read as
// ever; a message just within the limit is handed on whole.
TEST_F(PipeMessageHandlingTest, NestingPastTheLimitIsRefusedLikeBadJsonAndTheNextMessageIsHandled) {
  const std::string deep =
      R"({"details":)" + std::string(100'000, '[') + std::string(100'000, ']') + R"(,"messageType":7})";
  Handle(deep);
  EXPECT_THAT(sent, ElementsAre(kErrorReply));
  EXPECT_THAT(LoggedMessages(),
              ElementsAre("Error occurred when build JSON message, 101 - [json.exception.parse_error.101] parse error: "
                          "syntax error while parsing value - nesting deeper than 64 levels"));
  EXPECT_THAT(handled, IsEmpty());

  // The envelope is the first level; its details may hold the other 63.
  const std::string deepest = R"({"details":)" + std::string(63, '[') + std::string(63, ']') + R"(,"messageType":7})";
  Handle(deepest);
  ASSERT_EQ(handled.size(), 1u);
  EXPECT_EQ(handled[0].details.dump(), std::string(63, '[') + std::string(63, ']'));
  EXPECT_EQ(sent.size(), 1u);
}

// A client's text reaches the log cut to a fixed length, with its full size.
TEST_F(PipeMessageHandlingTest, ClientTextInTheLogIsCutAndCarriesItsSize) {
  const std::string unterminated = "\"" + std::string(50'000, 'a');
  Handle(unterminated);
  const std::string longMessage =
      R"({"details":{"command":3,"ignore":false,"programID":")" + std::string(50'000, 'x') + R"("},"messageType":1})";
  handlerFailure = [] { throw std::range_error("bad conversion"); };
  Handle(longMessage);

  const auto messages = LoggedMessages();
  ASSERT_EQ(messages.size(), 2u);
  const std::string parsePrefix = "Error occurred when build JSON message, 101 - [json.exception.parse_error.101]";
  EXPECT_EQ(messages[0].rfind(parsePrefix, 0), 0u) << messages[0].substr(0, 200);
  EXPECT_LT(messages[0].size(), 1200u);
  EXPECT_NE(messages[0].find("aaaa... ("), std::string::npos) << messages[0];
  EXPECT_EQ(messages[1], "Error occurred when processing message from Client: " + longMessage.substr(0, 1024) + "... (" +
                             std::to_string(longMessage.size()) + " bytes)");
  EXPECT_THAT(sent, ElementsAre(kErrorReply, kErrorReply));
}

TEST_F(PipeMessageHandlingTest, ASinkThatFailsDoesNotLetTheFailureOut) {
  EXPECT_NO_THROW(HandlePipeMessage(
      "{", [](const Velmora::Message&) {}, [](const Velmora::CommandMessage&) {},
      [](std::string) { throw std::runtime_error("gone"); }));
}

}  // namespace
