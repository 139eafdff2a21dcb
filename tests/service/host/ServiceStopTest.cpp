// The start and the stop as the service manager sees them: a long start that claims no progress,
// which controls begin the stop, the progress shown while the teardown runs, and
// SERVICE_STOPPED only after the last step.

#include "service/host/ServiceControlHandler.h"
#include "service/host/ServiceStopSequence.h"
#include "tests/support/Waiting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Sorvane::ServiceHost;
using namespace std::chrono_literals;
using Sorvane::Testing::GiveAnythingMoreTimeToArrive;
using Sorvane::Testing::WaitUntil;

// What the service manager was told, readable while other threads report.
class ReportedStatus {
 public:
  ServiceStatusReporter::Submit Sink() {
    return [this](const ServiceStatusRecord& record) {
      const std::lock_guard lock(mutex);
      records.push_back(record);
    };
  }
  std::vector<ServiceStatusRecord> Records() const {
    const std::lock_guard lock(mutex);
    return records;
  }
  std::size_t Count() const {
    const std::lock_guard lock(mutex);
    return records.size();
  }

 private:
  mutable std::mutex mutex;
  std::vector<ServiceStatusRecord> records;
};

class ServiceStopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reporter.SetServiceType(kServiceWin32OwnProcess, 0);
    reporter.Report(kServiceStartPending, 0, 3000);
    reporter.Report(kServiceRunning, 0, 0);
  }

  std::uint32_t checkPoint = 1;
  ReportedStatus reported;
  ServiceStatusReporter reporter{"SorvaneVelmoraService", checkPoint, reported.Sink()};
};

