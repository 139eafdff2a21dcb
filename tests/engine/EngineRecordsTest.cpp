#include "engine/EngineRecords.h"

#include "common/TextConversion.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace ProgramDeactivatorSDK {
namespace {

WideString W(const char* text) { return Sorvane::ToUtf16(text); }

TEST(DisplayTexts, EveryValueAndTheFallbacks) {
  using TextFunction = std::string (*)(std::int32_t);
  const struct {
    const char* function;
    TextFunction text;
    std::int32_t value;
    const char* expected;
  } cases[] = {
      {"state", ProgramDeactivatorStateText, 0, "Not Scanned"},
      {"state", ProgramDeactivatorStateText, 1, "Scanning"},
      {"state", ProgramDeactivatorStateText, 2, "Scanned"},
      {"state", ProgramDeactivatorStateText, 3, "Rescanning"},
      {"state", ProgramDeactivatorStateText, 4, "Error"},
      {"state", ProgramDeactivatorStateText, 5, "No state"},
      {"state", ProgramDeactivatorStateText, -1, "No state"},
      {"program", ProgramStateText, 0, "Found"},
      {"program", ProgramStateText, 1, "Deactivated"},
      {"program", ProgramStateText, 2, "Deactivating"},
      {"program", ProgramStateText, 3, "Activating"},
      {"program", ProgramStateText, 4, "Ignored"},
      {"program", ProgramStateText, 7, "No state"},
      {"program", ProgramStateText, std::numeric_limits<std::int32_t>::min(), "No state"},
      {"sub-state", ProgramSubStateText, 0, ""},
      {"sub-state", ProgramSubStateText, 1, ", Deactivated External"},
      {"sub-state", ProgramSubStateText, 2, ", Deactivated Scheduled"},
      {"sub-state", ProgramSubStateText, 3, ", Deactivated Reenabled"},
      {"sub-state", ProgramSubStateText, 9, ", No state"},
      {"sub-state", ProgramSubStateText, -1, ", No state"},
      {"entry type", ProgramEntryTypeText, 0, "No type"},
      {"entry type", ProgramEntryTypeText, 1, "Service"},
      {"entry type", ProgramEntryTypeText, 2, "Scheduled Task"},
      {"entry type", ProgramEntryTypeText, 3, "Start Menu"},
      {"entry type", ProgramEntryTypeText, 4, "Registry"},
      {"entry type", ProgramEntryTypeText, 5, "No type"},
      {"entry state", ProgramEntryStateText, 0, "Disabled"},
      {"entry state", ProgramEntryStateText, 1, "Enabled"},
      {"entry state", ProgramEntryStateText, 2, "Enabled Temporarily"},
      {"entry state", ProgramEntryStateText, 3, "No state"},
      {"entry state", ProgramEntryStateText, -1, "No state"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.text(c.value), c.expected) << c.function << " " << c.value;
  }
}

TEST(ServiceRecords, DefaultsAndWrappingImpactTotal) {
  const ProgramItem item;
  EXPECT_EQ(item.opaqueValue, -1);
  EXPECT_EQ(item.TotalImpact(), 0U);
  EXPECT_EQ(item.state, ProgramState::Found);

  ProgramItem large;
  large.impactValues = {std::numeric_limits<std::uint32_t>::max(), 1, 0};
  EXPECT_EQ(large.TotalImpact(), 0U);
  large.impactValues = {3, 4, 5};
  EXPECT_EQ(large.TotalImpact(), 12U);

  const ProgramEntry entry;
  EXPECT_EQ(static_cast<std::int32_t>(entry.type), 0);
  EXPECT_EQ(entry.state, ProgramEntryState::Disabled);
}

// Hands out whatever array the test set up and records what the service gives back.
class FakeEngine final : public IProgramDeactivator {
 public:
  ProgramItemData* listArray = nullptr;
  std::uint32_t listCount = 0;
  ProgramEntryData* entryArray = nullptr;
  std::uint32_t entryCount = 0;
  std::vector<ProgramItemData*> freedLists;
  std::vector<ProgramEntryData*> freedEntries;
  std::vector<WideString> entryRequests;

