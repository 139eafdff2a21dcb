/*
 * Plays the engine from a script that the test fills. Each engine call goes into a log and then,
 * depending on the operation, runs the test's hook, answers from the script or stores a callback,
 * so a test can steer its caller and afterwards check what was asked. One mutex guards the
 * scripted programs and status, the log and the handed-out records. It is not recursive, so hooks
 * and callbacks run without it and may use the double themselves. The library functions at the end
 * work on a separate script shared with the test.
 */
#include "tests/support/EngineDouble.h"

#include "common/TextConversion.h"
#include "platform/LibrarySearchPath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

namespace Sorvane::Testing {

using namespace ProgramDeactivatorSDK;

EngineDouble::EngineDouble() = default;
EngineDouble::~EngineDouble() = default;

void EngineDouble::SetPrograms(std::vector<ScriptedProgram> newPrograms) {
  const std::lock_guard<std::mutex> lock(mutex);
  programs = std::move(newPrograms);
  indexById.clear();
  for (std::size_t i = 0; i < programs.size(); ++i) {
    // emplace keeps the first position of an ID: for programs a, b, a the index holds a at 0 and b
    // at 1, so lookups answer from the first a, while the list call is still given all three.
    indexById.emplace(programs[i].id, i);
  }
}

// Changes the script only: a caller that should hear of the change needs FireProgramStatus as
// well. An unknown ID changes nothing, and indexById stays valid because no program moves.
void EngineDouble::SetProgramState(const WideString& id, ProgramState state, ProgramSubState subState) {
  const std::lock_guard<std::mutex> lock(mutex);
  for (ScriptedProgram& program : programs) {
    if (program.id == id) {
      program.state = state;
      program.subState = subState;
    }
  }
}

void EngineDouble::SetStatus(const ProgramDeactivatorStatus& newStatus) {
  const std::lock_guard<std::mutex> lock(mutex);
  status = newStatus;
}

// Reports without holding the mutex, so a callback may call back into the double, for example
// GetStatus. The scripted status stays as it was; SetStatus changes that.
void EngineDouble::FireProgress(ProgramDeactivatorState state, std::uint32_t percent, const WideString& description) {
  callbacks.ReportProgress(state, percent, description);
}

void EngineDouble::FireProgramStatus(const WideString& programId, ProgramState state, ProgramSubState subState) {
  callbacks.ReportProgramStatus(programId, state, subState);
}

bool EngineDouble::HasCallbacks() const { return callbacks.HasBoth(); }

std::vector<std::string> EngineDouble::Calls() const {
  const std::lock_guard<std::mutex> lock(mutex);
  return calls;
}

std::size_t EngineDouble::CountCalls(const std::string& name) const {
  const std::lock_guard<std::mutex> lock(mutex);
  return static_cast<std::size_t>(std::count_if(calls.begin(), calls.end(), [&](const std::string& call) {
    // The colon keeps longer names apart: "SetIgnore" counts "SetIgnore:chrome:true", but
    // "SetProgram" does not count "SetProgramStatusCallback". A name may carry leading arguments,
    // so "SetIgnore:chrome" counts both true and false.
    return call == name || call.rfind(name + ":", 0) == 0;
  }));
}

void EngineDouble::ClearCalls() {
  const std::lock_guard<std::mutex> lock(mutex);
  calls.clear();
}

std::size_t EngineDouble::Outstanding() const {
  const std::lock_guard<std::mutex> lock(mutex);
  return handouts.Outstanding();
}

std::size_t EngineDouble::BadReleases() const {
  const std::lock_guard<std::mutex> lock(mutex);
  return handouts.BadReleases();
}

// Takes the mutex itself, so callers must record before they lock. With recordCalls off the log
// stays as it is and CountCalls sees nothing new.
void EngineDouble::Record(std::string call) {
  if (!recordCalls) {
    return;
  }
  const std::lock_guard<std::mutex> lock(mutex);
  calls.push_back(std::move(call));
}

// Must be called without the mutex, since a hook may script the double or fire events. An
// operation without a hook, or with an empty one, just goes on.
void EngineDouble::RunDuring(const std::string& name) {
  const auto hook = during.find(name);
  if (hook != during.end() && hook->second) {
    hook->second();
  }
}

// A bad release fails the running test without stopping it, so the caller's remaining cleanup
// still runs.
void EngineDouble::Release(const void* record, RecordHandouts::Kind kind) {
  const std::lock_guard<std::mutex> lock(mutex);
  if (!handouts.GiveBack(record, kind)) {
    ADD_FAILURE() << "release of a " << RecordHandouts::Describe(kind) << " that was not handed out, or twice";
  }
}

// The caller must hold the mutex for as long as it uses the result, because SetPrograms replaces
// the vector the pointer leads into.
const ScriptedProgram* EngineDouble::Find(const WideString& id) const {
  const auto found = indexById.find(id);
  return found == indexById.end() ? nullptr : &programs[found->second];
}

bool EngineDouble::Initialize() {
  Record("Initialize");
  RunDuring("Initialize");
  return initializeResult;
}

void EngineDouble::StartScan() {
  Record("StartScan");
  RunDuring("StartScan");
}

void EngineDouble::StopScan() {
  Record("StopScan");
  RunDuring("StopScan");
}

void EngineDouble::SetProgressCallback(ProgressCallback callback) {
  Record("SetProgressCallback");
  callbacks.SetProgress(std::move(callback));
}

void EngineDouble::SetProgramStatusCallback(ProgramStatusCallback callback) {
  Record("SetProgramStatusCallback");
  callbacks.SetProgramStatus(std::move(callback));
}

ProgramDeactivatorStatus EngineDouble::GetStatus() {
  Record("GetStatus");
  // The hook runs before the status is copied, so a SetStatus inside it already shows in this
  // answer.
  RunDuring("GetStatus");
  const std::lock_guard<std::mutex> lock(mutex);
  return status;
}

void EngineDouble::GetProgramList(ProgramItemData** items, std::uint32_t* count) {
  Record("GetProgramList");
  const std::lock_guard<std::mutex> lock(mutex);
  handouts.HandOutProgramList(programs, items, count);
}

void EngineDouble::FreeProgramList(ProgramItemData* items) {
  Record("FreeProgramList");
  Release(items, RecordHandouts::Kind::ProgramList);
}

void EngineDouble::GetProgramDetails(const WideString& programId, ProgramDetailsData** details) {
  Record("GetProgramDetails:" + ToUtf8(programId));
  const std::lock_guard<std::mutex> lock(mutex);
  const ScriptedProgram* program = Find(programId);
  // For an unknown program, or one scripted without details, `details` is left untouched, so the
  // caller must have set it to null to notice. The call is in the log all the same.
  if (program == nullptr || !program->hasDetails) {
    return;
  }
  handouts.HandOutDetails(program->details.name, program->details.publisher, program->details.version,
                          program->details.installDate, details);
}

void EngineDouble::FreeProgramDetails(ProgramDetailsData* details) {
  Record("FreeProgramDetails");
  Release(details, RecordHandouts::Kind::DetailsRecord);
}

void EngineDouble::GetProgramEntries(const WideString& programId, ProgramEntryData** entries, std::uint32_t* count) {
  Record("GetProgramEntries:" + ToUtf8(programId));
  const std::lock_guard<std::mutex> lock(mutex);
  const ScriptedProgram* program = Find(programId);
  // An unknown program leaves both outputs untouched; a known one without entries still goes
  // through the handout.
  if (program == nullptr) {
    return;
  }
  handouts.HandOutEntries(program->entries, entries, count);
}

void EngineDouble::FreeProgramEntries(ProgramEntryData* entries) {
  Record("FreeProgramEntries");
  Release(entries, RecordHandouts::Kind::EntryList);
}

// Like waking, sleeping and reverting below, this alters no scripted program: a test that wants an
// effect makes it in the hook or with SetProgramState.
void EngineDouble::SetIgnore(const WideString& programId, bool ignore) {
  Record("SetIgnore:" + ToUtf8(programId) + (ignore ? ":true" : ":false"));
  RunDuring("SetIgnore");
}

void EngineDouble::WakeProgram(const WideString& programId) {
  Record("WakeProgram:" + ToUtf8(programId));
  RunDuring("WakeProgram");
}

void EngineDouble::SleepProgram(const WideString& programId) {
  Record("SleepProgram:" + ToUtf8(programId));
  RunDuring("SleepProgram");
}

void EngineDouble::RevertAll(bool everything) {
  Record(std::string("RevertAll:") + (everything ? "true" : "false"));
  RunDuring("RevertAll");
}

void EngineDouble::OnSessionChange(std::uint32_t reason) {
  Record("OnSessionChange:" + std::to_string(reason));
  RunDuring("OnSessionChange");
}

// ---- The library functions ----

std::size_t EngineLibraryScript::CountCalls(const std::string& name) const {
  // Library calls are logged by bare name, without arguments, so an exact match is enough here.
  return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), name));
}

bool EngineLibraryDouble::CreateEnvironment(const ProgramDeactivatorConfiguration& configuration,
                                            const ProgramDeactivatorSettings&) {
  script->calls.push_back("CreateEnvironment");
  script->configurations.push_back(configuration);
  // Read while the call is running, since the caller may put another folder in force once it
  // returns.
  script->searchFoldersDuringCreate.push_back(Platform::CurrentLibrarySearchFolder());
  return script->createResult;
}

// The pointer handed out is not owned by the caller: the script's shared_ptr keeps the engine
// alive, and FreeInterface only logs. With giveInterface off the caller gets null.
void EngineLibraryDouble::GetInterface(IProgramDeactivator** deactivator) {
  script->calls.push_back("GetInterface");
  *deactivator = script->giveInterface ? script->engine.get() : nullptr;
}

void EngineLibraryDouble::UpdateSettings(const ProgramDeactivatorSettings& settings) {
  script->calls.push_back("UpdateSettings");
  script->settingsUpdates.push_back(settings);
}

void EngineLibraryDouble::FreeInterface() { script->calls.push_back("FreeInterface"); }

void EngineLibraryDouble::ShutdownEnvironment() { script->calls.push_back("ShutdownEnvironment"); }

}  // namespace Sorvane::Testing
