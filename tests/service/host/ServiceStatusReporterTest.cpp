/*
 * Takes the reporter through the states of a service and compares the records it passes to a
 * callback that stands in for the service manager. Report sets a new state, while
 * ReportCurrentState answers an interrogation from the state already held. Pending reports draw
 * rising checkpoints from a counter the test owns; running and stopped ones carry 0. The
 * concurrency tests then report from two threads, first for whole and ordered records, then for a
 * control handler that returns while another thread is held inside the callback.
 */
#include "service/host/ServiceControlHandler.h"
#include "service/host/ServiceStatusReporter.h"
#include "tests/support/RecordingLogger.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace Sorvane::ServiceHost;
using Sorvane::Testing::ScopedServiceLogger;

class ServiceStatusReporterTest : public ::testing::Test {
 protected:
  // Declared before the reporter, like the list below it, because the reporter works on this
  // counter and its callback appends to that list; members are built in order of declaration.
  std::uint32_t checkPoint = 1;
  std::vector<ServiceStatusRecord> submitted;
  ScopedServiceLogger log;
  ServiceStatusReporter reporter{"SorvaneVelmoraService", checkPoint,
                                 [this](const ServiceStatusRecord& record) { submitted.push_back(record); }};

  // The two fixed zeros are the exit codes, which stay 0 in a life without an error.
  static ServiceStatusRecord Expected(std::uint32_t state, std::uint32_t controls, std::uint32_t checkPoint,
                                      std::uint32_t waitHint) {
    return {kServiceWin32OwnProcess, state, controls, 0, 0, checkPoint, waitHint};
  }
};

TEST_F(ServiceStatusReporterTest, ALifeFromStartToStop) {
  reporter.SetServiceType(kServiceWin32OwnProcess, 0);
  reporter.Report(kServiceStartPending, 0, 3000);
  reporter.ReportCurrentState(0, 0);  // an interrogation while starting
  reporter.Report(kServiceRunning, 0, 0);
  reporter.ReportCurrentState(0, 0);  // an interrogation while running
  reporter.Report(kServiceStopPending, 0, 0);
  reporter.Report(kServiceStopped, 0, 0);

  // The interrogation while starting takes a checkpoint of its own, 2, and passes on its own wait
  // hint of 0 instead of the earlier 3000. Start-pending accepts no controls; the later states do.
  const std::vector<ServiceStatusRecord> expected = {
      Expected(kServiceStartPending, 0, 1, 3000),
      Expected(kServiceStartPending, 0, 2, 0),
      Expected(kServiceRunning, kServiceControlsAccepted, 0, 0),
      Expected(kServiceRunning, kServiceControlsAccepted, 0, 0),
      Expected(kServiceStopPending, kServiceControlsAccepted, 3, 0),
      Expected(kServiceStopped, kServiceControlsAccepted, 0, 0),
  };
  EXPECT_EQ(submitted, expected);
  // The counter holds the next number to give out: 1 and 2 went to the start-pending reports and 3
  // to the stop-pending one, while running and stopped used none.
  EXPECT_EQ(checkPoint, 4u);
  EXPECT_EQ(reporter.Snapshot(), expected.back());

  // Each start-pending report, the interrogation's too, says so in the log; no other does.
  std::vector<std::string> messages;
  for (const auto& line : log->Lines()) {
    messages.push_back(line.message);
    EXPECT_EQ(line.category, "Sorvane Service");
    EXPECT_EQ(line.level, Tessik::v0_2::LogLevel::Info);
  }
  EXPECT_EQ(messages, std::vector<std::string>(2, "[Service] The SorvaneVelmoraService service is starting..."));
}

// The counterpart of the life above: with no interrogation to use up 2, the stop gets it instead
// of 3.
TEST_F(ServiceStatusReporterTest, StopPendingWithoutInterrogationTakesCheckpointTwo) {
  reporter.Report(kServiceStartPending, 0, 3000);
  reporter.Report(kServiceRunning, 0, 0);
  reporter.Report(kServiceStopPending, 0, 0);
  ASSERT_EQ(submitted.size(), 3u);
  EXPECT_EQ(submitted[0].checkPoint, 1u);
  EXPECT_EQ(submitted[2].checkPoint, 2u);
}

