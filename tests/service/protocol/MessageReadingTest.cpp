#include "service/protocol/Message.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace Velmora {
namespace {

Message ReadEnvelope(const std::string& text) { return Json::parse(text).get<Message>(); }
CommandMessage ReadCommand(const std::string& text) { return Json::parse(text).get<CommandMessage>(); }
ProgramDeactivatorSDK::ProgramDeactivatorSettings ReadSettings(const std::string& text) {
  return Json::parse(text).get<ProgramDeactivatorSDK::ProgramDeactivatorSettings>();
}

enum class Reader { Envelope, Command, Settings };

struct FailureCase {
  const char* name;
  Reader reader;
  const char* text;
  const char* expectedWhat;
};

void Read(Reader reader, const std::string& text) {
  switch (reader) {
    case Reader::Envelope: ReadEnvelope(text); break;
    case Reader::Command: ReadCommand(text); break;
    case Reader::Settings: ReadSettings(text); break;
  }
}

// Clients rely on the library's own identifiers and texts: the service logs them as they are.
TEST(MessageReading, EveryFailureCarriesTheLibraryIdentifierAndText) {
  const FailureCase cases[] = {
      {"envelope is an array", Reader::Envelope, R"([1,2])",
       "[json.exception.type_error.304] cannot use at() with array"},
      {"envelope is a string", Reader::Envelope, R"("x")",
       "[json.exception.type_error.304] cannot use at() with string"},
      {"envelope is null", Reader::Envelope, "null", "[json.exception.type_error.304] cannot use at() with null"},
      {"command payload is a number", Reader::Command, "7",
       "[json.exception.type_error.304] cannot use at() with number"},
      {"settings payload is a boolean", Reader::Settings, "true",
       "[json.exception.type_error.304] cannot use at() with boolean"},
      {"messageType missing", Reader::Envelope, R"({"details":1})",
       "[json.exception.out_of_range.403] key 'messageType' not found"},
      {"details missing", Reader::Envelope, R"({"messageType":2})",
       "[json.exception.out_of_range.403] key 'details' not found"},
      {"command missing", Reader::Command, R"({"programID":"","ignore":false})",
       "[json.exception.out_of_range.403] key 'command' not found"},
      {"programID missing", Reader::Command, R"({"command":1,"ignore":false})",
       "[json.exception.out_of_range.403] key 'programID' not found"},
      {"ignore missing", Reader::Command, R"({"command":1,"programID":""})",
       "[json.exception.out_of_range.403] key 'ignore' not found"},
      {"debugLogging missing", Reader::Settings, R"({"internalReporting":true})",
       "[json.exception.out_of_range.403] key 'debugLogging' not found"},
      {"internalReporting missing", Reader::Settings, R"({"debugLogging":true})",
       "[json.exception.out_of_range.403] key 'internalReporting' not found"},
      {"messageType boolean", Reader::Envelope, R"({"messageType":true,"details":0})",
       "[json.exception.type_error.302] type must be number, but is boolean"},
      {"messageType string", Reader::Envelope, R"({"messageType":"1","details":0})",
       "[json.exception.type_error.302] type must be number, but is string"},
      {"messageType null", Reader::Envelope, R"({"messageType":null,"details":0})",
       "[json.exception.type_error.302] type must be number, but is null"},
      {"command object", Reader::Command, R"({"command":{},"programID":"","ignore":false})",
       "[json.exception.type_error.302] type must be number, but is object"},
      {"command boolean", Reader::Command, R"({"command":false,"programID":"","ignore":false})",
       "[json.exception.type_error.302] type must be number, but is boolean"},
      {"programID number", Reader::Command, R"({"command":1,"programID":5,"ignore":false})",
       "[json.exception.type_error.302] type must be string, but is number"},
      {"programID array", Reader::Command, R"({"command":1,"programID":[],"ignore":false})",
       "[json.exception.type_error.302] type must be string, but is array"},
      {"ignore number", Reader::Command, R"({"command":1,"programID":"","ignore":0})",
       "[json.exception.type_error.302] type must be boolean, but is number"},
      {"ignore string", Reader::Command, R"({"command":1,"programID":"","ignore":"true"})",
       "[json.exception.type_error.302] type must be boolean, but is string"},
      {"debugLogging number", Reader::Settings, R"({"debugLogging":1,"internalReporting":false})",
       "[json.exception.type_error.302] type must be boolean, but is number"},
      {"internalReporting null", Reader::Settings, R"({"debugLogging":true,"internalReporting":null})",
       "[json.exception.type_error.302] type must be boolean, but is null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      Read(c.reader, c.text);
      ADD_FAILURE() << "read without error";
    } catch (const nlohmann::json::exception& error) {
      EXPECT_STREQ(error.what(), c.expectedWhat);
    }
  }
}

TEST(MessageReading, FailureKindsAreTheLibraryExceptionTypes) {
  EXPECT_THROW(ReadEnvelope(R"({"details":0})"), nlohmann::json::out_of_range);
  EXPECT_THROW(ReadEnvelope(R"({"messageType":false,"details":0})"), nlohmann::json::type_error);
  EXPECT_THROW(ReadCommand("[]"), nlohmann::json::type_error);
}

struct NumberCase {
  const char* json;
  std::int32_t expected;
};

TEST(MessageReading, NumbersKeepTheirLow32BitsAndFloatsTruncate) {
  const NumberCase cases[] = {
      {"1", 1},
      {"0", 0},
      {"-1", -1},
      {"2147483647", 2147483647},
      {"2147483648", std::numeric_limits<std::int32_t>::min()},
      {"4294967295", -1},
      {"4294967297", 1},
      {"18446744073709551615", -1},
      {"-2147483649", 2147483647},
      {"-9223372036854775808", 0},
      {"1.9", 1},
      {"-1.9", -1},
      {"0.5", 0},
      {"-0.0", 0},
      {"12e0", 12},
      {"4294967297.5", 1},
      // Far outside 32 bits and beyond what a double holds exactly: still a defined value.
      {"1e300", 0},
      {"-1e300", 0},
      {"1.8446744073709552e19", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(ReadInt32(Json::parse(c.json)), c.expected);
    const Message message = ReadEnvelope(std::string(R"({"details":null,"messageType":)") + c.json + "}");
    EXPECT_EQ(message.messageType, FindMessageType(c.expected));
    const CommandMessage command =
        ReadCommand(std::string(R"({"programID":"","ignore":false,"command":)") + c.json + "}");
    EXPECT_EQ(command.command, FindCommand(c.expected));
  }
}

TEST(MessageReading, NonFiniteNumbersBuiltInCodeReadAsZero) {
  // The parser refuses them, but a document built in code can hold them; a conversion of
  // either to an integer would be undefined.
  for (double number : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                        std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_EQ(ReadInt32(Json(number)), 0) << number;
  }
}

TEST(MessageReading, EnvelopeKeepsDetailsWholeAndIgnoresExtraMembers) {
  const Message message = ReadEnvelope(
      R"({"extra":[1,2],"messageType":1,"details":{"command":7,"ignore":false,"programID":"","more":{"x":1}}})");
  EXPECT_EQ(message.messageType, MessageType::Command);
  EXPECT_EQ(message.details, Json::parse(R"({"command":7,"ignore":false,"programID":"","more":{"x":1}})"));

  const CommandMessage command = message.details.get<CommandMessage>();
  EXPECT_EQ(command.command, CommandType::GetStatus);
  EXPECT_EQ(command.programID, "");
  EXPECT_FALSE(command.ignore);
}

TEST(MessageReading, AnyDetailsAndAnyKindAreReadWithoutError) {
  const Message sessionChange = ReadEnvelope(R"({"messageType":2,"details":null})");
  EXPECT_EQ(sessionChange.messageType, MessageType::SessionChange);
  EXPECT_TRUE(sessionChange.details.is_null());

  const Message unknownKind = ReadEnvelope(R"({"messageType":99,"details":"anything"})");
  EXPECT_EQ(unknownKind.messageType, std::nullopt);
  EXPECT_EQ(unknownKind.details, "anything");
}

TEST(MessageReading, CommandFieldsAreReadAsGiven) {
  const CommandMessage command =
      ReadCommand(R"({"command":8,"programID":"prog-\u00e9\ud83d\ude00","ignore":true,"unused":0})");
  EXPECT_EQ(command.command, CommandType::SetIgnore);
  EXPECT_EQ(command.programID, "prog-\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_TRUE(command.ignore);
}

TEST(MessageReading, SettingsReadBothFlags) {
  const struct {
    const char* text;
    bool debugLogging;
    bool internalReporting;
  } cases[] = {
      {R"({"debugLogging":true,"internalReporting":false})", true, false},
      {R"({"internalReporting":true,"debugLogging":false,"x":1})", false, true},
  };
  for (const auto& c : cases) {
    const auto settings = ReadSettings(c.text);
    EXPECT_EQ(settings.debugLogging, c.debugLogging) << c.text;
    EXPECT_EQ(settings.internalReporting, c.internalReporting) << c.text;
  }
}

}  // namespace
}  // namespace Velmora
