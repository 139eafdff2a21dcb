#include "standins/engine/SimulatedEngine.h"

#include "common/TextConversion.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <future>
#include <stdexcept>
#include <system_error>

namespace Sorvane::SimulatedEngine {

using namespace ProgramDeactivatorSDK;
using Json = nlohmann::json;

namespace {
// A scan takes a moment per program even without a delay knob, so that progress is visible.
constexpr std::uint32_t kScanStepMs = 25;
}  // namespace

Engine::Engine(Catalogue catalogue, std::optional<std::filesystem::path> stateFilePath)
    : faults(catalogue.faults), stateFile(std::move(stateFilePath)), programs(std::move(catalogue.programs)) {
  for (std::size_t i = 0; i < programs.size(); ++i) {
    programIndex.try_emplace(programs[i].id, i);  // the first of equal IDs wins, as before
  }
  LoadState();
}

Engine::~Engine() { Stop(); }

void Engine::Stop() {
  {
    const std::lock_guard<std::mutex> lock(queueMutex);
    stopping = true;
    cancelledThrough = scanGeneration.load();
  }
  queueChanged.notify_all();
  if (worker.joinable()) {
    if (OnWorkerThread()) {
      worker.detach();  // asked from inside a callback: the thread ends by itself
    } else {
      worker.join();
    }
  }
  callbacks.Clear();
}

void Engine::UpdateSettings(const ProgramDeactivatorSettings& newSettings) {
  const std::lock_guard<std::mutex> lock(mutex);
  settings = newSettings;
}

ProgramDeactivatorSettings Engine::Settings() const {
  const std::lock_guard<std::mutex> lock(mutex);
  return settings;
}

std::size_t Engine::Outstanding() const {
  const std::lock_guard<std::mutex> lock(mutex);
  return handouts.Outstanding();
}

std::size_t Engine::BadReleases() const {
  const std::lock_guard<std::mutex> lock(mutex);
  return handouts.BadReleases();
}

void Engine::MaybeThrow(const char* operation) const {
  if (faults.throwOn == operation) {
    throw std::runtime_error(std::string("simulated engine failure in ") + operation);
  }
}

// ---- The engine's thread ----

bool Engine::OnWorkerThread() const { return workerId.load() == std::this_thread::get_id(); }

void Engine::Post(std::function<void()> task) {
  {
    const std::lock_guard<std::mutex> lock(queueMutex);
    if (stopping) {
      return;
    }
    if (queue.size() >= kQueueLimit) {
      throw std::runtime_error("simulated engine is busy: its queue of work is full");
    }
    queue.push_back(std::move(task));
    if (!worker.joinable()) {
      worker = std::thread([this] { WorkerLoop(); });
    }
  }
  queueChanged.notify_all();
}

void Engine::RunAndWait(const std::function<void()>& task) {
  if (OnWorkerThread()) {
    task();
    return;
  }
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  // The promise lives only in the task: a task dropped at shutdown breaks it.
  Post([task, done = std::move(done)] {
    task();
    done->set_value();
  });
  try {
    finished.get();
  } catch (const std::future_error&) {
  }
}

void Engine::WorkerLoop() {
  workerId = std::this_thread::get_id();
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(queueMutex);
      queueChanged.wait(lock, [this] { return stopping || !queue.empty(); });
      if (stopping) {
        queue.clear();  // breaks the promises of waiting callers
        return;
      }
      task = std::move(queue.front());
      queue.pop_front();
    }
    task();
  }
}

void Engine::Pause(std::uint32_t baseMs) const {
  const std::uint32_t total = baseMs + faults.delayMs;
  if (total > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(total));
  }
}

// ---- Events ----

void Engine::ReportProgress(ProgramDeactivatorState state, std::uint32_t percent, const WideString& description) {
  callbacks.ReportProgress(state, percent, description);
}

void Engine::ReportStatus(const WideString& programId, ProgramState state, ProgramSubState subState) {
  const ProgramStatusCallback callback = callbacks.ProgramStatus();
  if (!callback) {
    return;
  }
  std::vector<std::thread> others;
  for (std::uint32_t i = 1; i < faults.eventThreads; ++i) {
    others.emplace_back([&] { callback(programId.c_str(), state, subState); });
  }
  callback(programId.c_str(), state, subState);
  for (std::thread& other : others) {
    other.join();
  }
}

// ---- Interface ----

bool Engine::Initialize() {
  MaybeThrow("Initialize");
  return !faults.initializeFails;
}

void Engine::SetProgressCallback(ProgressCallback callback) {
  MaybeThrow("SetProgressCallback");
  callbacks.SetProgress(std::move(callback));
}

