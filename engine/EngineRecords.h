#pragma once

// Copies of what the engine hands out. The engine's memory is copied at once and given
// straight back through the matching release operation; no pointer into it is kept.

#include "engine/ProgramDeactivatorSDK.h"

#include <string>
#include <vector>

namespace ProgramDeactivatorSDK {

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
