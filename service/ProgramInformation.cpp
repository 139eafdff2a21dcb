#include "service/ProgramInformation.h"

#include "common/TextConversion.h"

namespace ProgramDeactivatorSDK {

using Json = nlohmann::json;

// Each form is built in a local value and moved out at the end: a text conversion that fails
// half-way must not leave a partly built tree inside a constructor that never completes.
void to_json(Json& json, const ProgramItem& item) {
  Json object = Json::object();
  object["iconPath"] = Sorvane::ToUtf8(item.iconPath);
  object["id"] = Sorvane::ToUtf8(item.id);
  object["impactValues"] = Json::array({item.impactValues[0], item.impactValues[1], item.impactValues[2]});
  object["state"] = static_cast<std::int32_t>(item.state);
  object["subState"] = static_cast<std::int32_t>(item.subState);
  object["title"] = Sorvane::ToUtf8(item.title);
  json = std::move(object);
}

void to_json(Json& json, const ProgramDetails& details) {
  Json object = Json::object();
  object["installDate"] = details.installDate;
  object["name"] = Sorvane::ToUtf8(details.name);
  object["publisher"] = Sorvane::ToUtf8(details.publisher);
  object["version"] = Sorvane::ToUtf8(details.version);
  json = std::move(object);
}

void to_json(Json& json, const ProgramEntry& entry) {
  Json object = Json::object();
  object["fullPath"] = Sorvane::ToUtf8(entry.fullPath);
  object["name"] = Sorvane::ToUtf8(entry.name);
  object["state"] = static_cast<std::int32_t>(entry.state);
  object["type"] = static_cast<std::int32_t>(entry.type);
  object["uid"] = Sorvane::ToUtf8(entry.uid);
  json = std::move(object);
}

void to_json(Json& json, const ProgramDeactivatorStatus& status) {
  Json object = Json::object();
  object["deactivatedItems"] = status.deactivatedItems;
  object["deactivatedPotential"] = status.deactivatedPotential;
  object["foundItems"] = status.foundItems;
  object["foundPotential"] = status.foundPotential;
  object["ignoredItems"] = status.ignoredItems;
  object["impact"] = status.impact;
  object["percent"] = status.percent;
  object["state"] = static_cast<std::int32_t>(status.state);
  json = std::move(object);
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
