#pragma once

// The engine library's vocabulary: its enumerations, the records it exchanges in memory
// (a binary interface: little-endian, natural alignment, 64-bit pointers), the records the
// service copies them into, and the interface through which the engine is driven.

#include "common/WideText.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace ProgramDeactivatorSDK {

using Sorvane::WideChar;
using Sorvane::WideString;

// The engine's enumerations, which the replies carry as numbers, one list each:
// X(enumerator, value, display text). Each list makes its enumeration here and its texts in
// EngineRecords.cpp; a value in no list is legal input and shows the list's fallback text.

#define SORVANE_PROGRAM_DEACTIVATOR_STATES(X) \
  X(NotScanned, 0, "Not Scanned")             \
  X(Scanning, 1, "Scanning")                  \
  X(Scanned, 2, "Scanned")                    \
  X(Rescanning, 3, "Rescanning")              \
  X(Error, 4, "Error")

#define SORVANE_PROGRAM_STATES(X)    \
  X(Found, 0, "Found")               \
  X(Deactivated, 1, "Deactivated")   \
  X(Deactivating, 2, "Deactivating") \
  X(Activating, 3, "Activating")     \
  X(Ignored, 4, "Ignored")

// Suffixes: the program item's log line writes them straight behind the state's text.
#define SORVANE_PROGRAM_SUB_STATES(X)                              \
  X(None, 0, "")                                                   \
  X(DeactivatedExternal, 1, ", Deactivated External")              \
  X(DeactivatedScheduled, 2, ", Deactivated Scheduled")            \
  X(DeactivatedReenabled, 3, ", Deactivated Reenabled")

// 0 has no enumerator of its own.
#define SORVANE_PROGRAM_ENTRY_TYPES(X)     \
  X(Service, 1, "Service")                 \
  X(ScheduledTask, 2, "Scheduled Task")    \
  X(StartMenu, 3, "Start Menu")            \
  X(Registry, 4, "Registry")

#define SORVANE_PROGRAM_ENTRY_STATES(X)                \
  X(Disabled, 0, "Disabled")                           \
  X(Enabled, 1, "Enabled")                             \
  X(EnabledTemporarily, 2, "Enabled Temporarily")

#define SORVANE_ENGINE_ENUMERATOR(name, value, text) name = value,

enum class ProgramDeactivatorState : std::int32_t { SORVANE_PROGRAM_DEACTIVATOR_STATES(SORVANE_ENGINE_ENUMERATOR) };
enum class ProgramState : std::int32_t { SORVANE_PROGRAM_STATES(SORVANE_ENGINE_ENUMERATOR) };
enum class ProgramSubState : std::int32_t { SORVANE_PROGRAM_SUB_STATES(SORVANE_ENGINE_ENUMERATOR) };
enum class ProgramEntryType : std::int32_t { SORVANE_PROGRAM_ENTRY_TYPES(SORVANE_ENGINE_ENUMERATOR) };
enum class ProgramEntryState : std::int32_t { SORVANE_PROGRAM_ENTRY_STATES(SORVANE_ENGINE_ENUMERATOR) };

#undef SORVANE_ENGINE_ENUMERATOR

// Given to the engine at creation and on every settings message from a client.
struct ProgramDeactivatorSettings {
  bool debugLogging = false;
  bool internalReporting = false;
};
static_assert(sizeof(ProgramDeactivatorSettings) == 2);

struct ProgramDeactivatorConfiguration {
  WideString productName1;
  WideString productName2;
  WideString dataFolder;
  WideString logFolder;
  WideString productName3;
  WideString databaseFileName;
  WideString cacheDatabaseFileName;
  WideString reactivatorPath;
  WideString serviceName;
  bool serviceStartupAutomatic = false;
};

// ---- Records at the library boundary (engine-owned memory) ----

struct ProgramDeactivatorStatus {
  ProgramDeactivatorState state = ProgramDeactivatorState::NotScanned;
  std::uint32_t percent = 0;
  std::uint32_t foundItems = 0;
  std::uint32_t foundPotential = 0;
  std::uint32_t deactivatedItems = 0;
  std::uint32_t deactivatedPotential = 0;
  std::uint32_t ignoredItems = 0;
  std::uint32_t impact = 0;
};

struct ProgramItemData {
  ProgramState state;
  ProgramSubState subState;
  const WideChar* id;
  const WideChar* title;
  const WideChar* iconPath;
  std::int32_t opaqueValue;
  std::uint32_t impactValues[3];
};

struct ProgramDetailsData {
  const WideChar* name;
  const WideChar* publisher;
  const WideChar* version;
  std::int64_t installDate;
};