// The control handler and the service thread report at the same time: every record handed
// on must be whole, and the checkpoints must reach the service manager in rising order.
TEST(ServiceStatusReporterConcurrencyTest, ReportsFromTwoThreadsNeverMix) {
  std::uint32_t checkPoint = 1;
  std::vector<ServiceStatusRecord> submitted;  // written by one thread at a time
  ServiceStatusReporter reporter("SorvaneVelmoraService", checkPoint,
                                 [&](const ServiceStatusRecord& record) { submitted.push_back(record); });
  reporter.SetServiceType(kServiceWin32OwnProcess, 0);
  constexpr int kReports = 2000;
  std::thread handler([&] {
    for (int i = 0; i < kReports; ++i) {
      reporter.ReportCurrentState(0, 0);
    }
  });
  // Both states are pending, so neither puts the checkpoint back to 0 and one rising sequence can
  // be checked over the whole run.
  for (int i = 0; i < kReports; ++i) {
    reporter.Report(i % 2 ? kServiceStopPending : kServiceStartPending, 0, 3000);
  }
  handler.join();

  ASSERT_EQ(submitted.size(), 2u * kReports);
  std::uint32_t previous = 0;
  const ServiceStatusRecord* last = nullptr;
  for (const ServiceStatusRecord& record : submitted) {
    // State 0 appears when the handler's thread interrogates before the first Report has set a
    // state.
    ASSERT_TRUE(record.currentState == kServiceStartPending || record.currentState == kServiceStopPending ||
                record.currentState == 0);
    if (record.currentState == kServiceStartPending) {
      EXPECT_EQ(record.controlsAccepted, 0u);
    } else {
      EXPECT_EQ(record.controlsAccepted, kServiceControlsAccepted);
    }
    const bool repeatsTheStop = last != nullptr && record.currentState == kServiceStopPending && record == *last;
    // Moved on before the skip, so that several interrogations in a row are each recognised as
    // repeats.
    last = &record;
    if (repeatsTheStop) {
      continue;  // an interrogation while stopping repeats the last report as it stands
    }
    // Each record that is not a repeat takes the next number without a gap, beginning at 1. Two
    // threads drawing the same number, or handing records on in the wrong order, would fail here.
    EXPECT_EQ(record.checkPoint, previous + 1);
    previous = record.checkPoint;
  }
  EXPECT_EQ(checkPoint, previous + 1);
}

// Handing a record to the service manager may block there. The control handler, which the
// service manager waits on, must not wait for that: a control that comes while the service's
// thread is handing a report on returns at once, and its record follows in order.
TEST(ServiceStatusReporterConcurrencyTest, TheHandlerNeverWaitsWhileAReportIsBeingHandedOn) {
  for (const std::uint32_t control : {kServiceControlInterrogate, kServiceControlStop}) {
    SCOPED_TRACE(control);
    std::uint32_t checkPoint = 1;
    std::mutex mutex;
    std::condition_variable changed;
    // Shared with the callback under the mutex: blocking holds the running report inside the
    // callback, and inside tells the test that it has got there.
    bool blocking = true;
    bool inside = false;
    std::vector<std::pair<ServiceStatusRecord, std::thread::id>> submitted;
    ServiceStatusReporter reporter("SorvaneVelmoraService", checkPoint, [&](const ServiceStatusRecord& record) {
      std::unique_lock lock(mutex);
      submitted.emplace_back(record, std::this_thread::get_id());
      if (record.currentState == kServiceRunning && blocking) {
        inside = true;
        changed.notify_all();
        // The wait gives up the mutex, so the test can take it to clear blocking. The running
        // record of a later interrogation finds blocking false and passes straight through.
        changed.wait(lock, [&] { return !blocking; });
      }
    });
    reporter.SetServiceType(kServiceWin32OwnProcess, 0);
    reporter.Report(kServiceStartPending, 0, 3000);

    std::thread service([&] { reporter.Report(kServiceRunning, 0, 0); });
    {
      // The control must not be sent before the service's thread is inside the callback, or it
      // would meet no report in progress and the test would prove nothing.
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return inside; });
    }
    // A plain int is enough, since it is read only after handled.get() has waited for the handler
    // to finish.
    int stopsRequested = 0;
    auto handled = std::async(std::launch::async, [&] {
      return HandleServiceControl(control, reporter, [&] { ++stopsRequested; });
    });
    const bool returned = handled.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    // An EXPECT, because an ASSERT would leave the function here with the service thread still
    // joinable, and destroying such a std::thread ends the process.
    EXPECT_TRUE(returned) << "the handler waited for the report being handed on";
    {
      std::lock_guard lock(mutex);
      blocking = false;
    }
    changed.notify_all();
    service.join();
    EXPECT_EQ(handled.get(), kControlHandled);
    EXPECT_EQ(stopsRequested, control == kServiceControlStop ? 1 : 0);

    // The service's thread hands on the record the handler left behind before its own Report
    // returns, so after the join all three are there. A stop takes checkpoint 2, as start-pending
    // used 1; an interrogation repeats running with 0.
    ASSERT_EQ(submitted.size(), 3u);
    EXPECT_EQ(submitted[1].first.currentState, kServiceRunning);
    EXPECT_EQ(submitted[2].first.currentState, control == kServiceControlStop ? kServiceStopPending : kServiceRunning);
    EXPECT_EQ(submitted[2].first.checkPoint, control == kServiceControlStop ? 2u : 0u);
    EXPECT_EQ(submitted[2].second, submitted[1].second) << "not handed on by the thread that was handing on";
  }
}

}  // namespace
