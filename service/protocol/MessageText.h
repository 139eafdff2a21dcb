#pragma once

// Turning the text of one pipe message into a JSON document. Everything that works on a
// document afterwards (reading it into records, copying, comparing, writing it out) recurses
// once per level of nesting, and the text comes from a stranger: so nesting is bounded here,
// while parsing, before a deep tree is ever built.

#include "service/protocol/Message.h"

#include <string_view>

namespace Velmora {

// A client's messages need two levels and the deepest the service sends (a program status
// with the full program information) seven; the rest is room for clients that wrap or
// extend them. The service and sorvane-cli both read with this limit.
inline constexpr int kMaxMessageDepth = 64;

// Strict: one complete document, no trailing text, no comments. A malformed text, or one
// that opens more than kMaxMessageDepth nested arrays or objects, raises the JSON library's
// parse_error.
Json ParseMessageText(std::string_view text);

// The same rules; a rejected text yields a discarded value instead of an exception.
Json TryParseMessageText(std::string_view text);

}  // namespace Velmora
