#pragma once

// A program-deactivation engine that behaves like the real one as far as the service can
// tell: scans and state changes run on the engine's own thread and report back through the
// callbacks, state survives restarts in the data folder, and every record it hands out
// stays valid until it comes back through the matching release.

#include "engine/ProgramDeactivatorSDK.h"
#include "standins/engine/Catalogue.h"
#include "standins/engine/EngineCallbacks.h"
#include "standins/engine/RecordHandouts.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

namespace Sorvane::SimulatedEngine {

class Engine final : public ProgramDeactivatorSDK::IProgramDeactivator {
 public:
  // `stateFilePath`: where the programs' states persist; none keeps them in memory only.
  Engine(Catalogue catalogue, std::optional<std::filesystem::path> stateFilePath);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Work taken and not yet begun. A real engine's calls stop taking work somewhere too;
  // past this an operation that would queue work fails and queues nothing.
  static constexpr std::size_t kQueueLimit = 1024;

  // Ends the engine's thread. No callback runs once it has returned.
  void Stop();

  void UpdateSettings(const ProgramDeactivatorSDK::ProgramDeactivatorSettings& settings);
  ProgramDeactivatorSDK::ProgramDeactivatorSettings Settings() const;
  const Faults& GetFaults() const { return faults; }
  // Records handed out and not yet released; releases of records never handed out or
  // released twice (counted and otherwise ignored).
  std::size_t Outstanding() const;
  std::size_t BadReleases() const;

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
  void MaybeThrow(const char* operation) const;
  void Post(std::function<void()> task);
  void RunAndWait(const std::function<void()>& task);
  bool OnWorkerThread() const;
  void WorkerLoop();
  void Pause(std::uint32_t baseMs) const;
  void RunScan(std::uint64_t generation);
  bool ScanCancelled(std::uint64_t generation) const;
  void ChangeState(const WideString& programId, ProgramDeactivatorSDK::ProgramState state);
  void ReportProgress(ProgramDeactivatorSDK::ProgramDeactivatorState state, std::uint32_t percent,
                      const WideString& description);
  void ReportStatus(const WideString& programId, ProgramDeactivatorSDK::ProgramState state,
                    ProgramDeactivatorSDK::ProgramSubState subState);
  CatalogueProgram* Find(const WideString& programId);
  void LoadState();
  void SaveState();
  void Release(const void* record, RecordHandouts::Kind kind);

  const Faults faults;
  const std::optional<std::filesystem::path> stateFile;

  // Programs, scan state, settings and handed-out records.
  mutable std::mutex mutex;
  std::vector<CatalogueProgram> programs;
  // Position of each program by ID: the service asks for every program by ID when it
  // builds the full program information, which a linear search made quadratic.
  std::unordered_map<WideString, std::size_t> programIndex;
  ProgramDeactivatorSDK::ProgramDeactivatorState scanState = ProgramDeactivatorSDK::ProgramDeactivatorState::NotScanned;
  std::uint32_t scanPercent = 0;
  bool scannedBefore = false;
  ProgramDeactivatorSDK::ProgramDeactivatorSettings settings{};
  RecordHandouts handouts;

  EngineCallbacks callbacks;

  // The engine's own thread and its queue of work, started at the first piece of work.
  std::mutex queueMutex;
  std::condition_variable queueChanged;
  std::deque<std::function<void()>> queue;
  bool stopping = false;
  bool scanRunning = false;
  std::thread worker;
  std::atomic<std::thread::id> workerId{};
  std::atomic<std::uint64_t> scanGeneration{0};
  std::atomic<std::uint64_t> cancelledThrough{0};
};

}  // namespace Sorvane::SimulatedEngine
