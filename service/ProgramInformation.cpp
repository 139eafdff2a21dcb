#include "service/ProgramInformation.h"

#include "common/TextConversion.h"

namespace ProgramDeactivatorSDK {

using Json = nlohmann::json;

void to_json(Json& json, const ProgramItem& item) {
  json = Json::object();
  json["iconPath"] = Sorvane::ToUtf8(item.iconPath);
  json["id"] = Sorvane::ToUtf8(item.id);
  json["impactValues"] = Json::array({item.impactValues[0], item.impactValues[1], item.impactValues[2]});
  json["state"] = static_cast<std::int32_t>(item.state);
  json["subState"] = static_cast<std::int32_t>(item.subState);
  json["title"] = Sorvane::ToUtf8(item.title);
}

void to_json(Json& json, const ProgramDetails& details) {
  json = Json::object();
  json["installDate"] = details.installDate;
  json["name"] = Sorvane::ToUtf8(details.name);
  json["publisher"] = Sorvane::ToUtf8(details.publisher);
  json["version"] = Sorvane::ToUtf8(details.version);
}

void to_json(Json& json, const ProgramEntry& entry) {
  json = Json::object();
  json["fullPath"] = Sorvane::ToUtf8(entry.fullPath);
  json["name"] = Sorvane::ToUtf8(entry.name);
  json["state"] = static_cast<std::int32_t>(entry.state);
  json["type"] = static_cast<std::int32_t>(entry.type);
  json["uid"] = Sorvane::ToUtf8(entry.uid);
}

void to_json(Json& json, const ProgramDeactivatorStatus& status) {
  json = Json::object();
  json["deactivatedItems"] = status.deactivatedItems;
  json["deactivatedPotential"] = status.deactivatedPotential;
  json["foundItems"] = status.foundItems;
  json["foundPotential"] = status.foundPotential;
  json["ignoredItems"] = status.ignoredItems;
  json["impact"] = status.impact;
  json["percent"] = status.percent;
  json["state"] = static_cast<std::int32_t>(status.state);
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