struct ProgramEntryData {
  const WideChar* uid;
  const WideChar* name;
  const WideChar* fullPath;
  ProgramEntryType type;
  ProgramEntryState state;
};

#if INTPTR_MAX == INT64_MAX
static_assert(sizeof(ProgramDeactivatorStatus) == 32);
static_assert(offsetof(ProgramDeactivatorStatus, percent) == 4);
static_assert(offsetof(ProgramDeactivatorStatus, foundItems) == 8);
static_assert(offsetof(ProgramDeactivatorStatus, foundPotential) == 12);
static_assert(offsetof(ProgramDeactivatorStatus, deactivatedItems) == 16);
static_assert(offsetof(ProgramDeactivatorStatus, deactivatedPotential) == 20);
static_assert(offsetof(ProgramDeactivatorStatus, ignoredItems) == 24);
static_assert(offsetof(ProgramDeactivatorStatus, impact) == 28);

static_assert(sizeof(ProgramItemData) == 48);
static_assert(offsetof(ProgramItemData, subState) == 4);
static_assert(offsetof(ProgramItemData, id) == 8);
static_assert(offsetof(ProgramItemData, title) == 16);
static_assert(offsetof(ProgramItemData, iconPath) == 24);
static_assert(offsetof(ProgramItemData, opaqueValue) == 32);
static_assert(offsetof(ProgramItemData, impactValues) == 36);

static_assert(sizeof(ProgramDetailsData) == 32);
static_assert(offsetof(ProgramDetailsData, publisher) == 8);
static_assert(offsetof(ProgramDetailsData, version) == 16);
static_assert(offsetof(ProgramDetailsData, installDate) == 24);

static_assert(sizeof(ProgramEntryData) == 32);
static_assert(offsetof(ProgramEntryData, name) == 8);
static_assert(offsetof(ProgramEntryData, fullPath) == 16);
static_assert(offsetof(ProgramEntryData, type) == 24);
static_assert(offsetof(ProgramEntryData, state) == 28);
#endif

// ---- Service-side copies ----

struct ProgramItem {
  WideString id;
  ProgramState state = ProgramState::Found;
  ProgramSubState subState = ProgramSubState::None;
  WideString title;
  WideString iconPath;
  std::int32_t opaqueValue = -1;
  std::array<std::uint32_t, 3> impactValues{0, 0, 0};

  // Sum of the three components; wraps at 32 bits like the engine's own arithmetic.
  std::uint32_t TotalImpact() const { return impactValues[0] + impactValues[1] + impactValues[2]; }
};

struct ProgramDetails {
  WideString name;
  WideString publisher;
  WideString version;
  std::int64_t installDate = 0;
};

struct ProgramEntry {
  WideString uid;
  WideString name;
  WideString fullPath;
  ProgramEntryType type = static_cast<ProgramEntryType>(0);
  ProgramEntryState state = ProgramEntryState::Disabled;
};

// ---- Callbacks and the engine interface ----

// Texts are zero-terminated and valid only for the duration of the call.
using ProgressCallback = std::function<void(ProgramDeactivatorState state, std::uint32_t percent,
                                            const WideChar* description)>;
using ProgramStatusCallback =
    std::function<void(const WideChar* programId, ProgramState state, ProgramSubState subState)>;

// Owned by the engine; handed out by GetInterface and taken back by FreeInterface.
class IProgramDeactivator {
 public:
  virtual bool Initialize() = 0;
  virtual void StartScan() = 0;
  virtual void StopScan() = 0;
  virtual void SetProgressCallback(ProgressCallback callback) = 0;
  virtual void SetProgramStatusCallback(ProgramStatusCallback callback) = 0;
  virtual ProgramDeactivatorStatus GetStatus() = 0;
  virtual void GetProgramList(ProgramItemData** items, std::uint32_t* count) = 0;
  virtual void FreeProgramList(ProgramItemData* items) = 0;
  virtual void GetProgramDetails(const WideString& programId, ProgramDetailsData** details) = 0;
  virtual void FreeProgramDetails(ProgramDetailsData* details) = 0;
  virtual void GetProgramEntries(const WideString& programId, ProgramEntryData** entries,
                                 std::uint32_t* count) = 0;
  virtual void FreeProgramEntries(ProgramEntryData* entries) = 0;
  virtual void SetIgnore(const WideString& programId, bool ignore) = 0;
  virtual void WakeProgram(const WideString& programId) = 0;
  virtual void SleepProgram(const WideString& programId) = 0;
  virtual void RevertAll(bool everything) = 0;
  virtual void OnSessionChange(std::uint32_t reason) = 0;

 protected:
  ~IProgramDeactivator() = default;
};

}  // namespace ProgramDeactivatorSDK
