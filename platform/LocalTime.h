#pragma once

#include <cstdint>
#include <ctime>
#include <optional>

namespace Sorvane::Platform {

// Local broken-down time of `seconds` since 1970-01-01 UTC in the machine's time zone.
// Accepts 0 to 32536799999 (up to 3001-01-19 07:59:59 UTC), nothing outside.
std::optional<std::tm> ToLocalTime(std::int64_t seconds);

// The current local time, with its milliseconds (0 to 999).
struct LocalNow {
  std::tm time;
  unsigned milliseconds;
};
LocalNow CurrentLocalTime();

}  // namespace Sorvane::Platform
