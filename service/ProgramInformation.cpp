#include "service/ProgramInformation.h"

#include "common/TextConversion.h"

namespace ProgramDeactivatorSDK {

using Json = nlohmann::json;

namespace {

// The members are added in ascending key order, so each goes straight to the end of the
// object without a search: these forms are built a thousand times for every program-status
// event that is forwarded.
template <typename Value>
void Add(Json& object, const char* key, Value&& value) {
  auto& members = object.get_ref<Json::object_t&>();
  members.emplace_hint(members.end(), key, std::forward<Value>(value));
}

}  // namespace

// Each form is built in a local value and moved out at the end: a text conversion that fails
// half-way must not leave a partly built tree inside a constructor that never completes.
void to_json(Json& json, const ProgramItem& item) {
  Json object = Json::object();
  Add(object, "iconPath", Sorvane::ToUtf8(item.iconPath));
  Add(object, "id", Sorvane::ToUtf8(item.id));
  Add(object, "impactValues", Json::array({item.impactValues[0], item.impactValues[1], item.impactValues[2]}));
  Add(object, "state", static_cast<std::int32_t>(item.state));
  Add(object, "subState", static_cast<std::int32_t>(item.subState));
  Add(object, "title", Sorvane::ToUtf8(item.title));
  json = std::move(object);
}

void to_json(Json& json, const ProgramDetails& details) {
  Json object = Json::object();
  Add(object, "installDate", details.installDate);
  Add(object, "name", Sorvane::ToUtf8(details.name));
  Add(object, "publisher", Sorvane::ToUtf8(details.publisher));
  Add(object, "version", Sorvane::ToUtf8(details.version));
  json = std::move(object);
}

void to_json(Json& json, const ProgramEntry& entry) {
  Json object = Json::object();
  Add(object, "fullPath", Sorvane::ToUtf8(entry.fullPath));
  Add(object, "name", Sorvane::ToUtf8(entry.name));
  Add(object, "state", static_cast<std::int32_t>(entry.state));
  Add(object, "type", static_cast<std::int32_t>(entry.type));
  Add(object, "uid", Sorvane::ToUtf8(entry.uid));
  json = std::move(object);
}

void to_json(Json& json, const ProgramDeactivatorStatus& status) {
  Json object = Json::object();
  Add(object, "deactivatedItems", status.deactivatedItems);
  Add(object, "deactivatedPotential", status.deactivatedPotential);
  Add(object, "foundItems", status.foundItems);
  Add(object, "foundPotential", status.foundPotential);
  Add(object, "ignoredItems", status.ignoredItems);
  Add(object, "impact", status.impact);
  Add(object, "percent", status.percent);
  Add(object, "state", static_cast<std::int32_t>(status.state));
  json = std::move(object);
}

void WriteJson(Velmora::JsonWriter& writer, const ProgramItem& item) {
  writer.BeginObject();
  writer.Key("iconPath");
  writer.String(item.iconPath);
  writer.Key("id");
  writer.String(item.id);
  writer.Key("impactValues");
  writer.BeginArray();
  for (const std::uint32_t value : item.impactValues) {
    writer.UInt(value);
  }
  writer.EndArray();
  writer.Key("state");
  writer.Int(static_cast<std::int32_t>(item.state));
  writer.Key("subState");
  writer.Int(static_cast<std::int32_t>(item.subState));
  writer.Key("title");
  writer.String(item.title);
  writer.EndObject();
}

void WriteJson(Velmora::JsonWriter& writer, const ProgramDetails& details) {
  writer.BeginObject();
  writer.Key("installDate");
  writer.Int(details.installDate);
  writer.Key("name");
  writer.String(details.name);
  writer.Key("publisher");
  writer.String(details.publisher);
  writer.Key("version");
  writer.String(details.version);
  writer.EndObject();
}

void WriteJson(Velmora::JsonWriter& writer, const ProgramEntry& entry) {
  writer.BeginObject();
  writer.Key("fullPath");
  writer.String(entry.fullPath);
  writer.Key("name");
  writer.String(entry.name);
  writer.Key("state");
  writer.Int(static_cast<std::int32_t>(entry.state));
  writer.Key("type");
  writer.Int(static_cast<std::int32_t>(entry.type));
  writer.Key("uid");
  writer.String(entry.uid);
  writer.EndObject();
}

void WriteJson(Velmora::JsonWriter& writer, const ProgramDeactivatorStatus& status) {
  writer.BeginObject();
  writer.Key("deactivatedItems");
  writer.UInt(status.deactivatedItems);
  writer.Key("deactivatedPotential");
  writer.UInt(status.deactivatedPotential);
  writer.Key("foundItems");
  writer.UInt(status.foundItems);
  writer.Key("foundPotential");
  writer.UInt(status.foundPotential);
  writer.Key("ignoredItems");
  writer.UInt(status.ignoredItems);
  writer.Key("impact");
  writer.UInt(status.impact);
  writer.Key("percent");
  writer.UInt(status.percent);
  writer.Key("state");
  writer.Int(static_cast<std::int32_t>(status.state));
  writer.EndObject();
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
