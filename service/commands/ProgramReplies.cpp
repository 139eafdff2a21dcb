// The replies made of the engine's records: the status, a program's details and entries, and
// the full program information, written straight into a message's text.

#include "service/commands/ProgramDeactivator.h"

#include "common/TextConversion.h"
#include "engine/EngineRecords.h"
#include "logging/LogCall.h"
#include "logging/LogText.h"
#include "platform/LocalTime.h"
#include "service/commands/ProgramInformation.h"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

using namespace ProgramDeactivatorSDK;
using Sorvane::WideString;
using Velmora::Json;
using Velmora::MessageType;

namespace {

bool ServiceLogEnabled(Tessik::v0_2::LogLevel level) {
  const std::shared_ptr<Tessik::v0_2::Logger> logger = g_logger;
  return logger && logger->IsEnabled(Sorvane::kServiceLogCategory, level);
}

std::string FormatLocalTime(const std::tm& time) {
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", time.tm_year + 1900, time.tm_mon + 1, time.tm_mday,
                     time.tm_hour, time.tm_min, time.tm_sec);
}

}  // namespace

ProgramDeactivatorStatus ProgramDeactivator::GetStatus() {
  SERVICE_LOG(Info, "Getting Status");
  const ProgramDeactivatorStatus status = Engine().GetStatus();
  SERVICE_LOG(Trace, "[Status] {}, Impact: {}, Found: {}, Deactivated: {}, Ignored: {}",
              ProgramDeactivatorStateText(static_cast<std::int32_t>(status.state)), status.impact, status.foundItems,
              status.deactivatedItems, status.ignoredItems);
  return status;
}

ProgramDetails ProgramDeactivator::FetchProgramDetails(const WideString& programId) {
  SERVICE_LOG(Info, "Getting Program Details");
  ProgramDetails details;
  IProgramDeactivator& engine = Engine();
  ProgramDetailsData* data = nullptr;
  engine.GetProgramDetails(programId, &data);
  if (data != nullptr) {
    const HeldProgramDetails held(engine, data);
    details.installDate = data->installDate;
    details.name = Sorvane::WideCopy(data->name);
    details.version = Sorvane::WideCopy(data->version);
    details.publisher = Sorvane::WideCopy(data->publisher);
  }

  // The local time serves only the log, so it is not worked out when nobody reads it.
  if (ServiceLogEnabled(Tessik::v0_2::LogLevel::Trace) || ServiceLogEnabled(Tessik::v0_2::LogLevel::Error)) {
    const std::optional<std::tm> installed = Sorvane::Platform::ToLocalTime(details.installDate);
    SERVICE_LOG(Trace, "[ProgramDetails] {}, Publisher: {}, Version: {}, InstallDate: {}", Sorvane::ToUtf8(details.name),
                Sorvane::ToUtf8(details.publisher), Sorvane::ToUtf8(details.version),
                installed ? FormatLocalTime(*installed) : std::string());
    if (!installed) {
      SERVICE_LOG(Error, "Invalid time for Program: {}", Sorvane::ToUtf8(details.name));
    }
  }
  return details;
}

Json ProgramDeactivator::GetProgramDetails(const WideString& programId) { return Json(FetchProgramDetails(programId)); }

// Every entry's line is logged before any entry is converted: each line holds all the texts
// that the entry's JSON form holds, so a text that fails to convert fails at the same line
// either way.
void ProgramDeactivator::FetchProgramEntries(const WideString& programId, std::vector<ProgramEntry>& entries) {
  SERVICE_LOG(Info, "Getting Program Entries");
  entries.clear();
  ReadProgramEntries(Engine(), programId, entries);
  SERVICE_LOG(Info, "{} Program Entries  Found", entries.size());  // two blanks: see "Created Enivornment"
  for (const ProgramEntry& entry : entries) {
    SERVICE_LOG(Trace, "[ProgramEntry] {}, {}, {}, ID: {}, Path: {}", Sorvane::ToUtf8(entry.name),
                ProgramEntryTypeText(static_cast<std::int32_t>(entry.type)),
                ProgramEntryStateText(static_cast<std::int32_t>(entry.state)), Sorvane::ToUtf8(entry.uid),
                Sorvane::ToUtf8(entry.fullPath));
  }
}