void Engine::SetProgramStatusCallback(ProgramStatusCallback callback) {
  MaybeThrow("SetProgramStatusCallback");
  callbacks.SetProgramStatus(std::move(callback));
}

void Engine::StartScan() {
  MaybeThrow("StartScan");
  const std::uint64_t generation = ++scanGeneration;
  Post([this, generation] { RunScan(generation); });
}

bool Engine::ScanCancelled(std::uint64_t generation) const { return cancelledThrough.load() >= generation; }

void Engine::RunScan(std::uint64_t generation) {
  if (ScanCancelled(generation)) {
    return;
  }
  {
    const std::lock_guard<std::mutex> lock(queueMutex);
    scanRunning = true;
  }
  std::vector<WideString> titles;
  {
    const std::lock_guard<std::mutex> lock(mutex);
    scanState = ProgramDeactivatorState::Scanning;
    scanPercent = 0;
    for (const CatalogueProgram& program : programs) titles.push_back(program.title);
  }
  bool cancelled = false;
  for (std::size_t i = 0; i < titles.size() && !cancelled; ++i) {
    Pause(kScanStepMs);
    cancelled = ScanCancelled(generation);
    if (!cancelled) {
      const auto percent = static_cast<std::uint32_t>((i + 1) * 100 / (titles.size() + 1));
      {
        const std::lock_guard<std::mutex> lock(mutex);
        scanPercent = percent;
      }
      ReportProgress(ProgramDeactivatorState::Scanning, percent, SORVANE_WIDE("Scanning ") + titles[i]);
    }
  }
  cancelled = cancelled || ScanCancelled(generation);
  {
    const std::lock_guard<std::mutex> lock(mutex);
    if (cancelled) {
      scanState = scannedBefore ? ProgramDeactivatorState::Scanned : ProgramDeactivatorState::NotScanned;
      scanPercent = scannedBefore ? 100 : 0;
    } else {
      scanState = ProgramDeactivatorState::Scanned;
      scanPercent = 100;
      scannedBefore = true;
      SaveState();
    }
  }
  if (!cancelled) {
    ReportProgress(ProgramDeactivatorState::Scanned, 100, SORVANE_WIDE("Scan complete"));
  }
  {
    const std::lock_guard<std::mutex> lock(queueMutex);
    scanRunning = false;
  }
  queueChanged.notify_all();
}

void Engine::StopScan() {
  MaybeThrow("StopScan");
  cancelledThrough = scanGeneration.load();
  if (OnWorkerThread()) {
    return;
  }
  // Once StopScan returns, the stopped scan reports nothing more.
  std::unique_lock<std::mutex> lock(queueMutex);
  queueChanged.wait(lock, [this] { return !scanRunning || stopping; });
}

ProgramDeactivatorStatus Engine::GetStatus() {
  MaybeThrow("GetStatus");
  const std::lock_guard<std::mutex> lock(mutex);
  ProgramDeactivatorStatus status;
  status.state = scanState;
  status.percent = scanPercent;
  for (const CatalogueProgram& program : programs) {
    const std::uint32_t impact = program.impactValues[0] + program.impactValues[1] + program.impactValues[2];
    ++status.foundItems;
    if (program.state == ProgramState::Deactivated) {
      ++status.deactivatedItems;
      status.deactivatedPotential += impact;
    } else if (program.state == ProgramState::Ignored) {
      ++status.ignoredItems;
    } else {
      status.foundPotential += impact;
      status.impact += impact;
    }
  }
  return status;
}

CatalogueProgram* Engine::Find(const WideString& programId) {
  const auto found = programIndex.find(programId);
  return found == programIndex.end() ? nullptr : &programs[found->second];
}

void Engine::GetProgramList(ProgramItemData** items, std::uint32_t* count) {
  MaybeThrow("GetProgramList");
  const std::lock_guard<std::mutex> lock(mutex);
  handouts.HandOutProgramList(programs, items, count);
}

void Engine::FreeProgramList(ProgramItemData* items) { Release(items, RecordHandouts::Kind::ProgramList); }

void Engine::GetProgramDetails(const WideString& programId, ProgramDetailsData** details) {
  MaybeThrow("GetProgramDetails");
  const std::lock_guard<std::mutex> lock(mutex);
  const CatalogueProgram* program = Find(programId);
  if (program == nullptr) {
    return;
  }
  handouts.HandOutDetails(program->name, program->publisher, program->version, program->installDate, details);
}

void Engine::FreeProgramDetails(ProgramDetailsData* details) { Release(details, RecordHandouts::Kind::DetailsRecord); }

