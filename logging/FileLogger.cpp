#include "logging/FileLogger.h"

#include "common/SystemNames.h"
#include "common/TextConversion.h"
#include "platform/LocalTime.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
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

// The time that `name` carries; only for names that IsLogFileName accepts.
std::tm TimeOfLogFileName(std::string_view name) {
  const std::string_view digits = name.substr(kLogFileNamePrefix.size(), kLogFileNameTime.size());
  auto field = [&](std::size_t position, std::size_t length) {
    int value = 0;
    for (char c : digits.substr(position, length)) value = value * 10 + (c - '0');
    return value;
  };
  std::tm time{};
  time.tm_year = field(0, 4) - 1900;
  time.tm_mon = field(5, 2) - 1;
  time.tm_mday = field(8, 2);
  time.tm_hour = field(11, 2);
  time.tm_min = field(14, 2);
  time.tm_sec = field(17, 2);
  time.tm_isdst = -1;
  return time;
}

// Deletes the oldest files of the name pattern in `folder` until `kept` are left; the file
// being written is never one of them. Names sort in the order of the times they carry.
void DeleteOldestLogFiles(const std::filesystem::path& folder, const std::filesystem::path& current,
                          std::size_t kept) {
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
  if (names.size() <= kept) {
    return;
  }
  std::sort(names.begin(), names.end());
  const std::string currentName = Utf8Path(current.filename());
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
  fileBytes = SizeOnDisk(file);
  DeleteOldestLogFiles(file.parent_path(), file, limits.keptFiles);
}

void FileLogger::RollOver() {
  stream.close();
  const std::filesystem::path current = FileSystemPath(path);
  const std::string currentName = Utf8Path(current.filename());
  std::string name = LogFileName(Platform::CurrentLocalTime().time);
  if (IsLogFileName(currentName) && name <= currentName) {
    // Within the same second, or after the clock was set back: the second after the current
    // name keeps every file's name its own and the names in the order they were written.
    std::tm next = TimeOfLogFileName(currentName);
    ++next.tm_sec;
    std::mktime(&next);
    name = LogFileName(next);
  }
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
