/*
 * Checks what SERVICE_LOG does with the logger held in the process-wide g_logger slot: whether the
 * logger is asked, when the arguments are evaluated and what reaches Log. A test fills or empties
 * the slot, issues one log call and then inspects what the logger or the argument counter kept.
 * The slot is shared by the whole process, so the fixture empties it after each test.
 */
#include "logging/LogCall.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Tessik::v0_2::LogLevel;

struct Recorded {
  std::string category;
  LogLevel level;
  std::uint32_t line;
  std::string function;
  std::string message;
};

class RecordingLogger final : public Tessik::v0_2::Logger {
 public:
  explicit RecordingLogger(bool enable) : enabled(enable) {}
  bool IsEnabled(std::string_view category, LogLevel level) override {
    // IsEnabled is told no line, function or message, so these stay zero or empty in the entry.
    // The category is copied because a string_view does not own its text.
    asked.push_back({std::string(category), level, 0, {}, {}});
    return enabled;
  }
  void Log(std::string_view category, LogLevel level, const Tessik::v0_2::SourceLocation& location,
           std::string message) override {
    logged.push_back({std::string(category), level, location.line, std::string(location.function), message});
  }
  bool enabled;
  std::vector<Recorded> asked;
  std::vector<Recorded> logged;
};

// Counts how often a log call prepared its argument.
struct Preparation {
  int count = 0;
  std::string Text() {
    ++count;
    return "prepared";
  }
};

class LogCallTest : public testing::Test {
 protected:
  void TearDown() override { g_logger.reset(); }
};

TEST_F(LogCallTest, EmptyReferenceNeitherAsksNorPreparesArguments) {
  Preparation preparation;
  g_logger.reset();
  SERVICE_LOG(Info, "[Service] {}", preparation.Text());
  EXPECT_EQ(preparation.count, 0);
}

TEST_F(LogCallTest, DisabledLoggerIsAskedButArgumentsAreNotPrepared) {
  auto logger = std::make_shared<RecordingLogger>(false);
  g_logger = logger;
  Preparation preparation;
  SERVICE_LOG(Debug, "[Service] {}", preparation.Text());
  EXPECT_EQ(preparation.count, 0);
  ASSERT_EQ(logger->asked.size(), 1U);
  EXPECT_EQ(logger->asked[0].category, "Sorvane Service");
  EXPECT_EQ(logger->asked[0].level, LogLevel::Debug);
  EXPECT_TRUE(logger->logged.empty());
}

TEST_F(LogCallTest, EnabledLoggerGetsTheFormattedMessageAndItsLocation) {
  auto logger = std::make_shared<RecordingLogger>(true);
  g_logger = logger;
  Preparation preparation;
  // Must stay directly above the log call: a line put between the two makes the expected number
  // wrong.
  const std::uint32_t line = __LINE__ + 1;
  SERVICE_LOG(Error, "{}() failed, error {} {} {}", preparation.Text(), 1060, true, std::string("\xC3\xA9"));
  EXPECT_EQ(preparation.count, 1);
  ASSERT_EQ(logger->logged.size(), 1U);
  const Recorded& entry = logger->logged[0];
  EXPECT_EQ(entry.category, "Sorvane Service");
  EXPECT_EQ(entry.level, LogLevel::Error);
  EXPECT_EQ(entry.message, "prepared() failed, error 1060 true \xC3\xA9");
  EXPECT_EQ(entry.line, line);
  // GoogleTest puts the test's name into the class it generates, while the function itself is
  // TestBody. The name is therefore found only in a function text that includes the class, and a
  // search tolerates whatever surrounds it.
  EXPECT_NE(entry.function.find("EnabledLoggerGetsTheFormattedMessageAndItsLocation"), std::string::npos)
      << entry.function;
}

TEST_F(LogCallTest, CallKeepsItsOwnReferenceWhileTheSlotIsReleased) {
  // A logger that empties the process-wide slot while it is being asked: the call must still
  // finish on its own copy.
  struct SelfReleasingLogger final : Tessik::v0_2::Logger {
    bool IsEnabled(std::string_view, LogLevel) override {
      g_logger.reset();
      return true;
    }
    void Log(std::string_view, LogLevel, const Tessik::v0_2::SourceLocation&, std::string message) override {
      *lastMessage = std::move(message);
    }
    std::shared_ptr<std::string> lastMessage = std::make_shared<std::string>();
  };
  auto logger = std::make_shared<SelfReleasingLogger>();
  // Taken before the logger is given away: the logger may be gone after the call, but this second
  // owner keeps the message readable.
  const auto lastMessage = logger->lastMessage;
  // Moving leaves the slot as the only owner, so the reset inside IsEnabled would destroy the
  // logger in mid-call if the call held no reference of its own.
  g_logger = std::move(logger);
  SERVICE_LOG(Info, "still {}", "alive");
  EXPECT_EQ(*lastMessage, "still alive");
  EXPECT_EQ(g_logger, nullptr);
}

}  // namespace
