#include "logging/FileLogger.h"

#include "common/TextConversion.h"
#include "platform/LocalTime.h"

#include <fmt/format.h>

#include <filesystem>
#include <stdexcept>

namespace Sorvane {
namespace {

constexpr std::string_view kPipeLibraryCategory = "Sorvane.Windows.IPC.NamedPipes";

#ifdef _WIN32
constexpr const char* kLogFileNamePattern = "\\LOG\\sorvane-service-log-%Y-%m-%d-%H-%M-%S.log";
#else
constexpr const char* kLogFileNamePattern = "/LOG/sorvane-service-log-%Y-%m-%d-%H-%M-%S.log";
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

}  // namespace

FileLogger::FileLogger(std::string_view path) : path(path) {}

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
    // Append, text mode: created when missing, continued after what earlier starts wrote.
    // A folder that is missing leaves the stream closed, the line is dropped, and the next
    // line tries again.
    std::ofstream reopened;
    try {
      reopened.open(FileSystemPath(path), std::ios::out | std::ios::app);
    } catch (const std::exception&) {
      return;
    }
    stream = std::move(reopened);
  }
  const char* levelTag = LevelTag(level);
  if (levelTag == nullptr) {
    return;
  }
  const std::string_view categoryTag = category == kPipeLibraryCategory ? "[NamedPipes] " : "";
  stream << GetTimestamp() << levelTag << categoryTag << message << '\n';
  stream.flush();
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
  const Platform::LocalNow now = Platform::CurrentLocalTime();
  char fileName[128] = {};
  if (std::strftime(fileName, sizeof fileName, kLogFileNamePattern, &now.time) == 0) {
    fileName[0] = '\0';
  }
  std::string folder;
  try {
    folder = ToUtf8(serviceFolder);
  } catch (const std::range_error&) {
    // A folder name that is not valid UTF-16 has no UTF-8 form to open: an empty path fails
    // to open, so lines are dropped as for any unusable log folder, and the service starts.
    return std::string();
  }
  return folder + fileName;
}

std::shared_ptr<FileLogger> CreateServiceLogger(const WideString& serviceFolder) {
  auto logger = std::make_shared<FileLogger>(LogFilePath(serviceFolder));
  g_logger = logger;
  return logger;
}

}  // namespace Sorvane
