// A tiny engine library for the binder tests: it counts the calls it receives and hands out
// one trivial interface. Built with every entry point; without ShutdownEnvironment
// (TEST_ENGINE_INCOMPLETE); and on Windows importing a library that lies in none of the
// folders it is loaded from (TEST_ENGINE_DEPENDENT).

#include "engine/EngineExports.h"
#include "tests/engine/TestEngineProbe.h"

#include <atomic>

#ifdef TEST_ENGINE_DEPENDENT
extern "C" __declspec(dllimport) int SorvanePlantedMark();
#endif

namespace {

using namespace ProgramDeactivatorSDK;

TestEngineProbe probe;

class TrivialEngine final : public IProgramDeactivator {
 public:
  bool Initialize() override { return true; }
  void StartScan() override {}
  void StopScan() override {}
  void SetProgressCallback(ProgressCallback) override {}
  void SetProgramStatusCallback(ProgramStatusCallback) override {}
  ProgramDeactivatorStatus GetStatus() override {
    ProgramDeactivatorStatus status;
    status.foundItems = 42;
    return status;
  }
  void GetProgramList(ProgramItemData** items, std::uint32_t* count) override {
    *items = nullptr;
    *count = 0;
  }
  void FreeProgramList(ProgramItemData*) override {}
  void GetProgramDetails(const WideString&, ProgramDetailsData** details) override { *details = nullptr; }
  void FreeProgramDetails(ProgramDetailsData*) override {}
  void GetProgramEntries(const WideString&, ProgramEntryData** entries, std::uint32_t* count) override {
    *entries = nullptr;
    *count = 0;
  }
  void FreeProgramEntries(ProgramEntryData*) override {}
  void SetIgnore(const WideString&, bool) override {}
  void WakeProgram(const WideString&) override {}
  void SleepProgram(const WideString&) override {}
  void RevertAll(bool) override {}
  void OnSessionChange(std::uint32_t) override {}
};

TrivialEngine engine;

}  // namespace

SORVANE_ENGINE_EXPORT bool ProgramDeactivatorSDK_CreateEnvironment(const ProgramDeactivatorConfiguration& configuration,
                                                                    const ProgramDeactivatorSettings&) {
#ifdef TEST_ENGINE_DEPENDENT
  if (SorvanePlantedMark() != 1) return false;
#endif
  probe.createEnvironment.fetch_add(1);
  probe.lastServiceNameLength.store(static_cast<int>(configuration.serviceName.size()));
  return true;
}

SORVANE_ENGINE_EXPORT void ProgramDeactivatorSDK_GetInterface(IProgramDeactivator** deactivator) {
  probe.getInterface.fetch_add(1);
  *deactivator = &engine;
}

SORVANE_ENGINE_EXPORT void ProgramDeactivatorSDK_UpdateSettings(const ProgramDeactivatorSettings& settings) {
  probe.updateSettings.fetch_add(1);
  probe.lastDebugLogging.store(settings.debugLogging);
}

SORVANE_ENGINE_EXPORT void ProgramDeactivatorSDK_FreeInterface() { probe.freeInterface.fetch_add(1); }

#ifndef TEST_ENGINE_INCOMPLETE
SORVANE_ENGINE_EXPORT void ProgramDeactivatorSDK_ShutdownEnvironment() { probe.shutdownEnvironment.fetch_add(1); }
#endif

SORVANE_ENGINE_EXPORT TestEngineProbe* TestEngine_Probe() { return &probe; }
