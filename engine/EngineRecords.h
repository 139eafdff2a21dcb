#pragma once

// Copies of what the engine hands out. The engine's memory is copied at once and given
// straight back through the matching release operation; no pointer into it is kept.

#include "engine/ProgramDeactivatorSDK.h"

#include <string>
#include <vector>

namespace ProgramDeactivatorSDK {

// Gives one record or array back to the engine, through the release call of its kind, when
// the scope that copies it ends: on every path, a failed text conversion included.
template <typename Record, void (IProgramDeactivator::*Free)(Record*)>
class HeldRecord {
 public:
  HeldRecord(IProgramDeactivator& engine, Record* record) noexcept : owner(engine), held(record) {}
  ~HeldRecord() {
    if (held != nullptr) {
      (owner.*Free)(held);
    }
  }
  HeldRecord(const HeldRecord&) = delete;
  HeldRecord& operator=(const HeldRecord&) = delete;

  Record* Get() const noexcept { return held; }

 private:
  IProgramDeactivator& owner;
  Record* held;
};

using HeldProgramList = HeldRecord<ProgramItemData, &IProgramDeactivator::FreeProgramList>;
using HeldProgramDetails = HeldRecord<ProgramDetailsData, &IProgramDeactivator::FreeProgramDetails>;
using HeldEntryList = HeldRecord<ProgramEntryData, &IProgramDeactivator::FreeProgramEntries>;

// Fills `items` with the engine's program list, in the engine's order. No array or a
// count of zero leaves `items` as it was and releases nothing.
void ReadProgramList(IProgramDeactivator& deactivator, std::vector<ProgramItem>& items);

// Fills `entries` with the start-up entries of one program, by the same rule.
void ReadProgramEntries(IProgramDeactivator& deactivator, const WideString& programId,
                        std::vector<ProgramEntry>& entries);

// Display texts, for log lines only.
std::string ProgramDeactivatorStateText(std::int32_t value);
std::string ProgramStateText(std::int32_t value);
std::string ProgramSubStateText(std::int32_t value);
std::string ProgramEntryTypeText(std::int32_t value);
std::string ProgramEntryStateText(std::int32_t value);

}  // namespace ProgramDeactivatorSDK
