#pragma once

// The messages the tests send and expect, named through the protocol's enumerations. The
// expected texts are written out here rather than made by the service's own writer, so that
// a fault in that writer shows as a difference instead of being shared by both sides.

#include "service/protocol/ProtocolTables.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

namespace Sorvane::Testing {

// A command envelope as a client writes it. The number form is for numbers that name no
// command, which the service must take for "Unknown Command".
inline nlohmann::json CommandEnvelopeWithNumber(std::int32_t number, const std::string& programId = "",
                                                bool ignore = false) {
  return {{"messageType", static_cast<std::int32_t>(Velmora::MessageType::Command)},
          {"details", {{"command", number}, {"programID", programId}, {"ignore", ignore}}}};
}

inline nlohmann::json CommandEnvelope(Velmora::CommandType command, const std::string& programId = "",
                                      bool ignore = false) {
  return CommandEnvelopeWithNumber(static_cast<std::int32_t>(command), programId, ignore);
}

// The same, as the text a client writes (without its zero byte).
inline std::string CommandText(Velmora::CommandType command, const std::string& programId = "", bool ignore = false) {
  return CommandEnvelope(command, programId, ignore).dump();
}

inline std::string CommandTextWithNumber(std::int32_t number, const std::string& programId = "", bool ignore = false) {
  return CommandEnvelopeWithNumber(number, programId, ignore).dump();
}

// The service's answer to whatever it cannot read, byte for byte.
inline constexpr const char* kErrorReply = R"({"details":"Empty","messageType":13})";

// The acknowledgement of a finished command, byte for byte as it comes off the pipe.
inline std::string Acknowledgement(Velmora::CommandType command) {
  return R"({"details":{"command":)" + std::to_string(static_cast<std::int32_t>(command)) +
         R"(,"ignore":false,"programID":"Empty"},"messageType":4})";
}

// The reply to "Get Current State", byte for byte.
inline std::string CurrentStateReply(Velmora::PendingCommand pending) {
  return R"({"details":)" + std::to_string(pending.Number()) + R"(,"messageType":12})";
}

}  // namespace Sorvane::Testing

// Failure messages name the enumerators instead of printing bare numbers.
namespace Velmora {

inline void PrintTo(MessageType type, std::ostream* out) { *out << Describe(type).name; }

inline void PrintTo(CommandType command, std::ostream* out) { *out << Describe(command).text; }

inline void PrintTo(PendingCommand pending, std::ostream* out) {
  if (pending == PendingCommand::None()) {
    *out << "nothing pending";
  } else if (pending == PendingCommand::SessionChange()) {
    *out << "session change";
  } else {
    *out << "pending " << pending.Number();
  }
}

}  // namespace Velmora
