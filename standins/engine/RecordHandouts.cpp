/*
 * Keeps each handed-out record in a heap block together with the texts it points to, filed under
 * the record's own address. The caller returns that address, which finds the block again and frees
 * it whole.
 */
#include "standins/engine/RecordHandouts.h"

namespace Sorvane::SimulatedEngine {

void RecordHandouts::HandOutDetails(const WideString& name, const WideString& publisher,
                                    const WideString& version, std::int64_t installDate,
                                    ProgramDeactivatorSDK::ProgramDetailsData** details) {
  auto handout = std::make_unique<Handout>(Kind::DetailsRecord);
  handout->details.name = handout->Keep(name);
  handout->details.publisher = handout->Keep(publisher);
  handout->details.version = handout->Keep(version);
  handout->details.installDate = installDate;
  *details = &handout->details;
  // Moving the unique_ptr does not move the block it owns, so this address stays right as the key.
  const void* record = &handout->details;
  Keep(record, std::move(handout));
}

bool RecordHandouts::GiveBack(const void* record, Kind kind) {
  const auto found = handouts.find(record);
  // Null is never a key, so releasing null counts as a bad release too.
  if (found == handouts.end() || found->second->kind != kind) {
    ++badReleases;
    return false;
  }
  handouts.erase(found);
  return true;
}

const char* RecordHandouts::Describe(Kind kind) {
  switch (kind) {
    case Kind::ProgramList:
      return "program list";
    case Kind::DetailsRecord:
      return "details record";
    case Kind::EntryList:
      return "entry list";
  }
  return "record";
}

void RecordHandouts::Keep(const void* record, std::unique_ptr<Handout> handout) {
  handouts.emplace(record, std::move(handout));
}

}  // namespace Sorvane::SimulatedEngine
