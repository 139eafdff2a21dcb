#pragma once

// The message protocol of the pipe: every message is one JSON document, an envelope
// {"details": ..., "messageType": n}. Incoming payloads are read into the records below;
// every outgoing message is made by BuildMessage.

#include "engine/ProgramDeactivatorSDK.h"
#include "service/protocol/ProtocolTables.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Velmora {

using Json = nlohmann::json;

// Display text of a command number: the command's own, "Unknown Command" for any number
// that is no command.
std::string_view CommandTypeText(std::int32_t command);

struct Message {
  // Empty for a number that names no message type: such a message is read and then ignored.
  std::optional<MessageType> messageType;
  Json details;
};

struct CommandMessage {
  // Empty for a number that names no command: it is logged as "Unknown Command" and ignored.
  std::optional<CommandType> command;
  std::string programID;  // UTF-8
  bool ignore = false;
};

struct ProgressMessage {
  std::int32_t state = 0;
  std::uint32_t progress = 0;
  std::string description;  // UTF-8
};

// The event's own members; the full program information beside them is written straight
// from the engine's records.
struct ProgramStatusMessage {
  std::int32_t state = 0;
  std::int32_t subState = 0;
  std::string programID;  // UTF-8
};

// Reading. Each key is looked up with an access that fails on a missing key or on a
// payload that is not an object, and fields are stored in reading order: a failure raises
// the JSON library's own exception and may leave the record partly filled, so callers
// drop the record when reading fails.
void from_json(const Json& json, Message& message);
void from_json(const Json& json, CommandMessage& command);

// A JSON number as a 32-bit value: integers keep their low 32 bits; floating-point numbers
// are truncated toward zero and then reduced the same way (so 4294967297 and 4294967297.5
// both read as 1); infinities and NaN read as 0. Anything else, booleans included, raises
// type_error 302.
std::int32_t ReadInt32(const Json& value);

// Writing.
Json CommandRecord(CommandType command, const std::string& programID);
void to_json(Json& json, const ProgressMessage& progress);

// The serialised envelope: compact, object members in byte order of their keys, non-ASCII
// characters as their UTF-8 bytes, invalid UTF-8 replaced by U+FFFD. The details are taken
// by value so that a caller handing over a finished document does not pay for a copy.
std::string BuildMessage(MessageType type, Json details);

// The writer BuildMessage uses, for any document.
std::string WriteCompact(const Json& document);

}  // namespace Velmora

namespace ProgramDeactivatorSDK {
void from_json(const Velmora::Json& json, ProgramDeactivatorSettings& settings);
}
