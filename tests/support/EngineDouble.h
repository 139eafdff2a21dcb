#pragma once

// An in-process, scriptable stand-in for the engine library and its interface. It records
// every call in order, answers from a script the test fills, checks that every record it
// hands out comes back exactly once through the matching release, and fires the engine's
// callbacks on demand from any thread.

#include "engine/EngineLibrary.h"
#include "engine/ProgramDeactivatorSDK.h"
#include "standins/engine/EngineCallbacks.h"
#include "standins/engine/RecordHandouts.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Sorvane::Testing {

struct ScriptedProgram {
  WideString id;
  WideString title;
  WideString iconPath;
  ProgramDeactivatorSDK::ProgramState state = ProgramDeactivatorSDK::ProgramState::Found;
  ProgramDeactivatorSDK::ProgramSubState subState = ProgramDeactivatorSDK::ProgramSubState::None;
  std::int32_t opaqueValue = 0;
  std::uint32_t impactValues[3] = {0, 0, 0};
  bool hasDetails = true;
  ProgramDeactivatorSDK::ProgramDetails details;
  std::vector<ProgramDeactivatorSDK::ProgramEntry> entries;
};

class EngineDouble final : public ProgramDeactivatorSDK::IProgramDeactivator {
 public:
  EngineDouble();
  ~EngineDouble();

  // ---- Script (set before or between calls) ----
  void SetPrograms(std::vector<ScriptedProgram> programs);
  void SetProgramState(const WideString& id, ProgramDeactivatorSDK::ProgramState state,
                       ProgramDeactivatorSDK::ProgramSubState subState);
  void SetStatus(const ProgramDeactivatorSDK::ProgramDeactivatorStatus& status);
  bool initializeResult = true;
  // Off for benchmarks, where the record of calls would grow without end.
  bool recordCalls = true;
  // Runs inside the named operation, before it returns (for example to fire events while
  // the caller waits). Keys: "StartScan", "SleepProgram", "RevertAll", ...
  std::map<std::string, std::function<void()>> during;

  // ---- Events ----
  void FireProgress(ProgramDeactivatorSDK::ProgramDeactivatorState state, std::uint32_t percent,
                    const WideString& description);
  void FireProgramStatus(const WideString& programId, ProgramDeactivatorSDK::ProgramState state,
                         ProgramDeactivatorSDK::ProgramSubState subState);
  bool HasCallbacks() const;

  // ---- What happened ----
  // One line per call: the operation's name, then ":" and its arguments where it has any
  // ("SleepProgram:chrome", "SetIgnore:chrome:true").
  std::vector<std::string> Calls() const;
  std::size_t CountCalls(const std::string& name) const;
  void ClearCalls();
  // Records handed out and not yet given back.
  std::size_t Outstanding() const;
  // Releases of a record that was not handed out or was already given back.
  std::size_t BadReleases() const;

  // ---- IProgramDeactivator ----
  bool Initialize() override;
  void StartScan() override;
  void StopScan() override;
  void SetProgressCallback(ProgramDeactivatorSDK::ProgressCallback callback) override;
  void SetProgramStatusCallback(ProgramDeactivatorSDK::ProgramStatusCallback callback) override;
  ProgramDeactivatorSDK::ProgramDeactivatorStatus GetStatus() override;
  void GetProgramList(ProgramDeactivatorSDK::ProgramItemData** items, std::uint32_t* count) override;
  void FreeProgramList(ProgramDeactivatorSDK::ProgramItemData* items) override;
  void GetProgramDetails(const WideString& programId, ProgramDeactivatorSDK::ProgramDetailsData** details) override;
  void FreeProgramDetails(ProgramDeactivatorSDK::ProgramDetailsData* details) override;
  void GetProgramEntries(const WideString& programId, ProgramDeactivatorSDK::ProgramEntryData** entries,
                         std::uint32_t* count) override;
  void FreeProgramEntries(ProgramDeactivatorSDK::ProgramEntryData* entries) override;
  void SetIgnore(const WideString& programId, bool ignore) override;
  void WakeProgram(const WideString& programId) override;
  void SleepProgram(const WideString& programId) override;
  void RevertAll(bool everything) override;
  void OnSessionChange(std::uint32_t reason) override;

 private:
  using RecordHandouts = SimulatedEngine::RecordHandouts;

  void Record(std::string call);
  void RunDuring(const std::string& name);
  void Release(const void* record, RecordHandouts::Kind kind);
  const ScriptedProgram* Find(const WideString& id) const;

  mutable std::mutex mutex;
  std::vector<ScriptedProgram> programs;
  // Lookups by ID stay cheap with many programs, so that benchmarks measure the caller.
  std::map<WideString, std::size_t> indexById;
  ProgramDeactivatorSDK::ProgramDeactivatorStatus status{};
  SimulatedEngine::EngineCallbacks callbacks;
  std::vector<std::string> calls;
  RecordHandouts handouts;
};

// The five library functions over an EngineDouble. The test keeps the shared state to
// script the library and read what it was asked.
struct EngineLibraryScript {
  std::shared_ptr<EngineDouble> engine = std::make_shared<EngineDouble>();
  bool createResult = true;
  bool giveInterface = true;
  // Every configuration CreateEnvironment received, and the library search folder that
  // was in force during each call.
  std::vector<ProgramDeactivatorSDK::ProgramDeactivatorConfiguration> configurations;
  std::vector<WideString> searchFoldersDuringCreate;
  std::vector<ProgramDeactivatorSDK::ProgramDeactivatorSettings> settingsUpdates;
  std::vector<std::string> calls;
  std::size_t CountCalls(const std::string& name) const;
};

class EngineLibraryDouble : public ProgramDeactivatorSDK::EngineLibrary {
 public:
  explicit EngineLibraryDouble(std::shared_ptr<EngineLibraryScript> scripted) : script(std::move(scripted)) {}
  bool CreateEnvironment(const ProgramDeactivatorSDK::ProgramDeactivatorConfiguration& configuration,
                         const ProgramDeactivatorSDK::ProgramDeactivatorSettings& settings) override;
  void GetInterface(ProgramDeactivatorSDK::IProgramDeactivator** deactivator) override;
  void UpdateSettings(const ProgramDeactivatorSDK::ProgramDeactivatorSettings& settings) override;
  void FreeInterface() override;
  void ShutdownEnvironment() override;

 private:
  std::shared_ptr<EngineLibraryScript> script;
};

}  // namespace Sorvane::Testing
