#include "platform/LocalTime.h"

#include "tests/support/Waiting.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <limits>

namespace Sorvane::Platform {
namespace {

TEST(ToLocalTime, AcceptsExactlyTheEpochToYear3001) {
  const struct {
    std::int64_t seconds;
    bool accepted;
  } cases[] = {
      {-1, false},
      {std::numeric_limits<std::int64_t>::min(), false},
      {0, true},
      {1614877509, true},
      {32535215999, true},  // 3000-12-31 UTC
      {32536799999, true},  // 3001-01-19 07:59:59 UTC
      {32536800000, false},
      {std::numeric_limits<std::int64_t>::max(), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToLocalTime(c.seconds).has_value(), c.accepted) << c.seconds;
  }
}

TEST(ToLocalTime, ConvertsIntoTheMachineTimeZone) {
  // mktime is the inverse conversion in the same zone: going there and back is exact.
  for (std::int64_t seconds : {std::int64_t{0} + 86400, std::int64_t{1614877509}, std::int64_t{4102444800}}) {
    auto local = ToLocalTime(seconds);
    ASSERT_TRUE(local.has_value()) << seconds;
    EXPECT_EQ(static_cast<std::int64_t>(std::mktime(&*local)), seconds);
  }
  // The epoch is 1970-01-01 in UTC, and at most a day away anywhere.
  const auto epoch = ToLocalTime(0);
  ASSERT_TRUE(epoch.has_value());
  EXPECT_TRUE((epoch->tm_year == 70 && epoch->tm_yday == 0) || (epoch->tm_year == 69 && epoch->tm_yday == 364));
}

TEST(CurrentLocalTime, IsNowWithItsMilliseconds) {
  // Both bounds come from the clock that CurrentLocalTime reads, cut to milliseconds as it
  // does. A coarser clock beside it (std::time may lag the system clock by a tick) could
  // have a second turn between its read and this one.
  const auto milliseconds = [] {
    return std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  };
  const std::int64_t before = milliseconds();
  LocalNow now = CurrentLocalTime();
  const std::int64_t after = milliseconds();
  EXPECT_LT(now.milliseconds, 1000U);
  const std::int64_t read = static_cast<std::int64_t>(std::mktime(&now.time)) * 1000 + now.milliseconds;
  EXPECT_GE(read, before);
  EXPECT_LE(read, after);
}

TEST(CurrentLocalTime, MillisecondsVary) {
  // A clock read that dropped the milliseconds would give the same value every time.
  const unsigned first = CurrentLocalTime().milliseconds;
  EXPECT_TRUE(Sorvane::Testing::WaitUntil([&] { return CurrentLocalTime().milliseconds != first; }));
}

}  // namespace
}  // namespace Sorvane::Platform
