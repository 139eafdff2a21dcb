// A client's message text as the service reads it: parse (with its nesting bound), envelope,
// then the command or the settings record. Only the JSON library's own exceptions may leave
// the reading; anything else (another exception, a crash, undefined behaviour, a stack
// overflow on deep nesting) is a fault. Whatever was read must also be writable again, and
// read back unchanged. A command that the service reads in its plain form, without the
// library, must be one that the library reads the same.

#include "service/protocol/Message.h"
#include "service/protocol/MessageText.h"
#include "service/protocol/PlainCommandRequest.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

void ReadAndWrite(std::string_view text, const std::optional<Velmora::CommandMessage>& plain) {
  using namespace Velmora;
  const Json document = ParseMessageText(text);
  const Message message = document.get<Message>();
  Check(!plain || message.messageType == MessageType::Command);
  // A number that names no kind is read as none, and only a number that does.
  Check(message.messageType == FindMessageType(ReadInt32(document.at("messageType"))));
  if (!message.messageType) return;
  if (message.messageType == MessageType::Command) {
    const CommandMessage command = message.details.get<CommandMessage>();
    Check(!plain || (plain->command == command.command && plain->programID == command.programID &&
                     plain->ignore == command.ignore));
    Check(command.command == FindCommand(ReadInt32(message.details.at("command"))));
    if (command.command) {
      const std::string acknowledgement =
          BuildMessage(MessageType::Acknowledgement, CommandRecord(*command.command, command.programID));
      const CommandMessage again = ParseMessageText(acknowledgement).at("details").get<CommandMessage>();
      Check(again.command == command.command && again.programID == command.programID && !again.ignore);
    }
  } else if (message.messageType == MessageType::Settings) {
    message.details.get<ProgramDeactivatorSDK::ProgramDeactivatorSettings>();
  }
  // The parser accepts only valid UTF-8, so writing changes nothing and reading it back
  // yields the same value.
  const std::string written = BuildMessage(*message.messageType, message.details);
  const Json reread = ParseMessageText(written);
  Check(reread.at("details") == message.details);
  Check(ReadInt32(reread.at("messageType")) == static_cast<std::int32_t>(*message.messageType));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<Velmora::CommandMessage> plain = Velmora::ReadPlainCommandRequest(text);
  try {
    ReadAndWrite(text, plain);
  } catch (const nlohmann::json::exception&) {
    // A rejected message: the service answers it with its error reply. The plain form is
    // never one.
    Check(!plain);
  }
  return 0;
}