TEST_F(ServiceStopTest, StopAndPreshutdownBothBeginTheStopAndOtherControlsOnlyReport) {
  const struct {
    const char* name;
    std::uint32_t control;
    std::uint32_t answer;
    bool stops;
  } cases[] = {
      {"stop", kServiceControlStop, kControlHandled, true},
      {"preshutdown", kServiceControlPreshutdown, kControlHandled, true},
      {"interrogate", kServiceControlInterrogate, kControlHandled, false},
      {"pause, never accepted", 2, kControlNotImplemented, false},
      {"shutdown, never accepted", 5, kControlNotImplemented, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint32_t checkPointHere = 1;
    ReportedStatus here;
    ServiceStatusReporter status("SorvaneVelmoraService", checkPointHere, here.Sink());
    status.SetServiceType(kServiceWin32OwnProcess, 0);
    status.Report(kServiceRunning, 0, 0);
    int stopRequests = 0;

    EXPECT_EQ(HandleServiceControl(c.control, status, [&] { ++stopRequests; }), c.answer);

    EXPECT_EQ(stopRequests, c.stops ? 1 : 0);
    const std::vector<ServiceStatusRecord> records = here.Records();
    ASSERT_EQ(records.size(), 2u);
    const ServiceStatusRecord expected =
        c.stops ? ServiceStatusRecord{kServiceWin32OwnProcess, kServiceStopPending, kServiceControlsAccepted, 0, 0, 1,
                                      static_cast<std::uint32_t>(kStopPacing.waitHint.count())}
                : ServiceStatusRecord{kServiceWin32OwnProcess, kServiceRunning, kServiceControlsAccepted, 0, 0, 0, 0};
    EXPECT_EQ(records[1], expected);
  }
  // The promise each stop report makes leaves room for the next report to be late.
  EXPECT_GT(kStopPacing.waitHint, 2 * kStopPacing.interval);
}

TEST_F(ServiceStopTest, StepsRunInOrderWithRisingProgressAndStoppedComesLast) {
  const StopPacing pacing{5ms, 50ms};
  std::vector<std::string> ran;
  // Each step notes what the service manager had been told when it ran.
  auto step = [&](std::string name) {
    return [&, name] {
      for (const ServiceStatusRecord& record : reported.Records()) {
        EXPECT_NE(record.currentState, kServiceStopped) << "SERVICE_STOPPED before " << name;
      }
      ran.push_back(name);
    };
  };
  std::size_t progressWhileSlow = 0;
  const std::vector<StopStep> steps = {
      {10s, step("server")},
      {10s,
       [&] {
         step("engine")();
         // A slow step: the service manager keeps hearing that the stop is under way.
         const std::size_t before = reported.Count();
         EXPECT_TRUE(WaitUntil([&] { return reported.Count() >= before + 3; }));
         progressWhileSlow = reported.Count() - before;
       }},
      {10s, step("log")},
  };

  RunStopSequence(reporter, steps, pacing);

  EXPECT_EQ(ran, (std::vector<std::string>{"server", "engine", "log"}));
  EXPECT_GE(progressWhileSlow, 3u);
  const std::vector<ServiceStatusRecord> records = reported.Records();
  ASSERT_GE(records.size(), 2u + 3u + 1u);
  EXPECT_EQ(records.back(), (ServiceStatusRecord{kServiceWin32OwnProcess, kServiceStopped, kServiceControlsAccepted,
                                                 0, 0, 0, 0}));
  std::uint32_t previous = 0;
  for (std::size_t i = 2; i + 1 < records.size(); ++i) {
    EXPECT_EQ(records[i].currentState, kServiceStopPending);
    EXPECT_EQ(records[i].waitHint, 50u);
    EXPECT_GT(records[i].checkPoint, previous);
    previous = records[i].checkPoint;
  }

  // After SERVICE_STOPPED nothing more reaches the service manager, whatever a control
  // handler on another thread still reports.
  const std::size_t final = reported.Count();
  HandleServiceControl(kServiceControlPreshutdown, reporter, [] {});
  HandleServiceControl(kServiceControlInterrogate, reporter, [] {});
  EXPECT_EQ(reported.Count(), final);
}

TEST_F(ServiceStopTest, AStepPastItsAllowanceShowsNoMoreProgressNotEvenWhenInterrogated) {
  const StopPacing pacing{1ms, 50ms};
  std::size_t reportsWhileHung = 0;
  const std::vector<StopStep> steps = {{0ms, [&] {
                                          const std::size_t before = reported.Count();
                                          GiveAnythingMoreTimeToArrive();
                                          reportsWhileHung = reported.Count() - before;
                                          HandleServiceControl(kServiceControlInterrogate, reporter, [] {});
                                          HandleServiceControl(kServiceControlInterrogate, reporter, [] {});
                                        }}};
  RunStopSequence(reporter, steps, pacing);
  EXPECT_EQ(reportsWhileHung, 0u);
  const std::vector<ServiceStatusRecord> records = reported.Records();
  // Start pending, running, the step's one report, two interrogations, stopped.
  ASSERT_EQ(records.size(), 6u);
  EXPECT_EQ(records[2].currentState, kServiceStopPending);
  // The interrogations answer with the step's report as it stands: the same checkpoint.
  EXPECT_EQ(records[3], records[2]);
  EXPECT_EQ(records[4], records[2]);
  EXPECT_EQ(records[5].currentState, kServiceStopped);
}

// A stop request that arrives from the control handler while the teardown runs on the
// service's thread: reports from both interleave whole, checkpoints keep rising, and the last
// report is SERVICE_STOPPED.
TEST_F(ServiceStopTest, ControlsDuringTheStopNeverFollowStopped) {
  std::atomic<bool> stopping{true};
  std::thread handler([&] {
    while (stopping.load()) {
      HandleServiceControl(kServiceControlStop, reporter, [] {});
      HandleServiceControl(kServiceControlInterrogate, reporter, [] {});
    }
  });
  const std::vector<StopStep> steps = {
      {10s, [&] { EXPECT_TRUE(WaitUntil([&] { return reported.Count() > 200; })); }}};
  RunStopSequence(reporter, steps, StopPacing{1ms, 50ms});
  // SERVICE_STOPPED may be handed on by the handler's thread, if it was handing on its own
  // report just then, a moment after the stop's report returned.
  ASSERT_TRUE(WaitUntil([&] {
    const std::vector<ServiceStatusRecord> sent = reported.Records();
    return !sent.empty() && sent.back().currentState == kServiceStopped;
  }));
  // Let the handler go on a while after the stop, as a late control would.
  const std::size_t atStop = reported.Count();
  GiveAnythingMoreTimeToArrive();
  stopping = false;
  handler.join();

  const std::vector<ServiceStatusRecord> records = reported.Records();
  EXPECT_EQ(records.size(), atStop);
  EXPECT_EQ(records.back().currentState, kServiceStopped);
  std::uint32_t previous = 0;
  for (std::size_t i = 2; i + 1 < records.size(); ++i) {
    EXPECT_EQ(records[i].currentState, kServiceStopPending);
    // An interrogation while stopping keeps the promise of the next report.
    EXPECT_GT(records[i].waitHint, 0u);
    // Stop requests move the checkpoint on; an interrogation repeats the one before it.
    EXPECT_GE(records[i].checkPoint, previous);
    previous = records[i].checkPoint;
  }
}

// The start as far as RUNNING without controls, where a long one (an engine that opens a large
// database at boot) waits for its engine.
class ServiceStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reporter.SetServiceType(kServiceWin32OwnProcess, 0);
    reporter.Report(kServiceStartPending, 0, 3000);
    reporter.ReportRunningWhileInitializing();
  }

  std::uint32_t checkPoint = 1;
  ReportedStatus reported;
  ServiceStatusReporter reporter{"SorvaneVelmoraService", checkPoint, reported.Sink()};
};

