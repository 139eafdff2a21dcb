#pragma once

// The numbers the pipe protocol carries, one list per kind. Each list makes its enumeration,
// its texts and the table that the service and sorvane-cli read to decide what a command
// does and how it is answered. A new command is one line here; every switch over the
// enumeration lists each enumerator without a default (the build warns on a missing one and
// treats the warning as an error), so the compiler names each place that must handle it.
//
// A number that is in no list is not cast to the enumeration: the lookups below return
// nothing for it, and the caller takes its fallback before any switch can see it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace Velmora {

// X(enumerator, wire number, sender)
#define VELMORA_MESSAGE_TYPES(X)        \
  X(Command, 1, Client)                 \
  X(SessionChange, 2, Client)           \
  X(Settings, 3, Client)                \
  X(Acknowledgement, 4, Service)        \
  X(Progress, 5, Service)               \
  X(ProgramList, 6, Service)            \
  X(ProgramDetails, 7, Service)         \
  X(Status, 8, Service)                 \
  X(ProgramStatus, 9, Service)          \
  X(ProgramEntries, 10, Service)        \
  X(FullProgramDetails, 11, Service)    \
  X(CurrentState, 12, Service)          \
  X(Error, 13, Service)

// Who writes a message kind. The service ignores a kind of its own that comes from a client,
// and sorvane-cli awaits no answer to one.
enum class Sender : std::uint8_t {
  Client,
  Service,
};

// When the client hears back about a command.
enum class Answered : std::uint8_t {
  AtOnce,              // the reply goes out before the next message is read
  AfterScan,           // acknowledged after the progress message that reports the scan done
  AfterProgramStatus,  // acknowledged after the next program-status message
  // Pending while the engine call runs, which reports each program it changes: those events
  // go to no client, the command stops being the current one once no program is left
  // deactivated, and it is acknowledged when the call returns.
  WhenEngineReturns,
};

// What a command reads of its payload beyond the number (every command must carry all keys).
enum class CommandArguments : std::uint8_t {
  None,
  ProgramId,
  ProgramIdAndIgnore,
};

// X(enumerator, wire number, display text, answered, reply message type, arguments,
//   sorvane-cli verb)
#define VELMORA_COMMANDS(X)                                                                                  \
  X(StartScan, 1, "Start Scan", AfterScan, Acknowledgement, None, "scan")                                   \
  X(StopScan, 2, "Stop Scan", AtOnce, Acknowledgement, None, "stop-scan")                                   \
  X(SleepProgram, 3, "Sleep Program", AfterProgramStatus, Acknowledgement, ProgramId, "sleep")              \
  X(WakeProgram, 4, "Wake Program", AfterProgramStatus, Acknowledgement, ProgramId, "wake")                 \
  X(GetProgramList, 5, "Get Program List", AtOnce, ProgramList, None, "list")                               \
  X(GetProgramDetails, 6, "Get Program Details", AtOnce, ProgramDetails, ProgramId, "details")              \
  X(GetStatus, 7, "Get Status", AtOnce, Status, None, "status")                                             \
  X(SetIgnore, 8, "Set Ignore", AfterProgramStatus, Acknowledgement, ProgramIdAndIgnore, "ignore")          \
  X(RevertAll, 9, "Revert All", WhenEngineReturns, Acknowledgement, None, "revert-all")                     \
  X(GetProgramEntries, 10, "Get Program Entries", AtOnce, ProgramEntries, ProgramId, "entries")             \
  X(GetFullProgramDetails, 11, "Get Full Program Details", AtOnce, FullProgramDetails, None, "full")        \
  X(GetCurrentState, 12, "Get Current State", AtOnce, CurrentState, None, "state")

#define VELMORA_ENUMERATOR(name, number, ...) name = number,

enum class MessageType : std::int32_t { VELMORA_MESSAGE_TYPES(VELMORA_ENUMERATOR) };

// The kinds that a client writes, by the same numbers: what a reader of client messages
// switches over, so that the build names each reader when a client kind is added, and a kind
// the service adds touches none of them.
#define VELMORA_CLIENT_ENUMERATOR_Client(name, number) name = number,
#define VELMORA_CLIENT_ENUMERATOR_Service(name, number)
#define VELMORA_CLIENT_ENUMERATOR(name, number, sender) VELMORA_CLIENT_ENUMERATOR_##sender(name, number)
enum class ClientMessageType : std::int32_t { VELMORA_MESSAGE_TYPES(VELMORA_CLIENT_ENUMERATOR) };
#undef VELMORA_CLIENT_ENUMERATOR
#undef VELMORA_CLIENT_ENUMERATOR_Service
#undef VELMORA_CLIENT_ENUMERATOR_Client

enum class CommandType : std::int32_t { VELMORA_COMMANDS(VELMORA_ENUMERATOR) };

#undef VELMORA_ENUMERATOR

struct MessageTypeDescription {
  MessageType type;
  std::string_view name;  // the enumerator's name, as sorvane-cli's watch shows it
  Sender sender;
};

struct CommandDescription {
  CommandType command;
  std::string_view text;  // in log lines and sorvane-cli's output
  Answered answered;
  MessageType reply;
  CommandArguments arguments;
  std::string_view cliVerb;

