#pragma once

// The service's plain-text diagnostic log: one file per process start in the LOG folder
// beside the executable, written only once a client has switched debug logging on.

#include "common/WideText.h"
#include "logging/Logger.h"

#include <atomic>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

namespace Sorvane {

class FileLogger final : public Tessik::v0_2::Logger {
 public:
  explicit FileLogger(std::string_view path);

  bool IsEnabled(std::string_view category, Tessik::v0_2::LogLevel level) override;
  void Log(std::string_view category, Tessik::v0_2::LogLevel level, const Tessik::v0_2::SourceLocation& location,
           std::string message) override;

  void SetDebugLogging(bool enabled);
  // "[HH:MM:SS:ms]", milliseconds without leading zeros.
  static std::string GetTimestamp();
  static std::string FormatTimestamp(const std::tm& time, unsigned milliseconds);
  const std::string& Path() const { return path; }

 private:
  std::mutex mutex;
  std::ofstream stream;
  std::string path;  // UTF-8
  std::atomic<bool> debugLoggingEnabled{false};
};

// Path of this process start's log file: serviceFolder + "\LOG\sorvane-service-log-<local time>.log".
std::string LogFilePath(const WideString& serviceFolder);

// Creates the logger for `serviceFolder` and publishes it in g_logger.
std::shared_ptr<FileLogger> CreateServiceLogger(const WideString& serviceFolder);

}  // namespace Sorvane
