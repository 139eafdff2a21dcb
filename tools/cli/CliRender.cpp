#include "tools/cli/CliRender.h"

#include "engine/EngineRecords.h"
#include "service/protocol/Message.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <stdexcept>

namespace Sorvane::Cli {
namespace {

using nlohmann::json;
using Velmora::MessageType;

// RenderTable pads by this count rather than by size(), since "é" is two bytes in UTF-8 (C3 A9)
// but one character: A9 is a continuation byte and is skipped.
std::size_t DisplayWidth(const std::string& text) {
  // Counts characters: every byte but UTF-8 continuation bytes starts one.
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Each control byte becomes one space, so a tab, line break or escape inside a program's name can
// neither break a row nor steer the terminal. Bytes from 0x80 up stay as they are, which keeps
// UTF-8 characters whole.
std::string Printable(std::string text) {
  for (char& c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = ' ';
  }
  return text;
}

// A string comes back without its quotes, any other value as JSON text, so 5 gives "5" and null
// gives "null". A missing key throws a json::exception, which sends the whole message to the raw
// form.
std::string Text(const json& object, const char* key) {
  const json& value = object.at(key);
  return value.is_string() ? value.get<std::string>() : value.dump();
}

// The service writes whole numbers only; any other value in their place is an unknown
// shape (and a floating-point value out of range must never reach a conversion).
struct UnknownShape : std::runtime_error {
  // Not derived from json::exception, so the render functions need a catch clause of its own for
  // it.
  UnknownShape() : std::runtime_error("unknown message shape") {}
};

std::int64_t WholeNumber(const json& value) {
  // True for signed and unsigned integers alike, but false for 3.0, which the parser stores as
  // floating point, and for the string "3".
  if (!value.is_number_integer()) throw UnknownShape();
  return value.get<std::int64_t>();
}

std::int64_t Integer(const json& object, const char* key) { return WholeNumber(object.at(key)); }

// The two texts are joined with nothing between them, so any separator has to be part of the
// sub-state's text.
std::string ProgramStateText(const json& object) {
  const auto state = static_cast<std::int32_t>(Integer(object, "state"));
  const auto subState = static_cast<std::int32_t>(Integer(object, "subState"));
  return ProgramDeactivatorSDK::ProgramStateText(state) + ProgramDeactivatorSDK::ProgramSubStateText(subState);
}

// An empty impactValues gives 0. The sum is unsigned, so an overflow would wrap round instead of
// being undefined.
std::uint64_t TotalImpact(const json& item) {
  std::uint64_t total = 0;
  for (const json& value : item.at("impactValues")) total += static_cast<std::uint64_t>(WholeNumber(value));
  return total;
}

// The kind a message's number names, if it names one; a number past 32 bits names none.
std::optional<MessageType> KnownType(std::int64_t type) {
  // The range has to be checked before the cast: 4294967300 is 2^32 + 4 and would be narrowed to
  // 4, the number of an acknowledgement.
  if (type < std::numeric_limits<std::int32_t>::min() || type > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return Velmora::FindMessageType(static_cast<std::int32_t>(type));
}

std::string CommandText(std::int64_t command) {
  return std::string(Velmora::CommandTypeText(static_cast<std::int32_t>(command)));
}

// Every field is required. If one is missing, no partial table appears, because the exception
// leaves before anything is rendered.
std::string StatusTable(const json& status) {
  const std::int32_t state = static_cast<std::int32_t>(Integer(status, "state"));
  std::vector<std::vector<std::string>> rows{
      {"State", ProgramDeactivatorSDK::ProgramDeactivatorStateText(state)},
      {"Percent", std::to_string(Integer(status, "percent"))},
      {"Impact", std::to_string(Integer(status, "impact"))},
      {"Found items", std::to_string(Integer(status, "foundItems"))},
      {"Found potential", std::to_string(Integer(status, "foundPotential"))},
      {"Deactivated items", std::to_string(Integer(status, "deactivatedItems"))},
      {"Deactivated potential", std::to_string(Integer(status, "deactivatedPotential"))},
      {"Ignored items", std::to_string(Integer(status, "ignoredItems"))},
  };
  return RenderTable({"Status", ""}, rows);
}

// An empty list still gives the header and the rule below it. One item of unknown shape gives up
// the table for the whole list.
std::string ProgramListTable(const json& items) {
  std::vector<std::vector<std::string>> rows;
  for (const json& item : items) {
    rows.push_back({Text(item, "id"), Text(item, "title"), ProgramStateText(item),
                    std::to_string(TotalImpact(item))});
  }
  return RenderTable({"ID", "Title", "State", "Impact"}, rows);
}

std::string DetailsTable(const json& details) {
  return RenderTable({"Program", ""}, {{"Name", Text(details, "name")},
                                       {"Publisher", Text(details, "publisher")},
                                       {"Version", Text(details, "version")},
                                       {"Installed", FormatInstallDate(Integer(details, "installDate"))}});
}

std::string EntriesTable(const json& entries) {
  std::vector<std::vector<std::string>> rows;
  for (const json& entry : entries) {
    const auto type = static_cast<std::int32_t>(Integer(entry, "type"));
    const auto state = static_cast<std::int32_t>(Integer(entry, "state"));
    rows.push_back({Text(entry, "name"), ProgramDeactivatorSDK::ProgramEntryTypeText(type),
                    ProgramDeactivatorSDK::ProgramEntryStateText(state), Text(entry, "uid"),
                    Text(entry, "fullPath")});
  }
  return RenderTable({"Name", "Type", "State", "UID", "Path"}, rows);
}

// Joins each program's item and details into one row. Of its start-up entries only the number is
// shown, so their contents are not checked here.
std::string FullInformation(const json& full) {
  std::vector<std::vector<std::string>> rows;
  for (const json& program : full.at("programList")) {
    const json& item = program.at("programItem");
    const json& details = program.at("programDetails");
    rows.push_back({Text(item, "id"), Text(item, "title"), ProgramStateText(item),
                    std::to_string(TotalImpact(item)), Text(details, "publisher"),
                    Text(details, "version"), std::to_string(program.at("programEntries").size())});
  }
  return StatusTable(full.at("status")) + "\n" +
         RenderTable({"ID", "Title", "State", "Impact", "Publisher", "Version", "Entries"}, rows);
}

// Here details is the bare number itself, not an object. The two special values are tested before
// the number is looked up as a command. Each result must end in exactly one line break, because
// SummaryOrThrow removes the last character.
std::string CurrentState(const json& details) {
  const std::int64_t command = WholeNumber(details);
  if (command == Velmora::PendingCommand::None().Number()) return "Nothing pending\n";
  if (command == Velmora::PendingCommand::SessionChange().Number()) {
    return fmt::format("Session change ({})\n", command);
  }
  return fmt::format("Pending: {} ({})\n", CommandText(command), command);
}

// Returned without a line break, since the summary puts it inside a line; AnswerOrThrow adds the
// break itself.
std::string ProgramStatusLine(const json& details) {
  const json& status = details.at("programStatus");
  return fmt::format("{}: {}", Text(status, "programID"), ProgramStateText(status));
}

// A number that names no kind is shown as it came, for example "Message 4294967300".
std::string KindName(std::int64_t type) {
  const std::optional<MessageType> kind = KnownType(type);
  return kind ? std::string(Velmora::Describe(*kind).name) : "Message " + std::to_string(type);
}

// Compact JSON with UTF-8 left unescaped. The replace handler matters: by default dump throws on
// invalid UTF-8, while this one puts a replacement character in its place.
std::string Raw(const json& message) { return message.dump(-1, ' ', false, json::error_handler_t::replace) + "\n"; }

// Builds the full text of an answer and leaves a wrong shape to its caller as an exception. The
// switch has no default, so a compiler can warn when a new message kind is not handled.
std::string AnswerOrThrow(const json& message) {
  const json& details = message.at("details");
  const std::optional<MessageType> kind = KnownType(Integer(message, "messageType"));
  if (!kind) return Raw(message);
  switch (*kind) {
    case MessageType::Acknowledgement:
      // Two acknowledgements share this kind: a finished command carries an object with the
      // command's number, a session change only a number. Looking up "command" in the latter would
      // throw.
      if (details.is_number()) return "Session change acknowledged\n";
      return fmt::format("{}: done\n", CommandText(Integer(details, "command")));
    case MessageType::ProgramList: return ProgramListTable(details.at("ProgramList"));
    case MessageType::ProgramDetails: return DetailsTable(details);
    case MessageType::Status: return StatusTable(details);
    case MessageType::ProgramEntries: return EntriesTable(details.at("ProgramEntries"));
    case MessageType::FullProgramDetails: return FullInformation(details);
    case MessageType::CurrentState: return CurrentState(details);
    case MessageType::ProgramStatus: return ProgramStatusLine(details) + "\n";
    case MessageType::Error: return "The service answered with its error message\n";
    // No answer of the service has these kinds.
    case MessageType::Command:
    case MessageType::SessionChange:
    case MessageType::Settings:
    case MessageType::Progress:
      break;
  }
  // Reached by kinds that are known but not expected as an answer; they are printed raw rather
  // than refused.
  return Raw(message);
}

// Unlike AnswerOrThrow, this covers the kinds that arrive unasked, such as progress, and keeps to
// one line without a line break at the end, which the caller has to add.
std::string SummaryOrThrow(const json& message) {
  const std::int64_t type = Integer(message, "messageType");
  const json& details = message.at("details");
  const std::optional<MessageType> kind = KnownType(type);
  if (!kind) {
    return Printable(fmt::format("[{}] {}", KindName(type), details.dump(-1, ' ', false, json::error_handler_t::replace)));
  }
  std::string gist;
  switch (*kind) {
    case MessageType::Acknowledgement:
      gist = details.is_number() ? "Session change" : CommandText(Integer(details, "command"));
      break;
    case MessageType::Progress:
      gist = fmt::format("{} {}% {}",
                         ProgramDeactivatorSDK::ProgramDeactivatorStateText(
                             static_cast<std::int32_t>(Integer(details, "state"))),
                         Integer(details, "progress"), Text(details, "description"));
      break;
    case MessageType::ProgramList: gist = fmt::format("{} programs", details.at("ProgramList").size()); break;
    case MessageType::ProgramDetails: gist = Text(details, "name"); break;
    case MessageType::Status:
      gist = fmt::format("{}, found {}, deactivated {}, ignored {}",
                         ProgramDeactivatorSDK::ProgramDeactivatorStateText(
                             static_cast<std::int32_t>(Integer(details, "state"))),
                         Integer(details, "foundItems"), Integer(details, "deactivatedItems"),
                         Integer(details, "ignoredItems"));
      break;
    case MessageType::ProgramStatus: gist = ProgramStatusLine(details); break;
    case MessageType::ProgramEntries: gist = fmt::format("{} entries", details.at("ProgramEntries").size()); break;
    case MessageType::FullProgramDetails:
      // The key starts with a small p here but with a capital P in the ProgramList kind. JSON keys
      // are case-sensitive, so the two must not be made alike.
      gist = fmt::format("{} programs", details.at("programList").size());
      break;
    case MessageType::CurrentState: {
      gist = CurrentState(details);
      // Drops the line break that CurrentState ends with; Printable would otherwise turn it into a
      // trailing space.
      gist.pop_back();
      break;
    }
    // Their details, as they came, are the gist.
    case MessageType::Command:
    case MessageType::SessionChange:
    case MessageType::Settings:
    case MessageType::Error:
      gist = details.dump(-1, ' ', false, json::error_handler_t::replace);
      break;
  }
  // Applied to the finished line, so that control characters from whichever field they came are
  // replaced together.
  return Printable(fmt::format("[{}] {}", KindName(type), gist));
}

}  // namespace

// The headers fix the number of columns: extra cells in a row are dropped and missing ones left
// blank. For headers ID and Title with the row 7, Calc the widths are 2 and 5, so "7" is followed
// by 2 - 1 + 2 = 3 spaces and the rule reads "--  -----".
std::string RenderTable(const std::vector<std::string>& headers,
                        const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::size_t> widths(headers.size(), 0);
  auto measure = [&](const std::vector<std::string>& row) {
    for (std::size_t i = 0; i < row.size() && i < widths.size(); ++i) {
      widths[i] = std::max(widths[i], DisplayWidth(Printable(row[i])));
    }
  };
  measure(headers);
  // Every row is measured before the first line is written, since the last row may hold the widest
  // cell.
  for (const auto& row : rows) measure(row);

  std::string out;
  auto line = [&](const std::vector<std::string>& row) {
    std::string text;
    for (std::size_t i = 0; i < widths.size(); ++i) {
      const std::string cell = i < row.size() ? Printable(row[i]) : std::string();
      text += cell;
      // The subtraction is unsigned and would wrap if a cell were wider than its column. It cannot
      // be, because measure took the same Printable text of each cell. The last column gets no
      // padding.
      if (i + 1 < widths.size()) text.append(widths[i] - DisplayWidth(cell) + 2, ' ');
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    out += text + "\n";
  };
  line(headers);
  std::vector<std::string> rule;
  for (std::size_t width : widths) rule.emplace_back(width, '-');
  // Sent through the same function as the rows, so the dashes line up with the columns.
  line(rule);
  for (const auto& row : rows) line(row);
  return out;
}

std::string RenderProgressBar(std::int64_t percent, const std::string& description, std::size_t width) {
  // Needed before the arithmetic below: a negative percent would become a huge unsigned number,
  // and one above 100 would make width - filled wrap.
  percent = std::clamp<std::int64_t>(percent, 0, 100);
  // Rounds down, so 45 percent of a width of 10 fills 4 places, and a bar is completely filled
  // only at 100.
  const auto filled = static_cast<std::size_t>(percent) * width / 100;
  std::string bar = "[" + std::string(filled, '#') + std::string(width - filled, '-') + "]";
  // The percentage is padded to three places, so the description does not shift as the number
  // grows from 5 to 100.
  return fmt::format("{} {:>3}% {}", bar, percent, Printable(description));
}

// The form without a bar. An empty description is left out together with the space before it.
std::string RenderProgressLine(std::int64_t percent, const std::string& description) {
  percent = std::clamp<std::int64_t>(percent, 0, 100);
  const std::string text = Printable(description);
  return text.empty() ? fmt::format("Scan progress: {}%", percent)
                      : fmt::format("Scan progress: {}% {}", percent, text);
}

// A value outside the range is returned as its plain number, so the user still sees what the
// service sent.
std::string FormatInstallDate(std::int64_t seconds) {
  // The same range the service accepts for a local time: up to 3001-01-19 07:59:59 UTC.
  if (seconds < 0 || seconds > 32536799999) return std::to_string(seconds);
  using namespace std::chrono;
  // Counted from 1970-01-01 in UTC and split into whole days and the rest: 90061 is one day and
  // 3661 seconds, which gives "1970-01-02 01:01:01 UTC".
  const sys_seconds time{std::chrono::seconds(seconds)};
  const auto day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss clock{time - day};
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} UTC", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     clock.hours().count(), clock.minutes().count(), clock.seconds().count());
}

// Only the two exceptions that mean an unexpected shape are caught; others, such as running out of
// memory, pass on to the caller.
std::string RenderAnswer(const json& message) {
  try {
    return AnswerOrThrow(message);
  } catch (const UnknownShape&) {
    // Dumping with the replace handler matters in this place, since bad UTF-8 may be the very
    // reason for being here and a second exception would leave the function.
    return message.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  } catch (const json::exception&) {
    return message.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  }
}

std::string RenderSummary(const json& message) {
  try {
    return SummaryOrThrow(message);
  } catch (const UnknownShape&) {
    // The fallback also goes through Printable and gets no line break, so a caller can treat it
    // like a normal summary.
    return Printable(message.dump(-1, ' ', false, json::error_handler_t::replace));
  } catch (const json::exception&) {
    return Printable(message.dump(-1, ' ', false, json::error_handler_t::replace));
  }
}

}  // namespace Sorvane::Cli
