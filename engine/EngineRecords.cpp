#include "engine/EngineRecords.h"

#include "common/TextConversion.h"

namespace ProgramDeactivatorSDK {

namespace {

void CopyRecord(const ProgramItemData& source, ProgramItem& target) {
  target.id = Sorvane::WideCopy(source.id);
  target.title = Sorvane::WideCopy(source.title);
  target.iconPath = Sorvane::WideCopy(source.iconPath);
  target.state = source.state;
  target.subState = source.subState;
  target.opaqueValue = source.opaqueValue;
  for (std::size_t k = 0; k < target.impactValues.size(); ++k) {
    target.impactValues[k] = source.impactValues[k];
  }
}

void CopyRecord(const ProgramEntryData& source, ProgramEntry& target) {
  target.uid = Sorvane::WideCopy(source.uid);
  target.name = Sorvane::WideCopy(source.name);
  target.fullPath = Sorvane::WideCopy(source.fullPath);
  target.type = source.type;
  target.state = source.state;
}

// Copies an array the engine handed out and gives it back, on every path. No array or a
// count of zero leaves `records` as it was and gives nothing back.
template <typename Data, void (IProgramDeactivator::*Free)(Data*), typename Record>
void CopyHandedOutArray(IProgramDeactivator& deactivator, Data* array, std::uint32_t count,
                        std::vector<Record>& records) {
  if (array == nullptr || count == 0) {
    return;
  }
  const HeldRecord<Data, Free> held(deactivator, array);
  records.resize(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    CopyRecord(array[i], records[i]);
  }
}

}  // namespace

void ReadProgramList(IProgramDeactivator& deactivator, std::vector<ProgramItem>& items) {
  ProgramItemData* array = nullptr;
  std::uint32_t count = 0;
  deactivator.GetProgramList(&array, &count);
  CopyHandedOutArray<ProgramItemData, &IProgramDeactivator::FreeProgramList>(deactivator, array, count, items);
}

void ReadProgramEntries(IProgramDeactivator& deactivator, const WideString& programId,
                        std::vector<ProgramEntry>& entries) {
  ProgramEntryData* array = nullptr;
  std::uint32_t count = 0;
  deactivator.GetProgramEntries(programId, &array, &count);
  CopyHandedOutArray<ProgramEntryData, &IProgramDeactivator::FreeProgramEntries>(deactivator, array, count,
                                                                                  entries);
}

std::string ProgramDeactivatorStateText(std::int32_t value) {
  switch (value) {
    case 0: return "Not Scanned";
    case 1: return "Scanning";
    case 2: return "Scanned";
    case 3: return "Rescanning";
    case 4: return "Error";
    default: return "No state";
  }
}

std::string ProgramStateText(std::int32_t value) {
  switch (value) {
    case 0: return "Found";
    case 1: return "Deactivated";
    case 2: return "Deactivating";
    case 3: return "Activating";
    case 4: return "Ignored";
    default: return "No state";
  }
}

std::string ProgramSubStateText(std::int32_t value) {
  switch (value) {
    case 0: return "";
    case 1: return ", Deactivated External";
    case 2: return ", Deactivated Scheduled";
    case 3: return ", Deactivated Reenabled";
    default: return ", No state";
  }
}

std::string ProgramEntryTypeText(std::int32_t value) {
  switch (value) {
    case 1: return "Service";
    case 2: return "Scheduled Task";
    case 3: return "Start Menu";
    case 4: return "Registry";
    default: return "No type";
  }
}

std::string ProgramEntryStateText(std::int32_t value) {
  switch (value) {
    case 0: return "Disabled";
    case 1: return "Enabled";
    case 2: return "Enabled Temporarily";
    default: return "No state";
  }
}

}  // namespace ProgramDeactivatorSDK
