#pragma once

#include "logging/Logger.h"

#include <mutex>
#include <string>
#include <vector>

// Keeps every line logged through it, and publishes itself in g_logger for one test.
class RecordingLogger final : public Tessik::v0_2::Logger {
 public:
  struct Line {
    std::string category;
    Tessik::v0_2::LogLevel level;
    std::string message;
  };

  bool IsEnabled(std::string_view, Tessik::v0_2::LogLevel) override { return true; }
  void Log(std::string_view category, Tessik::v0_2::LogLevel level, const Tessik::v0_2::SourceLocation&,
           std::string message) override {
    std::lock_guard lock(mutex);
    lines.push_back({std::string(category), level, std::move(message)});
  }

  std::vector<Line> Lines() {
    std::lock_guard lock(mutex);
    return lines;
  }

 private:
  std::mutex mutex;
  std::vector<Line> lines;
};

class ScopedRecordingLogger {
 public:
  ScopedRecordingLogger() : logger(std::make_shared<RecordingLogger>()) { g_logger = logger; }
  ~ScopedRecordingLogger() { g_logger.reset(); }
  RecordingLogger* operator->() { return logger.get(); }

 private:
  std::shared_ptr<RecordingLogger> logger;
};