Json ProgramDeactivator::GetProgramEntries(const WideString& programId) {
  std::vector<ProgramEntry> entries;
  FetchProgramEntries(programId, entries);
  Json array = Json::array();
  array.get_ref<Json::array_t&>().reserve(entries.size());
  for (const ProgramEntry& entry : entries) {
    array.push_back(Json(entry));
  }
  return array;
}

void ProgramDeactivator::LogProgramItem(const ProgramItem& item) {
  SERVICE_LOG(Trace, "[ProgramItem] {} - {}{}, Impact: {}, {}, {}", Sorvane::ToUtf8(item.title),
              ProgramStateText(static_cast<std::int32_t>(item.state)),
              ProgramSubStateText(static_cast<std::int32_t>(item.subState)), item.TotalImpact(),
              Sorvane::ToUtf8(item.id), Sorvane::ToUtf8(item.iconPath));
}


// Per program: the item's line and form, the entries, the details; the status after the
// list. A form is made of each record as soon as it is fetched, so a text that does not
// convert stops the build at the same engine call whatever the form.
void ProgramDeactivator::ReadFullProgramInformation(FullProgramInformationForm& form) {
  SERVICE_LOG(Info, "Building full program information");
  std::vector<ProgramItem> items;
  ReadProgramList(Engine(), items);
  SERVICE_LOG(Info, "{} Programs Found", items.size());
  form.Begin(items.size());
  std::vector<ProgramEntry> entries;
  for (const ProgramItem& item : items) {
    LogProgramItem(item);
    form.Item(item);
    FetchProgramEntries(item.id, entries);
    form.Entries(entries);
    form.Details(FetchProgramDetails(item.id));
  }
  form.End(GetStatus());
}

// The object's members are written in key order, "programDetails", "programEntries",
// "programItem", but fetched item first and details last: the item and the entries wait in
// writers of their own, which keep their room from one program to the next.
void ProgramDeactivator::WriteFullProgramInformation(Velmora::JsonWriter& writer) {
  struct TextForm final : FullProgramInformationForm {
    explicit TextForm(Velmora::JsonWriter& out) : writer(out) {}
    void Begin(std::size_t) override {
      writer.BeginObject();
      writer.Key("programList");
      writer.BeginArray();
    }
    void Item(const ProgramItem& item) override {
      itemText.Clear();
      WriteJson(itemText, item);
    }
    void Entries(const std::vector<ProgramEntry>& entries) override {
      entriesText.Clear();
      entriesText.BeginArray();
      for (const ProgramEntry& entry : entries) {
        WriteJson(entriesText, entry);
      }
      entriesText.EndArray();
    }
    void Details(const ProgramDetails& details) override {
      writer.BeginObject();
      writer.Key("programDetails");
      WriteJson(writer, details);
      writer.Key("programEntries");
      writer.Raw(entriesText.View());
      writer.Key("programItem");
      writer.Raw(itemText.View());
      writer.EndObject();
    }
    void End(const ProgramDeactivatorStatus& status) override {
      writer.EndArray();
      writer.Key("status");
      WriteJson(writer, status);
      writer.EndObject();
    }
    Velmora::JsonWriter& writer;
    Velmora::JsonWriter itemText;
    Velmora::JsonWriter entriesText;
  } form(writer);
  ReadFullProgramInformation(form);
}

std::string ProgramDeactivator::FullProgramDetailsMessage() {
  Velmora::JsonWriter writer;
  writer.BeginObject();
  writer.Key("details");
  WriteFullProgramInformation(writer);
  writer.Key("messageType");
  writer.Int(static_cast<std::int32_t>(MessageType::FullProgramDetails));
  writer.EndObject();
  return writer.Take();
}

std::string ProgramDeactivator::WriteProgramStatusMessage(const Velmora::ProgramStatusMessage& status) {
  Velmora::JsonWriter writer;
  writer.BeginObject();
  writer.Key("details");
  writer.BeginObject();
  writer.Key("fullProgramInfo");
  WriteFullProgramInformation(writer);
  writer.Key("programStatus");
  writer.BeginObject();
  writer.Key("programID");
  writer.String(status.programID);
  writer.Key("state");
  writer.Int(status.state);
  writer.Key("subState");
  writer.Int(status.subState);
  writer.EndObject();
  writer.EndObject();
  writer.Key("messageType");
  writer.Int(static_cast<std::int32_t>(MessageType::ProgramStatus));
  writer.EndObject();
  return writer.Take();
}
