#include "platform/SystemLocalTime.h"

#include <windows.h>

namespace Sorvane::Platform::Detail {
namespace {

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DayOfYear(const SYSTEMTIME& time) {
  static constexpr int kDaysBeforeMonth[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  int day = kDaysBeforeMonth[time.wMonth - 1] + time.wDay - 1;
  if (time.wMonth > 2 && IsLeapYear(time.wYear)) ++day;
  return day;
}

// The system's own conversion, which knows every year the accepted range reaches. Some C
// libraries stop at the end of the year 3000 in UTC, short of that range.
bool SystemConversion(std::time_t seconds, std::tm& result) {
  constexpr ULONGLONG kEpochAsFileTime = 116444736000000000ULL;  // 1970-01-01 in 100 ns units since 1601
  const ULONGLONG ticks = kEpochAsFileTime + static_cast<ULONGLONG>(seconds) * 10000000ULL;
  FILETIME universal{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME utc{};
  SYSTEMTIME local{};
  if (!FileTimeToSystemTime(&universal, &utc) || !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) {
    return false;
  }
  result = std::tm{};
  result.tm_year = local.wYear - 1900;
  result.tm_mon = local.wMonth - 1;
  result.tm_mday = local.wDay;
  result.tm_hour = local.wHour;
  result.tm_min = local.wMinute;
  result.tm_sec = local.wSecond;
  result.tm_wday = local.wDayOfWeek;
  result.tm_yday = DayOfYear(local);
  result.tm_isdst = -1;  // not known from this conversion
  return true;
}

}  // namespace

bool SystemLocalTime(std::time_t seconds, std::tm& result) {
  if (localtime_s(&result, &seconds) == 0) {
    return true;
  }
  return seconds >= 0 && SystemConversion(seconds, result);
}

}  // namespace Sorvane::Platform::Detail
