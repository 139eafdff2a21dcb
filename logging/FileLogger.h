#pragma once

// The service's plain-text diagnostic log: one file per process start in the LOG folder
// beside the executable, written only once a client has switched debug logging on. Clients
// decide how much is logged, so no file grows past a fixed size (the log goes on in a new
// file of the same name pattern) and only the newest files of the pattern are kept.

#include "common/WideText.h"
#include "logging/Logger.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

namespace Sorvane {

struct LogFileLimits {
  // A day of busy debug logging fits in a few files; each stays small enough to open and read.
  std::uint64_t fileBytes = 16u * 1024 * 1024;
  // The files of the last few starts and rollovers: at most 128 MiB of log on disk.
  std::size_t keptFiles = 8;
};

class FileLogger final : public Tessik::v0_2::Logger {
 public:
  explicit FileLogger(std::string_view logFile, LogFileLimits fileLimits = {});

  bool IsEnabled(std::string_view category, Tessik::v0_2::LogLevel level) override;
  void Log(std::string_view category, Tessik::v0_2::LogLevel level, const Tessik::v0_2::SourceLocation& location,
           std::string message) override;

  void SetDebugLogging(bool enabled);
  // "[HH:MM:SS:ms]", milliseconds without leading zeros.
  static std::string GetTimestamp();
  static std::string FormatTimestamp(const std::tm& time, unsigned milliseconds);
  // The file written now: the one given at construction until the first rollover.
  std::string Path();

 private:
  void OpenFile();
  void RollOver();

  std::mutex mutex;
  std::ofstream stream;
  std::string path;  // UTF-8
  std::atomic<bool> debugLoggingEnabled{false};
  const LogFileLimits limits;
  std::uint64_t fileBytes = 0;  // of the open file, with what others wrote before it was opened
  // Whether the file name given at construction has been checked against the files of
  // earlier starts; until the first file opens.
  bool nameSettled = false;
};

// Path of this process start's log file: serviceFolder + "\LOG\sorvane-service-log-<local time>.log".
std::string LogFilePath(const WideString& serviceFolder);

// Creates the logger for `serviceFolder` and publishes it in g_logger.
std::shared_ptr<FileLogger> CreateServiceLogger(const WideString& serviceFolder);

}  // namespace Sorvane
