#include "logging/FileLogger.h"

#include "logging/LogFileNames.h"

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

std::uint64_t SizeOnDisk(const std::filesystem::path& file) {
  std::error_code error;
  const auto size = std::filesystem::file_size(file, error);
  return error ? 0 : static_cast<std::uint64_t>(size);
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
