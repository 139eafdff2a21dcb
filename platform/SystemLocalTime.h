#pragma once

// The one call each platform supplies for LocalTime.cpp; not for use elsewhere.

#include <ctime>

namespace Sorvane::Platform::Detail {

// The C library's thread-safe local-time conversion. False when it refuses the value.
bool SystemLocalTime(std::time_t seconds, std::tm& result);

}  // namespace Sorvane::Platform::Detail