  void GetProgramList(ProgramItemData** items, std::uint32_t* count) override {
    *items = listArray;
    *count = listCount;
  }
  void FreeProgramList(ProgramItemData* items) override { freedLists.push_back(items); }
  void GetProgramEntries(const WideString& programId, ProgramEntryData** entries, std::uint32_t* count) override {
    entryRequests.push_back(programId);
    *entries = entryArray;
    *count = entryCount;
  }
  void FreeProgramEntries(ProgramEntryData* entries) override { freedEntries.push_back(entries); }

  bool Initialize() override { return true; }
  void StartScan() override {}
  void StopScan() override {}
  void SetProgressCallback(ProgressCallback) override {}
  void SetProgramStatusCallback(ProgramStatusCallback) override {}
  ProgramDeactivatorStatus GetStatus() override { return {}; }
  void GetProgramDetails(const WideString&, ProgramDetailsData** details) override { *details = nullptr; }
  void FreeProgramDetails(ProgramDetailsData*) override {}
  void SetIgnore(const WideString&, bool) override {}
  void WakeProgram(const WideString&) override {}
  void SleepProgram(const WideString&) override {}
  void RevertAll(bool) override {}
  void OnSessionChange(std::uint32_t) override {}
};

std::vector<ProgramItem> Untouched() {
  ProgramItem marker;
  marker.id = W("kept");
  marker.opaqueValue = 77;
  return {marker};
}

TEST(ReadProgramList, NoArrayOrNoCountLeavesTheVectorAndReleasesNothing) {
  ProgramItemData one{};
  const struct {
    const char* name;
    ProgramItemData* array;
    std::uint32_t count;
  } cases[] = {{"null array", nullptr, 0}, {"null array with a count", nullptr, 3}, {"array with count 0", &one, 0}};
  for (const auto& c : cases) {
    FakeEngine engine;
    engine.listArray = c.array;
    engine.listCount = c.count;
    std::vector<ProgramItem> items = Untouched();
    ReadProgramList(engine, items);
    ASSERT_EQ(items.size(), 1U) << c.name;
    EXPECT_EQ(items[0].id, W("kept")) << c.name;
    EXPECT_EQ(items[0].opaqueValue, 77) << c.name;
    EXPECT_TRUE(engine.freedLists.empty()) << c.name;
  }
}

TEST(ReadProgramList, CopiesEveryFieldInEngineOrderAndReleasesOnce) {
  ProgramItemData array[3] = {
      {ProgramState::Deactivated, ProgramSubState::DeactivatedScheduled, nullptr, nullptr, nullptr, 5, {3, 4, 5}},
      {static_cast<ProgramState>(-1), ProgramSubState::None, nullptr, nullptr, nullptr, -9, {0, 0, 0}},
      {ProgramState::Ignored, static_cast<ProgramSubState>(42), nullptr, nullptr, nullptr, 0, {4294967295U, 1, 0}},
  };
  const WideString ids[] = {W("{A}"), W("{B}"), W("{C}")};
  const WideString titles[] = {W("Alpha \xC3\xA9"), W(""), W("Gamma")};
  array[0].id = ids[0].c_str();
  array[0].title = titles[0].c_str();
  array[0].iconPath = SORVANE_WIDE("C:\\icons\\a.ico");
  array[1].id = ids[1].c_str();
  array[1].title = titles[1].c_str();  // empty text
  array[1].iconPath = nullptr;         // no text at all reads as empty
  array[2].id = ids[2].c_str();
  array[2].title = titles[2].c_str();
  array[2].iconPath = SORVANE_WIDE("");

  FakeEngine engine;
  engine.listArray = array;
  engine.listCount = 3;
  // Longer than the answer: the surplus goes.
  std::vector<ProgramItem> items(5, Untouched()[0]);
  ReadProgramList(engine, items);

  ASSERT_EQ(items.size(), 3U);
  EXPECT_EQ(items[0].id, W("{A}"));
  EXPECT_EQ(items[0].title, W("Alpha \xC3\xA9"));
  EXPECT_EQ(items[0].iconPath, W("C:\\icons\\a.ico"));
  EXPECT_EQ(items[0].state, ProgramState::Deactivated);
  EXPECT_EQ(items[0].subState, ProgramSubState::DeactivatedScheduled);
  EXPECT_EQ(items[0].opaqueValue, 5);
  EXPECT_EQ(items[0].TotalImpact(), 12U);
  EXPECT_EQ(items[1].id, W("{B}"));
  EXPECT_EQ(items[1].title, WideString());
  EXPECT_EQ(items[1].iconPath, WideString());
  EXPECT_EQ(static_cast<std::int32_t>(items[1].state), -1);
  EXPECT_EQ(items[1].opaqueValue, -9);
  EXPECT_EQ(items[2].id, W("{C}"));
  EXPECT_EQ(static_cast<std::int32_t>(items[2].subState), 42);
  EXPECT_EQ(items[2].impactValues[0], 4294967295U);
  EXPECT_EQ(items[2].impactValues[1], 1U);
  EXPECT_EQ(items[2].TotalImpact(), 0U);

  ASSERT_EQ(engine.freedLists.size(), 1U);
  EXPECT_EQ(engine.freedLists[0], array);
}

TEST(ReadProgramList, ShorterVectorGrowsWithDefaultedElements) {
  ProgramItemData array[2] = {};
  array[0].id = SORVANE_WIDE("one");
  array[1].id = SORVANE_WIDE("two");
  FakeEngine engine;
  engine.listArray = array;
  engine.listCount = 2;
  std::vector<ProgramItem> items;
  ReadProgramList(engine, items);
  ASSERT_EQ(items.size(), 2U);
  EXPECT_EQ(items[1].id, W("two"));
  EXPECT_EQ(items[1].title, WideString());
  EXPECT_EQ(engine.freedLists.size(), 1U);
}

TEST(ReadProgramEntries, CopiesEntriesForTheGivenProgramAndReleasesOnce) {
  ProgramEntryData array[2] = {
      {SORVANE_WIDE("uid-1"), SORVANE_WIDE("Updater"), SORVANE_WIDE("C:\\a.exe"), ProgramEntryType::Service,
       ProgramEntryState::EnabledTemporarily},
      {nullptr, nullptr, nullptr, static_cast<ProgramEntryType>(0), static_cast<ProgramEntryState>(9)},
  };
  FakeEngine engine;
  engine.entryArray = array;
  engine.entryCount = 2;
  std::vector<ProgramEntry> entries;
  ReadProgramEntries(engine, W("{\xF0\x9F\x98\x80}"), entries);

  ASSERT_EQ(engine.entryRequests.size(), 1U);
  EXPECT_EQ(engine.entryRequests[0], W("{\xF0\x9F\x98\x80}"));
  ASSERT_EQ(entries.size(), 2U);
  EXPECT_EQ(entries[0].uid, W("uid-1"));
  EXPECT_EQ(entries[0].name, W("Updater"));
  EXPECT_EQ(entries[0].fullPath, W("C:\\a.exe"));
  EXPECT_EQ(entries[0].type, ProgramEntryType::Service);
  EXPECT_EQ(entries[0].state, ProgramEntryState::EnabledTemporarily);
  EXPECT_EQ(entries[1].uid, WideString());
  EXPECT_EQ(entries[1].name, WideString());
  EXPECT_EQ(entries[1].fullPath, WideString());
  EXPECT_EQ(static_cast<std::int32_t>(entries[1].state), 9);
  ASSERT_EQ(engine.freedEntries.size(), 1U);
  EXPECT_EQ(engine.freedEntries[0], array);
}

TEST(ReadProgramEntries, NoArrayOrNoCountLeavesTheVectorAndReleasesNothing) {
  ProgramEntryData one{};
  for (auto [array, count] : {std::pair<ProgramEntryData*, std::uint32_t>{nullptr, 2}, {&one, 0}}) {
    FakeEngine engine;
    engine.entryArray = array;
    engine.entryCount = count;
    std::vector<ProgramEntry> entries(1);
    entries[0].uid = W("kept");
    ReadProgramEntries(engine, W("x"), entries);
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0].uid, W("kept"));
    EXPECT_TRUE(engine.freedEntries.empty());
  }
}

}  // namespace
}  // namespace ProgramDeactivatorSDK
