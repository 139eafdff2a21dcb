#include "logging/LogFileNames.h"

#include "common/SystemNames.h"

#include <algorithm>
#include <system_error>
#include <vector>

namespace Sorvane {
namespace {

constexpr std::string_view kLogFileNamePrefix = SystemNames::kLogFileNamePrefix;
constexpr std::string_view kLogFileNameTimeFormat = "%Y-%m-%d-%H-%M-%S";
constexpr std::string_view kLogFileNameTime = "0000-00-00-00-00-00";  // the shape: digits and dashes
constexpr std::string_view kLogFileNameSuffix = SystemNames::kLogFileNameSuffix;

// The names of the pattern among the regular files of `folder`, in no particular order.
std::vector<std::string> LogFileNamesIn(const std::filesystem::path& folder) {
  std::error_code error;
  std::vector<std::string> names;
  for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string name = Utf8Path(entry->path().filename());
    std::error_code notAFile;
    if (IsLogFileName(name) && entry->is_regular_file(notAFile)) {
      names.push_back(name);
    }
  }
  return names;
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

}  // namespace

std::string LogFileName(const std::tm& time) {
  static const std::string pattern =
      std::string(kLogFileNamePrefix) + std::string(kLogFileNameTimeFormat) + std::string(kLogFileNameSuffix);
  char fileName[128] = {};
  if (std::strftime(fileName, sizeof fileName, pattern.c_str(), &time) == 0) {
    fileName[0] = '\0';
  }
  return fileName;
}

bool IsLogFileName(std::string_view name) {
  if (name.size() != kLogFileNamePrefix.size() + kLogFileNameTime.size() + kLogFileNameSuffix.size() ||
      name.substr(0, kLogFileNamePrefix.size()) != kLogFileNamePrefix ||
      name.substr(name.size() - kLogFileNameSuffix.size()) != kLogFileNameSuffix) {
    return false;
  }
  const std::string_view time = name.substr(kLogFileNamePrefix.size(), kLogFileNameTime.size());
  for (std::size_t i = 0; i < time.size(); ++i) {
    const bool digit = time[i] >= '0' && time[i] <= '9';
    if (kLogFileNameTime[i] == '0' ? !digit : time[i] != kLogFileNameTime[i]) {
      return false;
    }
  }
  return true;
}

std::optional<std::string> NameOneSecondLater(std::string_view name) {
  const std::string_view digits = name.substr(kLogFileNamePrefix.size(), kLogFileNameTime.size());
  auto field = [&](std::size_t position, std::size_t length) {
    int value = 0;
    for (char c : digits.substr(position, length)) value = value * 10 + (c - '0');
    return value;
  };
  int year = field(0, 4), month = field(5, 2), day = field(8, 2);
  int hour = field(11, 2), minute = field(14, 2), second = field(17, 2);
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 || minute > 59 ||
      second > 59) {
    return std::nullopt;
  }
  if (++second == 60) {
    second = 0;
    if (++minute == 60) {
      minute = 0;
      if (++hour == 24) {
        hour = 0;
        if (++day > DaysInMonth(year, month)) {
          day = 1;
          if (++month == 13) {
            month = 1;
            if (++year > 9999) return std::nullopt;
          }
        }
      }
    }
  }
  std::tm time{};
  time.tm_year = year - 1900;
  time.tm_mon = month - 1;
  time.tm_mday = day;
  time.tm_hour = hour;
  time.tm_min = minute;
  time.tm_sec = second;
  return LogFileName(time);
}

std::string NameInWritingOrder(const std::filesystem::path& folder, std::string wanted, std::string_view current,
                               bool sameNameTaken) {
  // Only names of real times before the pattern's last year are followed: after a name
  // that is no time or lies in the year 9999, a clock far off, the names could run out,
  // and then every rollover would go back into a full file.
  const auto followable = [](std::string_view name) {
    return IsLogFileName(name) && name.substr(kLogFileNamePrefix.size(), 4) < "9999" && NameOneSecondLater(name);
  };
  std::string latest = followable(current) ? std::string(current) : std::string();
  for (std::string& name : LogFileNamesIn(folder)) {
    if (name > latest && followable(name)) latest = std::move(name);
  }
  if (latest.empty() || wanted > latest || (wanted == latest && !sameNameTaken)) {
    return wanted;
  }
  std::optional<std::string> next = NameOneSecondLater(latest);
  return next ? std::move(*next) : wanted;
}

void DeleteOldestLogFiles(const std::filesystem::path& folder, const std::filesystem::path& current,
                          std::size_t kept) {
  std::vector<std::string> names = LogFileNamesIn(folder);
  if (names.size() <= kept) {
    return;
  }
  std::sort(names.begin(), names.end());
  const std::string currentName = Utf8Path(current.filename());
  std::error_code error;
  for (std::size_t i = 0; i < names.size() - kept; ++i) {
    if (names[i] != currentName) {
      std::filesystem::remove(folder / FileSystemPath(names[i]), error);
    }
  }
}

std::filesystem::path FileSystemPath(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Utf8Path(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace Sorvane
