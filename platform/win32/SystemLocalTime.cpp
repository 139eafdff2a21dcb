#include "platform/SystemLocalTime.h"

namespace Sorvane::Platform::Detail {

bool SystemLocalTime(std::time_t seconds, std::tm& result) { return localtime_s(&result, &seconds) == 0; }

}  // namespace Sorvane::Platform::Detail
