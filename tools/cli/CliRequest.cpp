#include "tools/cli/CliRequest.h"

#include "service/protocol/Message.h"
#include "service/protocol/MessageText.h"

namespace Sorvane::Cli {
namespace {

using Velmora::ClientMessageType;
using Velmora::CommandArguments;
using Velmora::CommandType;
using Velmora::Json;
using Velmora::MessageType;

Expectation ExpectationForCommand(CommandType command) {
  const Velmora::CommandDescription& description = Velmora::Describe(command);
  Expectation expectation;
  expectation.messageType = description.reply;
  if (description.reply == MessageType::Acknowledgement) {
    expectation.kind = Expectation::Kind::Acknowledgement;
    expectation.command = command;
  } else {
    expectation.kind = Expectation::Kind::Reply;
  }
  expectation.followsProgress = description.answered == Velmora::Answered::AfterScan;
  expectation.followsProgramStatus = description.answered == Velmora::Answered::AfterProgramStatus;
  return expectation;
}

// Only the commands that read them get the program ID and the flag; the others carry their
// keys with empty values, as the service requires.
std::string CommandText(CommandType command, const Invocation& invocation) {
  const CommandArguments arguments = Velmora::Describe(command).arguments;
  const std::string& programId = arguments == CommandArguments::None ? std::string() : invocation.programId;
  const bool ignore = arguments == CommandArguments::ProgramIdAndIgnore && invocation.ignore;
  const Json details{{"command", static_cast<std::int32_t>(command)}, {"ignore", ignore}, {"programID", programId}};
  return Velmora::BuildMessage(MessageType::Command, details);
}

}  // namespace

Expectation ExpectationFor(const std::string& messageText) {
  Expectation rejected;
  rejected.kind = Expectation::Kind::Error;
  rejected.messageType = MessageType::Error;
  try {
    const Velmora::Message message = Velmora::ParseMessageText(messageText).get<Velmora::Message>();
    // The service ignores a kind it does not know without a word.
    if (!message.messageType) return {};
    // Kinds only the service writes: it ignores them from a client.
    const std::optional<ClientMessageType> kind = Velmora::FromClient(*message.messageType);
    if (!kind) return {};
    switch (*kind) {
      case ClientMessageType::Command: {
        const std::optional<CommandType> command = message.details.get<Velmora::CommandMessage>().command;
        // The service only logs an unknown command.
        return command ? ExpectationForCommand(*command) : Expectation{};
      }
      case ClientMessageType::SessionChange: {
        Expectation expectation;
        expectation.kind = Expectation::Kind::SessionAcknowledgement;
        expectation.messageType = MessageType::Acknowledgement;
        return expectation;
      }
      case ClientMessageType::Settings:
        (void)message.details.get<ProgramDeactivatorSDK::ProgramDeactivatorSettings>();
        return {};
    }
    return {};
  } catch (const Json::exception&) {
    return rejected;
  }
}

Request BuildRequest(const Invocation& invocation) {
  std::string text;
  switch (invocation.subcommand) {
    case Subcommand::Command: text = CommandText(invocation.command, invocation); break;
    case Subcommand::Settings:
      text = Velmora::BuildMessage(MessageType::Settings,
                                   Json{{"debugLogging", invocation.debugLogging},
                                        {"internalReporting", invocation.internalReporting}});
      break;
    case Subcommand::SessionChange: text = Velmora::BuildMessage(MessageType::SessionChange, nullptr); break;
    case Subcommand::Send: text = invocation.text; break;
    case Subcommand::Watch:
    case Subcommand::Doctor:
    case Subcommand::Help:
    case Subcommand::Version:
      return {};
  }
  return {text, ExpectationFor(text)};
}

}  // namespace Sorvane::Cli
