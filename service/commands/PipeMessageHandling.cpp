#include "service/commands/PipeMessageHandling.h"

#include "logging/LogCall.h"
#include "logging/LogText.h"
#include "service/protocol/MessageText.h"
#include "service/protocol/PlainCommandRequest.h"

#include <exception>

namespace Sorvane::ServiceHost {
namespace {

void SendErrorReply(const SendToClients& sendToClients) noexcept {
  try {
    sendToClients(ErrorReply());
  } catch (...) {
    // Nothing is left to tell the client with; the next message starts afresh.
  }
}

}  // namespace

std::string ErrorReply() {
  return Velmora::BuildMessage(Velmora::MessageType::Error, Velmora::Json("Empty"));
}

void HandlePipeMessage(std::string_view text, const MessageHandler& handleMessage,
                       const CommandHandler& handleCommand, const SendToClients& sendToClients) noexcept {
  try {
    if (const std::optional<Velmora::CommandMessage> command = Velmora::ReadPlainCommandRequest(text)) {
      handleCommand(*command);
      return;
    }
    const Velmora::Json document = Velmora::ParseMessageText(text);
    const Velmora::Message message = document.get<Velmora::Message>();
    handleMessage(message);
    return;
  } catch (const Velmora::Json::exception& error) {
    try {
      // "when build" is the line's own wording, which readers of the log match: kept as it is.
      SERVICE_LOG(Error, "Error occurred when build JSON message, {} - {}", error.id,
                  Sorvane::LoggedText(error.what()));
    } catch (...) {
    }
  } catch (...) {
    try {
      SERVICE_LOG(Error, "Error occurred when processing message from Client: {}",
                  Sorvane::LoggedText(text));
    } catch (...) {
    }
  }
  SendErrorReply(sendToClients);
}

}  // namespace Sorvane::ServiceHost
