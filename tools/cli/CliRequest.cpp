#include "tools/cli/CliRequest.h"

#include "service/Message.h"
#include "service/MessageText.h"

namespace Sorvane::Cli {
namespace {

using Velmora::CommandType;
using Velmora::Json;
using Velmora::MessageType;

constexpr std::int32_t Number(MessageType type) { return static_cast<std::int32_t>(type); }
constexpr std::int32_t Number(CommandType type) { return static_cast<std::int32_t>(type); }

Expectation ExpectationForCommand(std::int32_t command) {
  Expectation expectation;
  auto reply = [&](MessageType type) {
    expectation.kind = Expectation::Kind::Reply;
    expectation.messageType = Number(type);
  };
  auto acknowledgement = [&] {
    expectation.kind = Expectation::Kind::Acknowledgement;
    expectation.messageType = Number(MessageType::Acknowledgement);
    expectation.command = command;
  };
  switch (static_cast<CommandType>(command)) {
    case CommandType::StartScan:
      acknowledgement();
      expectation.followsProgress = true;
      break;
    case CommandType::SleepProgram:
    case CommandType::WakeProgram:
    case CommandType::SetIgnore:
      acknowledgement();
      expectation.followsProgramStatus = true;
      break;
    case CommandType::StopScan:
    case CommandType::RevertAll:
      acknowledgement();
      break;
    case CommandType::GetProgramList: reply(MessageType::ProgramList); break;
    case CommandType::GetProgramDetails: reply(MessageType::ProgramDetails); break;
    case CommandType::GetStatus: reply(MessageType::Status); break;
    case CommandType::GetProgramEntries: reply(MessageType::ProgramEntries); break;
    case CommandType::GetFullProgramDetails: reply(MessageType::FullProgramDetails); break;
    case CommandType::GetCurrentState: reply(MessageType::CurrentState); break;
    default: break;  // the service only logs an unknown command
  }
  return expectation;
}

std::string CommandText(CommandType command, const std::string& programId, bool ignore) {
  const Json details{{"command", Number(command)}, {"ignore", ignore}, {"programID", programId}};
  return Velmora::BuildMessage(MessageType::Command, details);
}

}  // namespace

Expectation ExpectationFor(const std::string& messageText) {
  Expectation rejected;
  rejected.kind = Expectation::Kind::Error;
  rejected.messageType = Number(MessageType::Error);
  try {
    const Velmora::Message message = Velmora::ParseMessageText(messageText).get<Velmora::Message>();
    switch (message.messageType) {
      case MessageType::Command:
        return ExpectationForCommand(
            static_cast<std::int32_t>(message.details.get<Velmora::CommandMessage>().command));
      case MessageType::SessionChange: {
        Expectation expectation;
        expectation.kind = Expectation::Kind::SessionAcknowledgement;
        expectation.messageType = Number(MessageType::Acknowledgement);
        return expectation;
      }
      case MessageType::Settings:
        (void)message.details.get<ProgramDeactivatorSDK::ProgramDeactivatorSettings>();
        return {};
      default:
        return {};  // the service ignores every other kind without a word
    }
  } catch (const Json::exception&) {
    return rejected;
  }
}

Request BuildRequest(const Invocation& invocation) {
  std::string text;
  switch (invocation.subcommand) {
    case Subcommand::Status: text = CommandText(CommandType::GetStatus, "", false); break;
    case Subcommand::Scan: text = CommandText(CommandType::StartScan, "", false); break;
    case Subcommand::StopScan: text = CommandText(CommandType::StopScan, "", false); break;
    case Subcommand::List: text = CommandText(CommandType::GetProgramList, "", false); break;
    case Subcommand::Details:
      text = CommandText(CommandType::GetProgramDetails, invocation.programId, false);
      break;
    case Subcommand::Entries:
      text = CommandText(CommandType::GetProgramEntries, invocation.programId, false);
      break;
    case Subcommand::Full: text = CommandText(CommandType::GetFullProgramDetails, "", false); break;
    case Subcommand::Sleep:
      text = CommandText(CommandType::SleepProgram, invocation.programId, false);
      break;
    case Subcommand::Wake:
      text = CommandText(CommandType::WakeProgram, invocation.programId, false);
      break;
    case Subcommand::Ignore:
      text = CommandText(CommandType::SetIgnore, invocation.programId, invocation.ignore);
      break;
    case Subcommand::RevertAll: text = CommandText(CommandType::RevertAll, "", false); break;
    case Subcommand::State: text = CommandText(CommandType::GetCurrentState, "", false); break;
    case Subcommand::Settings:
      text = Velmora::BuildMessage(MessageType::Settings,
                                   Json{{"debugLogging", invocation.debugLogging},
                                        {"internalReporting", invocation.internalReporting}});
      break;
    case Subcommand::SessionChange: text = Velmora::BuildMessage(MessageType::SessionChange, nullptr); break;
    case Subcommand::Send: text = invocation.text; break;
    case Subcommand::Watch:
    case Subcommand::Help:
      return {};
  }
  return {text, ExpectationFor(text)};
}

}  // namespace Sorvane::Cli
