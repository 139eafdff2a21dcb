#pragma once

// The two callbacks a caller registers with an engine. The engine reports from its own
// threads while the caller may replace or clear a callback, so each report calls a copy
// taken under the lock, and calls it outside the lock: a callback that calls back into the
// engine must not deadlock. Shared by the simulated engine and the tests' scriptable engine.

#include "engine/ProgramDeactivatorSDK.h"

#include <cstdint>
#include <mutex>
#include <utility>

namespace Sorvane::SimulatedEngine {

class EngineCallbacks {
 public:
  void SetProgress(ProgramDeactivatorSDK::ProgressCallback callback) {
    const std::lock_guard<std::mutex> lock(mutex);
    progress = std::move(callback);
  }
  void SetProgramStatus(ProgramDeactivatorSDK::ProgramStatusCallback callback) {
    const std::lock_guard<std::mutex> lock(mutex);
    programStatus = std::move(callback);
  }
  void Clear() {
    const std::lock_guard<std::mutex> lock(mutex);
    progress = nullptr;
    programStatus = nullptr;
  }
  bool HasBoth() const {
    const std::lock_guard<std::mutex> lock(mutex);
    return static_cast<bool>(progress) && static_cast<bool>(programStatus);
  }

  ProgramDeactivatorSDK::ProgressCallback Progress() const {
    const std::lock_guard<std::mutex> lock(mutex);
    return progress;
  }
  ProgramDeactivatorSDK::ProgramStatusCallback ProgramStatus() const {
    const std::lock_guard<std::mutex> lock(mutex);
    return programStatus;
  }

  // Each does nothing while no callback is registered.
  void ReportProgress(ProgramDeactivatorSDK::ProgramDeactivatorState state, std::uint32_t percent,
                      const WideString& description) const {
    if (const ProgramDeactivatorSDK::ProgressCallback callback = Progress()) {
      callback(state, percent, description.c_str());
    }
  }
  void ReportProgramStatus(const WideString& programId, ProgramDeactivatorSDK::ProgramState state,
                           ProgramDeactivatorSDK::ProgramSubState subState) const {
    if (const ProgramDeactivatorSDK::ProgramStatusCallback callback = ProgramStatus()) {
      callback(programId.c_str(), state, subState);
    }
  }

 private:
  mutable std::mutex mutex;
  ProgramDeactivatorSDK::ProgressCallback progress;
  ProgramDeactivatorSDK::ProgramStatusCallback programStatus;
};

}  // namespace Sorvane::SimulatedEngine
