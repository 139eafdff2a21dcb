#pragma once

// The records an engine hands out: each lives, with the texts it points into, until the
// caller gives it back through the matching release call. Shared by the simulated engine and
// the tests' scriptable engine, so that both keep the engine's ownership rule the same way
// and both can tell a test what was never given back or given back wrongly.
// Not thread-safe: the engine calls it under its own lock.

#include "engine/ProgramDeactivatorSDK.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <iterator>
#include <map>
#include <memory>
#include <vector>

namespace Sorvane::SimulatedEngine {

class RecordHandouts {
 public:
  enum class Kind { ProgramList, DetailsRecord, EntryList };

  // Hands out the program list; an empty list hands out nothing and leaves `items` and
  // `count` as they were. A program has id, title, iconPath, state, subState, opaqueValue
  // and three impactValues.
  template <typename Program>
  void HandOutProgramList(const std::vector<Program>& programs, ProgramDeactivatorSDK::ProgramItemData** items,
                          std::uint32_t* count) {
    if (programs.empty()) {
      return;
    }
    auto handout = std::make_unique<Handout>(Kind::ProgramList);
    handout->items.reserve(programs.size());
    for (const Program& program : programs) {
      ProgramDeactivatorSDK::ProgramItemData data{};
      data.state = program.state;
      data.subState = program.subState;
      data.id = handout->Keep(program.id);
      data.title = handout->Keep(program.title);
      data.iconPath = handout->Keep(program.iconPath);
      data.opaqueValue = program.opaqueValue;
      std::copy(std::begin(program.impactValues), std::end(program.impactValues), data.impactValues);
      handout->items.push_back(data);
    }
    *items = handout->items.data();
    *count = static_cast<std::uint32_t>(handout->items.size());
    const void* record = handout->items.data();
    Keep(record, std::move(handout));
  }

  void HandOutDetails(const WideString& name, const WideString& publisher, const WideString& version,
                      std::int64_t installDate, ProgramDeactivatorSDK::ProgramDetailsData** details);

  // Hands out one program's start-up entries, by the program list's rule. An entry has uid,
  // name, fullPath, type and state.
  template <typename Entry>
  void HandOutEntries(const std::vector<Entry>& programEntries, ProgramDeactivatorSDK::ProgramEntryData** entries,
                      std::uint32_t* count) {
    if (programEntries.empty()) {
      return;
    }
    auto handout = std::make_unique<Handout>(Kind::EntryList);
    handout->entries.reserve(programEntries.size());
    for (const Entry& entry : programEntries) {
      ProgramDeactivatorSDK::ProgramEntryData data{};
      data.uid = handout->Keep(entry.uid);
      data.name = handout->Keep(entry.name);
      data.fullPath = handout->Keep(entry.fullPath);
      data.type = entry.type;
      data.state = entry.state;
      handout->entries.push_back(data);
    }
    *entries = handout->entries.data();
    *count = static_cast<std::uint32_t>(handout->entries.size());
    const void* record = handout->entries.data();
    Keep(record, std::move(handout));
  }

  // Frees a record handed out as `kind`. One never handed out, given back already or given
  // back through the wrong call is counted and otherwise left alone (false), as a real
  // engine would have to.
  bool GiveBack(const void* record, Kind kind);

  // "program list", "details record", "entry list".
  static const char* Describe(Kind kind);

  // Records handed out and not yet given back.
  std::size_t Outstanding() const { return handouts.size(); }
  std::size_t BadReleases() const { return badReleases; }

 private:
  struct Handout {
    explicit Handout(Kind handedOutAs) : kind(handedOutAs) {}

    const WideChar* Keep(const WideString& text) {
      texts.push_back(text);
      return texts.back().c_str();
    }

    Kind kind;
    // A deque, so that the texts already pointed to never move.
    std::deque<WideString> texts;
    std::vector<ProgramDeactivatorSDK::ProgramItemData> items;
    std::vector<ProgramDeactivatorSDK::ProgramEntryData> entries;
    ProgramDeactivatorSDK::ProgramDetailsData details{};
  };

  // The record's address is taken before the call: the order in which arguments are
  // evaluated is unspecified, and the handout may already be moved from.
  void Keep(const void* record, std::unique_ptr<Handout> handout);

  std::map<const void*, std::unique_ptr<Handout>> handouts;
  std::size_t badReleases = 0;
};

}  // namespace Sorvane::SimulatedEngine
