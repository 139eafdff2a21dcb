#pragma once

// The one logger tests look through at what the code logged. It is safe to log into from any
// thread, because the pipe server logs from its connection thread and the engines from their
// own, while the test thread reads and waits.

#include "logging/Logger.h"
#include "tests/support/Waiting.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Sorvane::Testing {

struct LoggedLine {
  std::string category;
  Tessik::v0_2::LogLevel level;
  std::string message;
  std::uint32_t sourceLine = 0;
  std::string function;
};

class RecordingLogger final : public Tessik::v0_2::Logger {
 public:
  struct Question {
    std::string category;
    Tessik::v0_2::LogLevel level;
  };

  bool IsEnabled(std::string_view category, Tessik::v0_2::LogLevel level) override {
    const std::lock_guard lock(mutex);
    // Only the last question is kept: a flood of events with logging off asks millions of times.
    ++questionCount;
    lastQuestion = Question{std::string(category), level};
    return enabled.load();
  }

  void Log(std::string_view category, Tessik::v0_2::LogLevel level, const Tessik::v0_2::SourceLocation& location,
           std::string message) override {
    {
      const std::lock_guard lock(mutex);
      categories.emplace(category);
      for (const std::string& fragment : ignored) {
        if (message.find(fragment) != std::string::npos) return;
      }
      lines.push_back({std::string(category), level, std::move(message), location.line, std::string(location.function)});
    }
    added.notify_all();
  }

  // What IsEnabled answers; a test may switch it while other threads log.
  void SetEnabled(bool on) { enabled = on; }

  // Lines holding `fragment` are neither kept nor counted: for lines that belong to some
  // other code than the code under test.
  void Ignore(std::string fragment) {
    const std::lock_guard lock(mutex);
    ignored.push_back(std::move(fragment));
  }

  std::vector<LoggedLine> Lines() const {
    const std::lock_guard lock(mutex);
    return lines;
  }
  std::vector<std::string> Messages() const {
    std::vector<std::string> messages;
    for (LoggedLine& line : Lines()) messages.push_back(std::move(line.message));
    return messages;
  }
  // Every category logged under since the logger was made, Clear() or not, ignored lines too.
  std::set<std::string> Categories() const {
    const std::lock_guard lock(mutex);
    return categories;
  }
  std::size_t QuestionCount() const {
    const std::lock_guard lock(mutex);
    return questionCount;
  }
  Question LastQuestion() const {
    const std::lock_guard lock(mutex);
    return lastQuestion;
  }

  // Index of the first line equal to `message` at or after `from`, or -1.
  int Find(const std::string& message, std::size_t from = 0) const {
    const std::lock_guard lock(mutex);
    return FindLocked(message, from);
  }
  int Count(const std::string& message) const {
    return CountIf([&](const std::string& line) { return line == message; });
  }
  int CountContaining(std::string_view fragment) const {
    return CountIf([&](const std::string& line) { return line.find(fragment) != std::string::npos; });
  }
  bool Contains(const std::string& message) const { return Find(message) >= 0; }

  // Whether a line equal to `message` was logged by the deadline.
  bool WaitForLine(const std::string& message, std::chrono::milliseconds deadline = kWaitDeadline) const {
    std::unique_lock lock(mutex);
    return added.wait_for(lock, deadline, [&] { return FindLocked(message, 0) >= 0; });
  }

  void Clear() {
    const std::lock_guard lock(mutex);
    lines.clear();
  }

 private:
  int FindLocked(const std::string& message, std::size_t from) const {
    for (std::size_t i = from; i < lines.size(); ++i) {
      if (lines[i].message == message) return static_cast<int>(i);
    }
    return -1;
  }
  template <typename Predicate>
  int CountIf(Predicate&& matches) const {
    const std::lock_guard lock(mutex);
    return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                          [&](const LoggedLine& line) { return matches(line.message); }));
  }

  mutable std::mutex mutex;
  mutable std::condition_variable added;
  std::atomic<bool> enabled{true};
  std::vector<std::string> ignored;
  std::vector<LoggedLine> lines;
  std::set<std::string> categories;
  std::size_t questionCount = 0;
  Question lastQuestion{};
};

// A recording logger published as the service's logger for as long as it lives.
class ScopedServiceLogger {
 public:
  ScopedServiceLogger() { g_logger = logger; }
  ~ScopedServiceLogger() { g_logger.reset(); }
  ScopedServiceLogger(const ScopedServiceLogger&) = delete;
  ScopedServiceLogger& operator=(const ScopedServiceLogger&) = delete;

  RecordingLogger* operator->() const { return logger.get(); }
  RecordingLogger& operator*() const { return *logger; }

 private:
  std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
};

}  // namespace Sorvane::Testing
