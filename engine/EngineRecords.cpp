/*
 * Copies the arrays the engine hands out into vectors the service owns, and turns the engine's
 * numeric codes into log texts. Both readers ask the engine for an array and a count, then share
 * one template that copies each record and releases the array through the call of its kind. The
 * text functions share one table search, over tables built from the same lists as the
 * enumerations.
 */
#include "engine/EngineRecords.h"

#include "common/TextConversion.h"

#include <string_view>

namespace ProgramDeactivatorSDK {

namespace {

void CopyRecord(const ProgramItemData& source, ProgramItem& target) {
  target.id = Sorvane::WideCopy(source.id);
  target.title = Sorvane::WideCopy(source.title);
  target.iconPath = Sorvane::WideCopy(source.iconPath);
  target.state = source.state;
  target.subState = source.subState;
  target.opaqueValue = source.opaqueValue;
  // Both sides hold three values, so the target's size also bounds the source.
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
  // Takes hold before the resize, which can throw, so that the array goes back even then.
  const HeldRecord<Data, Free> held(deactivator, array);
  // Replaces a longer earlier content too; CopyRecord assigns every field, so reused elements keep
  // nothing old.
  records.resize(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    CopyRecord(array[i], records[i]);
  }
}

}  // namespace

void ReadProgramList(IProgramDeactivator& deactivator, std::vector<ProgramItem>& items) {
  // Null and zero stand for an empty answer if the engine stores nothing.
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

namespace {

struct ValueText {
  std::int32_t value;
  std::string_view text;
};

// Drops the enumerator: X(Scanned, 2, "Scanned") becomes the row ValueText{2, "Scanned"}, with its
// trailing comma.
#define SORVANE_VALUE_TEXT(name, value, text) ValueText{value, text},

constexpr ValueText kProgramDeactivatorStates[] = {SORVANE_PROGRAM_DEACTIVATOR_STATES(SORVANE_VALUE_TEXT)};
constexpr ValueText kProgramStates[] = {SORVANE_PROGRAM_STATES(SORVANE_VALUE_TEXT)};
constexpr ValueText kProgramSubStates[] = {SORVANE_PROGRAM_SUB_STATES(SORVANE_VALUE_TEXT)};
constexpr ValueText kProgramEntryTypes[] = {SORVANE_PROGRAM_ENTRY_TYPES(SORVANE_VALUE_TEXT)};
constexpr ValueText kProgramEntryStates[] = {SORVANE_PROGRAM_ENTRY_STATES(SORVANE_VALUE_TEXT)};

#undef SORVANE_VALUE_TEXT

// Takes the raw number because the engine may send one outside the list: 7 as a program state
// matches no row and gives "No state".
template <std::size_t Count>
std::string TextOf(const ValueText (&table)[Count], std::int32_t value, std::string_view fallback) {
  for (const ValueText& row : table) {
    if (row.value == value) return std::string(row.text);
  }
  return std::string(fallback);
}

}  // namespace

std::string ProgramDeactivatorStateText(std::int32_t value) {
  return TextOf(kProgramDeactivatorStates, value, "No state");
}

std::string ProgramStateText(std::int32_t value) { return TextOf(kProgramStates, value, "No state"); }

// The fallback opens with a comma because it follows the state's text, as in "Found, No state"; 0
// is a listed value and adds nothing.
std::string ProgramSubStateText(std::int32_t value) { return TextOf(kProgramSubStates, value, ", No state"); }

// 0 has no row, so an entry still holding its default type shows "No type".
std::string ProgramEntryTypeText(std::int32_t value) { return TextOf(kProgramEntryTypes, value, "No type"); }

std::string ProgramEntryStateText(std::int32_t value) { return TextOf(kProgramEntryStates, value, "No state"); }

}  // namespace ProgramDeactivatorSDK
