#include "tests/support/EngineDouble.h"

#include "common/TextConversion.h"
#include "platform/LibrarySearchPath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

namespace Sorvane::Testing {

using namespace ProgramDeactivatorSDK;

// One record or array handed to the caller, with the texts it points into.
struct EngineDouble::Handout {
  std::string kind;
  std::deque<WideString> texts;
  std::vector<ProgramItemData> items;
  std::vector<ProgramEntryData> entries;
  ProgramDetailsData details{};

  const WideChar* Keep(const WideString& text) {
    texts.push_back(text);
    return texts.back().c_str();
  }
};

EngineDouble::EngineDouble() = default;
EngineDouble::~EngineDouble() = default;

void EngineDouble::SetPrograms(std::vector<ScriptedProgram> newPrograms) {
  const std::lock_guard<std::mutex> lock(mutex);
  programs = std::move(newPrograms);
  indexById.clear();
  for (std::size_t i = 0; i < programs.size(); ++i) {
    indexById.emplace(programs[i].id, i);
  }
}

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

void EngineDouble::FireProgress(ProgramDeactivatorState state, std::uint32_t percent, const WideString& description) {
  ProgressCallback callback;
  {
    const std::lock_guard<std::mutex> lock(mutex);
    callback = progressCallback;
  }
  if (callback) {
    callback(state, percent, description.c_str());
  }
}

void EngineDouble::FireProgramStatus(const WideString& programId, ProgramState state, ProgramSubState subState) {
  ProgramStatusCallback callback;
  {
    const std::lock_guard<std::mutex> lock(mutex);
    callback = programStatusCallback;
  }
  if (callback) {
    callback(programId.c_str(), state, subState);
  }
}

bool EngineDouble::HasCallbacks() const {
  const std::lock_guard<std::mutex> lock(mutex);
  return static_cast<bool>(progressCallback) && static_cast<bool>(programStatusCallback);
}

std::vector<std::string> EngineDouble::Calls() const {
  const std::lock_guard<std::mutex> lock(mutex);
  return calls;
}

std::size_t EngineDouble::CountCalls(const std::string& name) const {
  const std::lock_guard<std::mutex> lock(mutex);
  return static_cast<std::size_t>(std::count_if(calls.begin(), calls.end(), [&](const std::string& call) {
    return call == name || call.rfind(name + ":", 0) == 0;
  }));
}

void EngineDouble::ClearCalls() {
  const std::lock_guard<std::mutex> lock(mutex);
  calls.clear();
}

std::size_t EngineDouble::Outstanding() const {
  const std::lock_guard<std::mutex> lock(mutex);
  return handouts.size();
}

std::size_t EngineDouble::BadReleases() const {
  const std::lock_guard<std::mutex> lock(mutex);
  return badReleases;
}

void EngineDouble::Record(std::string call) {
  if (!recordCalls) {
    return;
  }
  const std::lock_guard<std::mutex> lock(mutex);
  calls.push_back(std::move(call));
}

void EngineDouble::RunDuring(const std::string& name) {
  const auto hook = during.find(name);
  if (hook != during.end() && hook->second) {
    hook->second();
  }
}

void EngineDouble::Release(const void* record, const char* kind) {
  const std::lock_guard<std::mutex> lock(mutex);
  const auto found = handouts.find(record);
  if (found == handouts.end() || found->second->kind != kind) {
    ++badReleases;
    ADD_FAILURE() << "release of a " << kind << " that was not handed out, or twice";
    return;
  }
  handouts.erase(found);
}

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
  const std::lock_guard<std::mutex> lock(mutex);
  progressCallback = std::move(callback);
}

void EngineDouble::SetProgramStatusCallback(ProgramStatusCallback callback) {
  Record("SetProgramStatusCallback");
  const std::lock_guard<std::mutex> lock(mutex);
  programStatusCallback = std::move(callback);
}

ProgramDeactivatorStatus EngineDouble::GetStatus() {
  Record("GetStatus");
  RunDuring("GetStatus");
  const std::lock_guard<std::mutex> lock(mutex);
  return status;
}

void EngineDouble::GetProgramList(ProgramItemData** items, std::uint32_t* count) {
  Record("GetProgramList");
  const std::lock_guard<std::mutex> lock(mutex);
  if (programs.empty()) {
    return;
  }
  auto handout = std::make_unique<Handout>();
  handout->kind = "program list";
  for (const ScriptedProgram& program : programs) {
    ProgramItemData data{};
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
  handouts.emplace(handout->items.data(), std::move(handout));
}

void EngineDouble::FreeProgramList(ProgramItemData* items) {
  Record("FreeProgramList");
  Release(items, "program list");
}

void EngineDouble::GetProgramDetails(const WideString& programId, ProgramDetailsData** details) {
  Record("GetProgramDetails:" + ToUtf8(programId));
  const std::lock_guard<std::mutex> lock(mutex);
  const ScriptedProgram* program = Find(programId);
  if (program == nullptr || !program->hasDetails) {
    return;
  }
  auto handout = std::make_unique<Handout>();
  handout->kind = "details record";
  handout->details.name = handout->Keep(program->details.name);
  handout->details.publisher = handout->Keep(program->details.publisher);
  handout->details.version = handout->Keep(program->details.version);
  handout->details.installDate = program->details.installDate;
  *details = &handout->details;
  handouts.emplace(&handout->details, std::move(handout));
}

void EngineDouble::FreeProgramDetails(ProgramDetailsData* details) {
  Record("FreeProgramDetails");
  Release(details, "details record");
}

void EngineDouble::GetProgramEntries(const WideString& programId, ProgramEntryData** entries, std::uint32_t* count) {
  Record("GetProgramEntries:" + ToUtf8(programId));
  const std::lock_guard<std::mutex> lock(mutex);
  const ScriptedProgram* program = Find(programId);
  if (program == nullptr || program->entries.empty()) {
    return;
  }
  auto handout = std::make_unique<Handout>();
  handout->kind = "entry list";
  for (const ProgramEntry& entry : program->entries) {
    ProgramEntryData data{};
    data.uid = handout->Keep(entry.uid);
    data.name = handout->Keep(entry.name);
    data.fullPath = handout->Keep(entry.fullPath);
    data.type = entry.type;
    data.state = entry.state;
    handout->entries.push_back(data);
  }
  *entries = handout->entries.data();
  *count = static_cast<std::uint32_t>(handout->entries.size());
  handouts.emplace(handout->entries.data(), std::move(handout));
}

void EngineDouble::FreeProgramEntries(ProgramEntryData* entries) {
  Record("FreeProgramEntries");
  Release(entries, "entry list");
}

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
  return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), name));
}

bool EngineLibraryDouble::CreateEnvironment(const ProgramDeactivatorConfiguration& configuration,
                                            const ProgramDeactivatorSettings&) {
  script->calls.push_back("CreateEnvironment");
  script->configurations.push_back(configuration);
  script->searchFoldersDuringCreate.push_back(Platform::CurrentLibrarySearchFolder());
  return script->createResult;
}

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
