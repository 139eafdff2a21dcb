#include "service/ServiceStatusReporter.h"
#include "tests/support/RecordingLogger.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using namespace Sorvane::ServiceHost;
using Sorvane::Testing::ScopedServiceLogger;

class ServiceStatusReporterTest : public ::testing::Test {
 protected:
  std::uint32_t checkPoint = 1;
  std::vector<ServiceStatusRecord> submitted;
  ScopedServiceLogger log;
  ServiceStatusReporter reporter{"SorvaneVelmoraService", checkPoint,
                                 [this](const ServiceStatusRecord& record) { submitted.push_back(record); }};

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

  const std::vector<ServiceStatusRecord> expected = {
      Expected(kServiceStartPending, 0, 1, 3000),
      Expected(kServiceStartPending, 0, 2, 0),
      Expected(kServiceRunning, kServiceControlsAccepted, 0, 0),
      Expected(kServiceRunning, kServiceControlsAccepted, 0, 0),
      Expected(kServiceStopPending, kServiceControlsAccepted, 3, 0),
      Expected(kServiceStopped, kServiceControlsAccepted, 0, 0),
  };
  EXPECT_EQ(submitted, expected);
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
  std::vector<ServiceStatusRecord> submitted;  // written only under the reporter's lock
  ServiceStatusReporter reporter("SorvaneVelmoraService", checkPoint,
                                 [&](const ServiceStatusRecord& record) { submitted.push_back(record); });
  reporter.SetServiceType(kServiceWin32OwnProcess, 0);
  constexpr int kReports = 2000;
  std::thread handler([&] {
    for (int i = 0; i < kReports; ++i) {
      reporter.ReportCurrentState(0, 0);
    }
  });
  for (int i = 0; i < kReports; ++i) {
    reporter.Report(i % 2 ? kServiceStopPending : kServiceStartPending, 0, 3000);
  }
  handler.join();

  ASSERT_EQ(submitted.size(), 2u * kReports);
  std::uint32_t previous = 0;
  const ServiceStatusRecord* last = nullptr;
  for (const ServiceStatusRecord& record : submitted) {
    ASSERT_TRUE(record.currentState == kServiceStartPending || record.currentState == kServiceStopPending ||
                record.currentState == 0);
    if (record.currentState == kServiceStartPending) {
      EXPECT_EQ(record.controlsAccepted, 0u);
    } else {
      EXPECT_EQ(record.controlsAccepted, kServiceControlsAccepted);
    }
    const bool repeatsTheStop = last != nullptr && record.currentState == kServiceStopPending && record == *last;
    last = &record;
    if (repeatsTheStop) {
      continue;  // an interrogation while stopping repeats the last report as it stands
    }
    EXPECT_EQ(record.checkPoint, previous + 1);
    previous = record.checkPoint;
  }
  EXPECT_EQ(checkPoint, previous + 1);
}

}  // namespace
