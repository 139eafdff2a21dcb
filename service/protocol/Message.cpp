#include "service/protocol/Message.h"

#include <charconv>
#include <cmath>

namespace Velmora {
namespace {

[[noreturn]] void FailType(const Json& value, const char* expected) {
  throw Json::type_error::create(302, std::string("type must be ") + expected + ", but is " + value.type_name(),
                                 &value);
}

const std::string& ReadString(const Json& value) {
  if (!value.is_string()) {
    FailType(value, "string");
  }
  return value.get_ref<const std::string&>();
}

bool ReadBool(const Json& value) {
  if (!value.is_boolean()) {
    FailType(value, "boolean");
  }
  return value.get<bool>();
}

}  // namespace

std::string_view CommandTypeText(std::int32_t command) {
  const std::optional<CommandType> known = FindCommand(command);
  return known ? Describe(*known).text : kUnknownCommandText;
}

std::int32_t ReadInt32(const Json& value) {
  switch (value.type()) {
    case Json::value_t::number_unsigned:
      return static_cast<std::int32_t>(static_cast<std::uint32_t>(value.get<std::uint64_t>()));
    case Json::value_t::number_integer:
      return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value.get<std::int64_t>())));
    case Json::value_t::number_float: {
      // Reduce modulo 2^32 in floating point (exact for doubles) before any conversion,
      // so that no value is out of range for the cast.
      const double number = value.get<double>();
      // Parsed text never holds these, but a value built in code can: converting them would
      // be undefined, so they read as 0.
      if (!std::isfinite(number)) {
        return 0;
      }
      double truncated = std::trunc(number);
      double reduced = std::fmod(truncated, 4294967296.0);
      if (reduced < 0) {
        reduced += 4294967296.0;
      }
      return static_cast<std::int32_t>(static_cast<std::uint32_t>(reduced));
    }
    case Json::value_t::null:
    case Json::value_t::object:
    case Json::value_t::array:
    case Json::value_t::string:
    case Json::value_t::boolean:
    case Json::value_t::binary:
    case Json::value_t::discarded:
      break;
  }
  FailType(value, "number");
}

void from_json(const Json& json, Message& message) {
  message.messageType = FindMessageType(ReadInt32(json.at("messageType")));
  message.details = json.at("details");
}

void from_json(const Json& json, CommandMessage& command) {
  command.command = FindCommand(ReadInt32(json.at("command")));
  command.programID = ReadString(json.at("programID"));
  command.ignore = ReadBool(json.at("ignore"));
}

Json CommandRecord(CommandType command, const std::string& programID) {
  Json record = Json::object();
  record["command"] = static_cast<std::int32_t>(command);
  record["programID"] = programID;
  record["ignore"] = false;
  return record;
}

void to_json(Json& json, const ProgressMessage& progress) {
  json = Json::object();
  json["state"] = progress.state;
  json["progress"] = progress.progress;
  json["description"] = progress.description;
}

std::string WriteCompact(const Json& document) {
  return document.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The envelope is written around the details, its two members in the byte order of their keys
// as a document keeps them, rather than built as a document of its own for every message.
std::string BuildMessage(MessageType type, Json details) {
  constexpr std::string_view kOpen = "{\"details\":";
  constexpr std::string_view kType = ",\"messageType\":";
  char number[24];
  std::string text;
  if (details.is_number_integer()) {
    // Most answers carry one number, which the document writer writes as to_chars does.
    const auto written = details.is_number_unsigned()
                             ? std::to_chars(number, number + sizeof number, details.get<std::uint64_t>())
                             : std::to_chars(number, number + sizeof number, details.get<std::int64_t>());
    text.reserve(kOpen.size() + kType.size() + 2 * sizeof number);
    text.append(kOpen).append(number, written.ptr);
  } else {
    text.append(kOpen).append(WriteCompact(details));
  }
  const auto written = std::to_chars(number, number + sizeof number, static_cast<std::int32_t>(type));
  text.append(kType).append(number, written.ptr).push_back('}');
  return text;
}

}  // namespace Velmora

namespace ProgramDeactivatorSDK {

void from_json(const Velmora::Json& json, ProgramDeactivatorSettings& settings) {
  settings.debugLogging = Velmora::ReadBool(json.at("debugLogging"));
  settings.internalReporting = Velmora::ReadBool(json.at("internalReporting"));
}

}  // namespace ProgramDeactivatorSDK
