#include "platform/LocalTime.h"

#include "platform/SystemLocalTime.h"

#include <chrono>

namespace Sorvane::Platform {
namespace {

// The widest range every supported C library converts: from the epoch to 3001-01-19
// 07:59:59 UTC. Checked here rather than left to the library, so that every platform
// accepts and refuses the same install dates.
constexpr std::int64_t kEarliestSeconds = 0;
constexpr std::int64_t kLatestSeconds = 32536799999;

}  // namespace

std::optional<std::tm> ToLocalTime(std::int64_t seconds) {
  if (seconds < kEarliestSeconds || seconds > kLatestSeconds) {
    return std::nullopt;
  }
  std::tm result{};
  if (!Detail::SystemLocalTime(static_cast<std::time_t>(seconds), result)) {
    return std::nullopt;
  }
  return result;
}

LocalNow CurrentLocalTime() {
  const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
  const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count();
  // Floor division, so that a clock before 1970 still yields 0 to 999.
  auto seconds = milliseconds / 1000;
  auto remainder = milliseconds % 1000;
  if (remainder < 0) {
    remainder += 1000;
    --seconds;
  }
  LocalNow now{};
  if (!Detail::SystemLocalTime(static_cast<std::time_t>(seconds), now.time)) {
    now.time = std::tm{};
  }
  now.milliseconds = static_cast<unsigned>(remainder);
  return now;
}

}  // namespace Sorvane::Platform