// The service manager hears RUNNING at once, with no control accepted, so that neither it nor an
// installer waits on the engine; no progress is claimed while nothing moves, an interrogation
// repeats the report with no checkpoint, a stop is refused until the service can take one, and
// the stop that follows a failed start says why it ended instead of passing for a clean stop.
TEST_F(ServiceStartTest, ASlowStartRunsWithoutControlsClaimsNoProgressAndAFailedOneEndsWithItsError) {

  // The slow part of the start: only what the service manager asks for is reported.
  int stopsRequested = 0;
  const auto requestStop = [&] { ++stopsRequested; };
  GiveAnythingMoreTimeToArrive();
  EXPECT_EQ(reported.Count(), 2u) << "a report while nothing happened";
  EXPECT_EQ(HandleServiceControl(kServiceControlInterrogate, reporter, requestStop), kControlHandled);
  for (const std::uint32_t control : {kServiceControlStop, kServiceControlPreshutdown}) {
    EXPECT_EQ(HandleServiceControl(control, reporter, requestStop), kControlNotImplemented) << control;
  }
  EXPECT_EQ(HandleServiceControl(kServiceControlInterrogate, reporter, requestStop), kControlHandled);
  EXPECT_EQ(stopsRequested, 0);

  const ServiceStatusRecord starting{kServiceWin32OwnProcess, kServiceStartPending, 0, 0, 0, 1, 3000};
  const ServiceStatusRecord initializing{kServiceWin32OwnProcess, kServiceRunning, 0, 0, 0, 0, 0};
  EXPECT_EQ(reported.Records(),
            (std::vector<ServiceStatusRecord>{starting, initializing, initializing, initializing}));
  EXPECT_EQ(checkPoint, 2u) << "the checkpoint rose while nothing moved";

  constexpr std::uint32_t kServiceSpecificError = 1066;  // ERROR_SERVICE_SPECIFIC_ERROR
  RunStopSequence(reporter, {{10s, [] {}}}, StopPacing{5ms, 50ms}, ServiceExitCode{kServiceSpecificError, 1});
  const ServiceStatusRecord last = reported.Records().back();
  EXPECT_EQ(last.currentState, kServiceStopped);
  EXPECT_EQ(last.win32ExitCode, kServiceSpecificError);
  EXPECT_EQ(last.serviceSpecificExitCode, 1u);
}

// Once the engine is up and the pipe answers, the service says so, and takes a stop.
TEST_F(ServiceStartTest, TheStopIsTakenOnceTheStartHasFinished) {
  reporter.Report(kServiceRunning, 0, 0);
  EXPECT_EQ(reported.Records().back(),
            (ServiceStatusRecord{kServiceWin32OwnProcess, kServiceRunning, kServiceControlsAccepted, 0, 0, 0, 0}));
  int stopsRequested = 0;
  EXPECT_EQ(HandleServiceControl(kServiceControlStop, reporter, [&] { ++stopsRequested; }), kControlHandled);
  EXPECT_EQ(stopsRequested, 1);
  EXPECT_EQ(reported.Records().back().currentState, kServiceStopPending);
  EXPECT_EQ(reported.Records().back().checkPoint, 2u);
}

}  // namespace
