#pragma once

// Almost every message a client sends is a command in the plainest form the desktop client
// writes. Reading one through the JSON library builds two documents and copies one, which
// cost most of what the service spends on a request; the plain form is read here straight
// from the text instead. Anything else, however slightly different, is left to the JSON
// library, and so is every error and its wording.

#include "service/protocol/Message.h"

#include <optional>
#include <string_view>

namespace Velmora {

// The command of a text that is
//   {"details":{"command":C,"ignore":B,"programID":"P"},"messageType":M}
// with its members in any order, each once and no others, white space allowed where JSON
// allows it, where M names the command message type, C and M are integers of at most nine
// digits, B is true or false and P holds printable ASCII only, without escapes. For such a
// text the record is exactly what the JSON library reads from it. Empty for any other text.
std::optional<CommandMessage> ReadPlainCommandRequest(std::string_view text);

}  // namespace Velmora
