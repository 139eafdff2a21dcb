#include "tools/cli/ReplyMatcher.h"

#include "service/protocol/Message.h"

#include <optional>

namespace Sorvane::Cli {
namespace {

using Velmora::MessageType;

// A float is refused too: 5 is returned, while 5.0 gives nullopt just as an absent key does.
std::optional<std::int64_t> IntegerMember(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto found = object.find(key);
  if (found == object.end() || !found->is_number_integer()) return std::nullopt;
  return found->get<std::int64_t>();
}

bool IsKind(std::int64_t type, MessageType kind) { return type == static_cast<std::int64_t>(kind); }

bool IsKind(std::int64_t type, const std::optional<MessageType>& kind) { return kind && IsKind(type, *kind); }

// Two absent values do not match: without both a number and an expected command the result is
// false.
bool NamesCommand(const std::optional<std::int64_t>& number, const std::optional<Velmora::CommandType>& command) {
  return number && command && *number == static_cast<std::int64_t>(*command);
}

}  // namespace

Verdict Classify(const Expectation& expectation, const nlohmann::json& message) {
  const auto type = IntegerMember(message, "messageType");
  if (!type || !message.contains("details") || expectation.kind == Expectation::Kind::None) {
    return Verdict::Foreign;
  }
  const nlohmann::json& details = message.at("details");

  // The error message names no request; while we wait, it can only be taken as ours.
  if (IsKind(*type, MessageType::Error)) return Verdict::ServiceError;
  // Tested before the switch, so a followed event is not reported as Answer even if its type
  // equals the expected reply's.
  if (expectation.followsProgress && IsKind(*type, MessageType::Progress)) return Verdict::Progress;
  if (expectation.followsProgramStatus && IsKind(*type, MessageType::ProgramStatus)) {
    return Verdict::ProgramStatus;
  }

  switch (expectation.kind) {
    case Expectation::Kind::Reply:
      return IsKind(*type, expectation.messageType) ? Verdict::Answer : Verdict::Foreign;
    case Expectation::Kind::Acknowledgement:
      return IsKind(*type, MessageType::Acknowledgement) &&
                     NamesCommand(IntegerMember(details, "command"), expectation.command)
                 ? Verdict::Answer
                 : Verdict::Foreign;
    case Expectation::Kind::SessionAcknowledgement:
      // Here `details` is itself the number; testing its type first keeps `get` from throwing on
      // an object or a string.
      return IsKind(*type, MessageType::Acknowledgement) && details.is_number_integer() &&
                     details.get<std::int64_t>() == Velmora::kSessionChangeAcknowledgement
                 ? Verdict::Answer
                 : Verdict::Foreign;
    case Expectation::Kind::None:
    // The awaited error has already returned ServiceError above, so whatever gets here is
    // something else.
    case Expectation::Kind::Error:
      return Verdict::Foreign;
  }
  return Verdict::Foreign;
}

}  // namespace Sorvane::Cli
