#include "logging/FileLogger.h"

#include "common/SystemNames.h"
#include "common/TextConversion.h"
#include "platform/LocalTime.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace Sorvane {
namespace {

constexpr std::string_view kPipeLibraryCategory = "Sorvane.Windows.IPC.NamedPipes";

#ifdef _WIN32
constexpr char kPathSeparator = '\\';
#else
constexpr char kPathSeparator = '/';
#endif
constexpr std::string_view kLogFileNamePrefix = SystemNames::kLogFileNamePrefix;
constexpr std::string_view kLogFileNameTimeFormat = "%Y-%m-%d-%H-%M-%S";
constexpr std::string_view kLogFileNameTime = "0000-00-00-00-00-00";  // the shape: digits and dashes
constexpr std::string_view kLogFileNameSuffix = SystemNames::kLogFileNameSuffix;

#ifdef _WIN32
constexpr bool kTextModeWritesCarriageReturns = true;
#else
constexpr bool kTextModeWritesCarriageReturns = false;
#endif

const char* LevelTag(Tessik::v0_2::LogLevel level) {
  switch (level) {
    case Tessik::v0_2::LogLevel::Error: return "[ERROR] ";
    case Tessik::v0_2::LogLevel::Warning: return "[Warning] ";
    case Tessik::v0_2::LogLevel::Info: return "[Info] ";
    case Tessik::v0_2::LogLevel::Trace: return "[Trace] ";
    case Tessik::v0_2::LogLevel::Debug: return "[Debug] ";
  }
  return nullptr;
}

// The path is kept as UTF-8 text; the file system wants the platform's own form (UTF-16
// on Windows), which a path built from a UTF-8 string yields on every platform.
std::filesystem::path FileSystemPath(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Utf8Path(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::uint64_t SizeOnDisk(const std::filesystem::path& file) {
  std::error_code error;
  const auto size = std::filesystem::file_size(file, error);
  return error ? 0 : static_cast<std::uint64_t>(size);
}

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

// The name one second after `name`, for a name that IsLogFileName accepts. Plain calendar
// arithmetic, not the time zone's: names only need to follow one another. Nothing for a
// name whose digits are no time of day (this logger never writes one) or for the last
// second of the year 9999, after which the pattern has no name.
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

// The name for a new file of the pattern: `wanted` (from the clock), unless a file of the
// pattern in `folder`, or `current`, is named later, or as late when `sameNameTaken`; then
// the second after the latest of them. Files named after the clock come from before the
// clock was set back, or from the hour repeated in autumn. Pruning keeps the latest names,
// so the names must follow the order in which the files were written, whatever the clock
// says; the write times would not help, as they come from the same clock.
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

// Deletes the oldest files of the name pattern in `folder` until `kept` are left; the file
// being written is never one of them. Names sort in the order the files were written in.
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

}  // namespace

FileLogger::FileLogger(std::string_view logFile, LogFileLimits fileLimits) : path(logFile), limits(fileLimits) {}

bool FileLogger::IsEnabled(std::string_view category, Tessik::v0_2::LogLevel level) {
  if (!debugLoggingEnabled.load()) {
    return false;
  }
  if (category == kPipeLibraryCategory &&
      (level == Tessik::v0_2::LogLevel::Trace || level == Tessik::v0_2::LogLevel::Debug)) {
    return false;
  }
  return true;
}

void FileLogger::Log(std::string_view category, Tessik::v0_2::LogLevel level,
                     const Tessik::v0_2::SourceLocation& /*location*/, std::string message) {
  const std::lock_guard lock(mutex);
  if (!stream.is_open() || stream.fail()) {
    OpenFile();
  }
  const char* levelTag = LevelTag(level);
  if (levelTag == nullptr) {
    return;
  }
  const std::string_view categoryTag = category == kPipeLibraryCategory ? "[NamedPipes] " : "";
  std::string line = GetTimestamp();
  line.append(levelTag).append(categoryTag).append(message).push_back('\n');
  std::uint64_t lineBytes = line.size();
  if (kTextModeWritesCarriageReturns) {
    lineBytes += static_cast<std::uint64_t>(std::count(line.begin(), line.end(), '\n'));
  }
  // A line longer than a whole file still goes whole into a file of its own.
  if (fileBytes > 0 && fileBytes + lineBytes > limits.fileBytes) {
    RollOver();
  }
  if (!stream.is_open()) {
    return;
  }
  stream << line;
  stream.flush();
  fileBytes += lineBytes;
}

void FileLogger::OpenFile() {
  if (!nameSettled) {
    // The name this start took from the clock may sort before files of earlier starts.
    const std::filesystem::path given = FileSystemPath(path);
    const std::string givenName = Utf8Path(given.filename());
    if (IsLogFileName(givenName)) {
      const std::string name = NameInWritingOrder(given.parent_path(), givenName, "", false);
      path = Utf8Path(given.parent_path() / FileSystemPath(name));
    }
  }
  // Append, text mode: created when missing, continued after what earlier starts wrote.
  // A folder that is missing leaves the stream closed, the line is dropped, and the next
  // line tries again.
  const std::filesystem::path file = FileSystemPath(path);
  std::ofstream reopened;
  try {
    reopened.open(file, std::ios::out | std::ios::app);
  } catch (const std::exception&) {
    return;
  }
  stream = std::move(reopened);
  if (!stream.is_open()) {
    return;
  }
  nameSettled = true;
  fileBytes = SizeOnDisk(file);
  DeleteOldestLogFiles(file.parent_path(), file, limits.keptFiles);
}

void FileLogger::RollOver() {
  stream.close();
  const std::filesystem::path current = FileSystemPath(path);
  // Within the same second, or after the clock was set back, the clock's name would not
  // follow the current one: the second after the latest name keeps every file's name its
  // own and the names in the order they were written.
  const std::string name = NameInWritingOrder(current.parent_path(), LogFileName(Platform::CurrentLocalTime().time),
                                              Utf8Path(current.filename()), true);
  path = Utf8Path(current.parent_path() / FileSystemPath(name));
  OpenFile();
}

std::string FileLogger::Path() {
  const std::lock_guard lock(mutex);
  return path;
}

void FileLogger::SetDebugLogging(bool enabled) { debugLoggingEnabled.store(enabled); }

std::string FileLogger::FormatTimestamp(const std::tm& time, unsigned milliseconds) {
  char timeOfDay[100] = {};
  if (std::strftime(timeOfDay, sizeof timeOfDay, "%H:%M:%S", &time) == 0) {
    timeOfDay[0] = '\0';
  }
  return fmt::format("[{}:{}]", timeOfDay, milliseconds);
}

std::string FileLogger::GetTimestamp() {
  const Platform::LocalNow now = Platform::CurrentLocalTime();
  return FormatTimestamp(now.time, now.milliseconds);
}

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

std::string LogFilePath(const WideString& serviceFolder) {
  const std::string fileName = LogFileName(Platform::CurrentLocalTime().time);
  std::string folder;
  try {
    folder = ToUtf8(serviceFolder);
  } catch (const std::range_error&) {
    // A folder name that is not valid UTF-16 has no UTF-8 form to open: an empty path fails
    // to open, so lines are dropped as for any unusable log folder, and the service starts.
    return std::string();
  }
  return folder + kPathSeparator + SystemNames::kLogFolderUtf8 + kPathSeparator + fileName;
}

std::shared_ptr<FileLogger> CreateServiceLogger(const WideString& serviceFolder) {
  auto logger = std::make_shared<FileLogger>(LogFilePath(serviceFolder));
  g_logger = logger;
  return logger;
}

}  // namespace Sorvane
