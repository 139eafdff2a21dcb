#pragma once

// What the service does with one message text from a client: parse it strictly, read the
// envelope and hand it on; a command in its plain form goes to its own handler, read without
// a document. Whatever goes wrong on the way, malformed text, a payload the
// message model rejects or a failure inside the handling, is logged and answered to every
// client with the error envelope; nothing escapes to the pipe server.

#include "service/protocol/Message.h"
#include "service/commands/SendToClients.h"

#include <functional>
#include <string>
#include <string_view>

namespace Sorvane::ServiceHost {

using MessageHandler = std::function<void(const Velmora::Message&)>;
using CommandHandler = std::function<void(const Velmora::CommandMessage&)>;

// {"details":"Empty","messageType":13}
std::string ErrorReply();

// `handleCommand` gets what `handleMessage` would have read from the command message's details.
void HandlePipeMessage(std::string_view text, const MessageHandler& handleMessage,
                       const CommandHandler& handleCommand, const SendToClients& sendToClients) noexcept;

}  // namespace Sorvane::ServiceHost
