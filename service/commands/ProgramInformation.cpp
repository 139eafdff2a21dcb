#include "service/commands/ProgramInformation.h"

#include "common/TextConversion.h"

#include <array>
#include <cstdint>
#include <type_traits>

namespace ProgramDeactivatorSDK {

using Json = nlohmann::json;

namespace {

// Each record's members as clients see them, listed once for both forms below, in ascending
// key order: that is the order a JSON object keeps, and the writer writes them as listed.
// Enumerations travel as their numbers.
template <typename Field>
void ForEachField(const ProgramItem& item, Field&& field) {
  field("iconPath", item.iconPath);
  field("id", item.id);
  field("impactValues", item.impactValues);
  field("state", static_cast<std::int32_t>(item.state));
  field("subState", static_cast<std::int32_t>(item.subState));
  field("title", item.title);
}

template <typename Field>
void ForEachField(const ProgramDetails& details, Field&& field) {
  field("installDate", details.installDate);
  field("name", details.name);
  field("publisher", details.publisher);
  field("version", details.version);
}

template <typename Field>
void ForEachField(const ProgramEntry& entry, Field&& field) {
  field("fullPath", entry.fullPath);
  field("name", entry.name);
  field("state", static_cast<std::int32_t>(entry.state));
  field("type", static_cast<std::int32_t>(entry.type));
  field("uid", entry.uid);
}

template <typename Field>
void ForEachField(const ProgramDeactivatorStatus& status, Field&& field) {
  field("deactivatedItems", status.deactivatedItems);
  field("deactivatedPotential", status.deactivatedPotential);
  field("foundItems", status.foundItems);
  field("foundPotential", status.foundPotential);
  field("ignoredItems", status.ignoredItems);
  field("impact", status.impact);
  field("percent", status.percent);
  field("state", static_cast<std::int32_t>(status.state));
}

Json ToJsonValue(const WideString& text) { return Sorvane::ToUtf8(text); }
Json ToJsonValue(const std::array<std::uint32_t, 3>& values) {
  return Json::array({values[0], values[1], values[2]});
}
template <typename Number>
  requires std::is_arithmetic_v<Number>
Json ToJsonValue(Number number) {
  return number;
}

void WriteValue(Velmora::JsonWriter& writer, const WideString& text) { writer.String(text); }
void WriteValue(Velmora::JsonWriter& writer, const std::array<std::uint32_t, 3>& values) {
  writer.BeginArray();
  for (const std::uint32_t value : values) {
    writer.UInt(value);
  }
  writer.EndArray();
}
void WriteValue(Velmora::JsonWriter& writer, std::int32_t number) { writer.Int(number); }
void WriteValue(Velmora::JsonWriter& writer, std::int64_t number) { writer.Int(number); }
void WriteValue(Velmora::JsonWriter& writer, std::uint32_t number) { writer.UInt(number); }

// The form is built in a local value and moved out at the end: a text conversion that fails
// half-way must not leave a partly built tree inside a constructor that never completes.
// Members are added in ascending key order, so each goes straight to the end of the object
// without a search: these forms are built once per record of a full program information.
template <typename Record>
void ToJsonObject(Json& json, const Record& record) {
  Json object = Json::object();
  auto& members = object.get_ref<Json::object_t&>();
  ForEachField(record, [&](const char* key, const auto& value) {
    members.emplace_hint(members.end(), key, ToJsonValue(value));
  });
  json = std::move(object);
}

template <typename Record>
void WriteJsonObject(Velmora::JsonWriter& writer, const Record& record) {
  writer.BeginObject();
  ForEachField(record, [&](const char* key, const auto& value) {
    writer.Key(key);
    WriteValue(writer, value);
  });
  writer.EndObject();
}

}  // namespace

void to_json(Json& json, const ProgramItem& item) { ToJsonObject(json, item); }
void to_json(Json& json, const ProgramDetails& details) { ToJsonObject(json, details); }
void to_json(Json& json, const ProgramEntry& entry) { ToJsonObject(json, entry); }
void to_json(Json& json, const ProgramDeactivatorStatus& status) { ToJsonObject(json, status); }

void WriteJson(Velmora::JsonWriter& writer, const ProgramItem& item) { WriteJsonObject(writer, item); }
void WriteJson(Velmora::JsonWriter& writer, const ProgramDetails& details) { WriteJsonObject(writer, details); }
void WriteJson(Velmora::JsonWriter& writer, const ProgramEntry& entry) { WriteJsonObject(writer, entry); }
void WriteJson(Velmora::JsonWriter& writer, const ProgramDeactivatorStatus& status) {
  WriteJsonObject(writer, status);
}

}  // namespace ProgramDeactivatorSDK

namespace Velmora {

nlohmann::json ToJson(ProgramInformation&& information) {
  nlohmann::json json = nlohmann::json::object();
  json["programDetails"] = std::move(information.programDetails);
  json["programEntries"] = std::move(information.programEntries);
  json["programItem"] = std::move(information.programItem);
  return json;
}

}  // namespace Velmora