void Engine::GetProgramEntries(const WideString& programId, ProgramEntryData** entries, std::uint32_t* count) {
  MaybeThrow("GetProgramEntries");
  const std::lock_guard<std::mutex> lock(mutex);
  const CatalogueProgram* program = Find(programId);
  if (program == nullptr) {
    return;
  }
  handouts.HandOutEntries(program->entries, entries, count);
}

void Engine::FreeProgramEntries(ProgramEntryData* entries) { Release(entries, RecordHandouts::Kind::EntryList); }

void Engine::Release(const void* record, RecordHandouts::Kind kind) {
  const std::lock_guard<std::mutex> lock(mutex);
  handouts.GiveBack(record, kind);
}

void Engine::ChangeState(const WideString& programId, ProgramState state) {
  Pause(0);
  ProgramSubState subState = ProgramSubState::None;
  {
    const std::lock_guard<std::mutex> lock(mutex);
    CatalogueProgram* program = Find(programId);
    if (program == nullptr) {
      return;  // nothing by that name: nothing changes and nothing is reported
    }
    program->state = state;
    program->subState = subState;
    const ProgramEntryState entryState =
        state == ProgramState::Deactivated ? ProgramEntryState::Disabled : ProgramEntryState::Enabled;
    for (CatalogueEntry& entry : program->entries) entry.state = entryState;
    SaveState();
  }
  ReportStatus(programId, state, subState);
}

void Engine::SleepProgram(const WideString& programId) {
  MaybeThrow("SleepProgram");
  Post([this, programId] { ChangeState(programId, ProgramState::Deactivated); });
}

void Engine::WakeProgram(const WideString& programId) {
  MaybeThrow("WakeProgram");
  Post([this, programId] { ChangeState(programId, ProgramState::Found); });
}

void Engine::SetIgnore(const WideString& programId, bool ignore) {
  MaybeThrow("SetIgnore");
  Post([this, programId, ignore] { ChangeState(programId, ignore ? ProgramState::Ignored : ProgramState::Found); });
}

void Engine::RevertAll(bool) {
  MaybeThrow("RevertAll");
  // Programs put to sleep by something else are not ours to wake.
  RunAndWait([this] {
    std::vector<WideString> asleep;
    {
      const std::lock_guard<std::mutex> lock(mutex);
      for (const CatalogueProgram& program : programs) {
        if (program.state == ProgramState::Deactivated && program.subState != ProgramSubState::DeactivatedExternal) {
          asleep.push_back(program.id);
        }
      }
    }
    for (const WideString& id : asleep) {
      ChangeState(id, ProgramState::Found);
    }
  });
}

void Engine::OnSessionChange(std::uint32_t) {
  MaybeThrow("OnSessionChange");
  const std::lock_guard<std::mutex> lock(mutex);
  SaveState();
}

// ---- Persistence ----

void Engine::LoadState() {
  if (!stateFile) {
    return;
  }
  std::ifstream file(*stateFile);
  if (!file) {
    return;
  }
  try {
    const Json state = Json::parse(file);
    scannedBefore = state.value("scanned", false);
    if (scannedBefore) {
      scanState = ProgramDeactivatorState::Scanned;
      scanPercent = 100;
    }
    const Json& saved = state.at("programs");
    for (CatalogueProgram& program : programs) {
      const auto found = saved.find(ToUtf8(program.id));
      if (found != saved.end()) {
        program.state = static_cast<ProgramState>(found->at("state").get<std::int32_t>());
        program.subState = static_cast<ProgramSubState>(found->at("subState").get<std::int32_t>());
      }
    }
  } catch (const std::exception&) {
    // An unreadable state file is a fresh start, not a broken engine.
  }
}

void Engine::SaveState() {
  if (!stateFile) {
    return;
  }
  Json saved = Json::object();
  for (const CatalogueProgram& program : programs) {
    saved[ToUtf8(program.id)] = {{"state", static_cast<std::int32_t>(program.state)},
                                 {"subState", static_cast<std::int32_t>(program.subState)}};
  }
  const Json state = {{"scanned", scannedBefore}, {"programs", std::move(saved)}};
  // Written beside and then moved over the old file, so that a crash mid-write leaves the
  // previous state intact.
  std::filesystem::path temporary = *stateFile;
  temporary += ".tmp";
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    if (!file) {
      return;
    }
    file << state.dump(2, ' ', false, Json::error_handler_t::replace);
    if (!file.flush()) {
      return;
    }
  }
  std::error_code error;
  std::filesystem::rename(temporary, *stateFile, error);
  if (error) {
    std::filesystem::remove(*stateFile, error);
    std::filesystem::rename(temporary, *stateFile, error);
  }
}

}  // namespace Sorvane::SimulatedEngine