  // Whether the command is remembered as the current command until it is acknowledged.
  constexpr bool Pending() const { return answered != Answered::AtOnce; }
};

inline constexpr std::array kMessageTypes{
#define VELMORA_MESSAGE_TYPE_ROW(name, number, sender) MessageTypeDescription{MessageType::name, #name, Sender::sender},
    VELMORA_MESSAGE_TYPES(VELMORA_MESSAGE_TYPE_ROW)
#undef VELMORA_MESSAGE_TYPE_ROW
};

inline constexpr std::array kCommands{
#define VELMORA_COMMAND_ROW(name, number, text, answered, reply, arguments, verb)                             \
  CommandDescription{CommandType::name, text, Answered::answered, MessageType::reply, CommandArguments::arguments, \
                     verb},
    VELMORA_COMMANDS(VELMORA_COMMAND_ROW)
#undef VELMORA_COMMAND_ROW
};

// A session change is acknowledged with its own message type's number as the details.
inline constexpr std::int32_t kSessionChangeAcknowledgement = static_cast<std::int32_t>(MessageType::SessionChange);

// What every number outside the command list is called.
inline constexpr std::string_view kUnknownCommandText = "Unknown Command";

constexpr std::optional<MessageType> FindMessageType(std::int32_t number) {
  for (const MessageTypeDescription& row : kMessageTypes) {
    if (static_cast<std::int32_t>(row.type) == number) return row.type;
  }
  return std::nullopt;
}

constexpr std::optional<CommandType> FindCommand(std::int32_t number) {
  for (const CommandDescription& row : kCommands) {
    if (static_cast<std::int32_t>(row.command) == number) return row.command;
  }
  return std::nullopt;
}

constexpr const MessageTypeDescription& Describe(MessageType type) {
  for (const MessageTypeDescription& row : kMessageTypes) {
    if (row.type == type) return row;
  }
  // Every enumerator has its row, because the list made both.
  return kMessageTypes.front();
}

// The kind as a client writes it; nothing for a kind that only the service writes.
constexpr std::optional<ClientMessageType> FromClient(MessageType type) {
  if (Describe(type).sender != Sender::Client) return std::nullopt;
  return static_cast<ClientMessageType>(static_cast<std::int32_t>(type));
}

constexpr const CommandDescription& Describe(CommandType command) {
  for (const CommandDescription& row : kCommands) {
    if (row.command == command) return row;
  }
  return kCommands.front();
}

// The command and the reply of one verb of sorvane-cli.
constexpr const CommandDescription* FindCliVerb(std::string_view verb) {
  for (const CommandDescription& row : kCommands) {
    if (row.cliVerb == verb) return &row;
  }
  return nullptr;
}

// What a client may still be waiting for, as "Get Current State" reports it: nothing (0), a
// command by its number, or the mark a session change leaves (13). The mark is no command,
// and on the wire it shares its number with MessageType::Error; a type of its own keeps it
// from being taken for either.
class PendingCommand {
 public:
  constexpr PendingCommand() = default;
  // Implicit: wherever a pending command is asked for, a command names itself.
  constexpr PendingCommand(CommandType command) : number(static_cast<std::int32_t>(command)) {}

  static constexpr PendingCommand None() { return PendingCommand(); }
  static constexpr PendingCommand SessionChange() { return PendingCommand(kSessionChangeMark); }

  // The value of "Get Current State"'s reply.
  constexpr std::int32_t Number() const { return number; }
  // The command, unless nothing is pending or a session change is.
  constexpr std::optional<CommandType> Command() const { return FindCommand(number); }

  friend constexpr bool operator==(PendingCommand, PendingCommand) = default;

 private:
  static constexpr std::int32_t kSessionChangeMark = 13;
  constexpr explicit PendingCommand(std::int32_t mark) : number(mark) {}
  std::int32_t number = 0;
};

namespace TableChecks {

template <typename Table, typename Number>
constexpr bool NumbersAreDistinct(const Table& table, Number number) {
  for (std::size_t i = 0; i < table.size(); ++i) {
    for (std::size_t j = i + 1; j < table.size(); ++j) {
      if (number(table[i]) == number(table[j])) return false;
    }
  }
  return true;
}

constexpr bool VerbsAreDistinct() {
  for (std::size_t i = 0; i < kCommands.size(); ++i) {
    for (std::size_t j = i + 1; j < kCommands.size(); ++j) {
      if (kCommands[i].cliVerb == kCommands[j].cliVerb) return false;
    }
  }
  return true;
}

constexpr bool NoCommandUsesTheSessionChangeMark() {
  return !FindCommand(PendingCommand::SessionChange().Number()) && !FindCommand(PendingCommand::None().Number());
}

}  // namespace TableChecks

static_assert(TableChecks::NumbersAreDistinct(kMessageTypes, [](const MessageTypeDescription& row) {
  return static_cast<std::int32_t>(row.type);
}));
static_assert(TableChecks::NumbersAreDistinct(kCommands, [](const CommandDescription& row) {
  return static_cast<std::int32_t>(row.command);
}));
static_assert(TableChecks::VerbsAreDistinct());
static_assert(TableChecks::NoCommandUsesTheSessionChangeMark(),
              "0 and 13 report nothing pending and a session change in \"Get Current State\"");

}  // namespace Velmora
