#pragma once

// Collects what the simulated engine reports, with the thread each event came from, and
// waits for events with a time limit so that a broken engine fails instead of hanging.

#include "common/TextConversion.h"
#include "engine/ProgramDeactivatorSDK.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace Sorvane::Testing {

struct ReportedEvent {
  bool progress = false;
  std::int32_t state = 0;
  std::int32_t subState = 0;
  std::uint32_t percent = 0;
  std::string text;  // description or program ID
  std::thread::id thread;
};

class EngineProbe {
 public:
  void Attach(ProgramDeactivatorSDK::IProgramDeactivator& engine) {
    engine.SetProgressCallback([this](ProgramDeactivatorSDK::ProgramDeactivatorState state, std::uint32_t percent,
                                      const WideChar* description) {
      Add({true, static_cast<std::int32_t>(state), 0, percent, ToUtf8(WideCopy(description)), std::this_thread::get_id()});
    });
    engine.SetProgramStatusCallback([this](const WideChar* programId, ProgramDeactivatorSDK::ProgramState state,
                                           ProgramDeactivatorSDK::ProgramSubState subState) {
      Add({false, static_cast<std::int32_t>(state), static_cast<std::int32_t>(subState), 0,
           ToUtf8(WideCopy(programId)), std::this_thread::get_id()});
    });
  }
  std::vector<ReportedEvent> Events() const {
    const std::lock_guard<std::mutex> lock(mutex);
    return events;
  }
  // True when `done` held within the time limit.
  bool WaitUntil(const std::function<bool(const std::vector<ReportedEvent>&)>& done,
                 std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, limit, [&] { return done(events); });
  }
  bool WaitForCount(std::size_t count) {
    return WaitUntil([count](const std::vector<ReportedEvent>& seen) { return seen.size() >= count; });
  }

 private:
  void Add(ReportedEvent event) {
    {
      const std::lock_guard<std::mutex> lock(mutex);
      events.push_back(std::move(event));
    }
    changed.notify_all();
  }
  mutable std::mutex mutex;
  std::condition_variable changed;
  std::vector<ReportedEvent> events;
};

inline unsigned long ProcessId() {
#ifdef _WIN32
  return GetCurrentProcessId();
#else
  return static_cast<unsigned long>(getpid());
#endif
}

// A fresh folder of this process's own under the test temporary folder: tests run in
// parallel processes.
inline std::filesystem::path FreshFolder(const std::string& name) {
  const std::filesystem::path folder =
      std::filesystem::path(::testing::TempDir()) / ("sorvane-" + name + "-" + std::to_string(ProcessId()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

}  // namespace Sorvane::Testing
