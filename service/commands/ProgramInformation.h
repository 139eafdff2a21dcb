#pragma once

// JSON forms of the engine's records, as clients receive them. The enumerations travel as
// their numbers; their display texts only ever appear in log lines.

#include "engine/ProgramDeactivatorSDK.h"
#include "service/protocol/JsonWriter.h"

#include <nlohmann/json.hpp>

namespace ProgramDeactivatorSDK {

// "opaqueValue" is the engine's own business and is never written.
void to_json(nlohmann::json& json, const ProgramItem& item);
void to_json(nlohmann::json& json, const ProgramDetails& details);
void to_json(nlohmann::json& json, const ProgramEntry& entry);
void to_json(nlohmann::json& json, const ProgramDeactivatorStatus& status);

// The same forms written as text, byte for byte what the documents above are written as.
void WriteJson(Velmora::JsonWriter& writer, const ProgramItem& item);
void WriteJson(Velmora::JsonWriter& writer, const ProgramDetails& details);
void WriteJson(Velmora::JsonWriter& writer, const ProgramEntry& entry);
void WriteJson(Velmora::JsonWriter& writer, const ProgramDeactivatorStatus& status);

}  // namespace ProgramDeactivatorSDK

namespace Velmora {

// One program of the full program information: its item, details and entries, each
// already in JSON form.
struct ProgramInformation {
  nlohmann::json programItem;
  nlohmann::json programDetails;
  nlohmann::json programEntries;
};

// Moves the three values into the object, so that building the full information does not
// copy every program's tree a second time.
nlohmann::json ToJson(ProgramInformation&& information);

}  // namespace Velmora
