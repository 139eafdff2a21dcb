/*
 * Converts with localtime_r, which fills the caller's result instead of a shared buffer.
 */
#include "platform/SystemLocalTime.h"

namespace Sorvane::Platform::Detail {

bool SystemLocalTime(std::time_t seconds, std::tm& result) { return localtime_r(&seconds, &result) != nullptr; }

}  // namespace Sorvane::Platform::Detail
