#include "logging/FileLogger.h"

#include "logging/LogCall.h"
#include "logging/LogFileNames.h"
#include "platform/LocalTime.h"

#include "tests/support/Regex.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WidePath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace Sorvane {
namespace {

namespace fs = std::filesystem;
using Tessik::v0_2::LogLevel;

constexpr std::string_view kPipeCategory = "Sorvane.Windows.IPC.NamedPipes";
constexpr std::string_view kServiceCategory = "Sorvane Service";

#ifdef _WIN32
constexpr const char* kLineEnd = "\r\n";
#else
constexpr const char* kLineEnd = "\n";
#endif

using Sorvane::Testing::Wide;

std::string Utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

using Sorvane::Testing::TempFolder;

std::string ReadBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::vector<std::string> ReadLines(const fs::path& file) {
  const std::string bytes = ReadBytes(file);
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = bytes.find(kLineEnd, start)) != std::string::npos;
       start = end + std::char_traits<char>::length(kLineEnd)) {
    lines.push_back(bytes.substr(start, end - start));
  }
  EXPECT_EQ(start, bytes.size()) << "text after the last line end";
  return lines;
}

void Write(FileLogger& logger, std::string_view category, LogLevel level, std::string message) {
  logger.Log(category, level, Tessik::v0_2::SourceLocation{1, "file.cpp", "void f()"}, std::move(message));
}

const std::string kTimestamp = R"(\[\d\d:\d\d:\d\d:(?:0|[1-9]\d{0,2})\])";

TEST(FileLoggerTimestamp, MillisecondsAreNotZeroPadded) {
  std::tm time{};
  time.tm_hour = 9;
  time.tm_min = 5;
  time.tm_sec = 3;
  const struct {
    unsigned milliseconds;
    const char* expected;
  } cases[] = {{7, "[09:05:03:7]"}, {0, "[09:05:03:0]"}, {40, "[09:05:03:40]"}, {999, "[09:05:03:999]"}};
  for (const auto& c : cases) {
    EXPECT_EQ(FileLogger::FormatTimestamp(time, c.milliseconds), c.expected);
  }
  time.tm_hour = 23;
  time.tm_min = 59;
  time.tm_sec = 59;
  EXPECT_EQ(FileLogger::FormatTimestamp(time, 100), "[23:59:59:100]");
  EXPECT_TRUE(std::regex_match(FileLogger::GetTimestamp(), std::regex(kTimestamp))) << FileLogger::GetTimestamp();
}

TEST(FileLoggerEnabled, OffUntilSwitchedOnAndPipeDetailNeverWritten) {
  FileLogger logger("unused");
  const LogLevel levels[] = {LogLevel::Error, LogLevel::Warning, LogLevel::Info, LogLevel::Trace, LogLevel::Debug};
  for (LogLevel level : levels) {
    EXPECT_FALSE(logger.IsEnabled(kServiceCategory, level));
    EXPECT_FALSE(logger.IsEnabled(kPipeCategory, level));
  }
  logger.SetDebugLogging(true);
  const struct {
    std::string_view category;
    LogLevel level;
    bool enabled;
  } cases[] = {
      {kServiceCategory, LogLevel::Error, true},  {kServiceCategory, LogLevel::Warning, true},
      {kServiceCategory, LogLevel::Info, true},   {kServiceCategory, LogLevel::Trace, true},
      {kServiceCategory, LogLevel::Debug, true},  {kPipeCategory, LogLevel::Error, true},
      {kPipeCategory, LogLevel::Warning, true},   {kPipeCategory, LogLevel::Info, true},
      {kPipeCategory, LogLevel::Trace, false},    {kPipeCategory, LogLevel::Debug, false},
      // Only the exact category is the pipe library's.
      {"sorvane.windows.ipc.namedpipes", LogLevel::Trace, true},
      {"Sorvane.Windows.IPC.NamedPipes ", LogLevel::Debug, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(logger.IsEnabled(c.category, c.level), c.enabled)
        << c.category << " level " << static_cast<int>(c.level);
  }
}

TEST(FileLogger, NothingIsWrittenOrCreatedBeforeDebugLoggingIsOn) {
  TempFolder folder{"sorvane-logging"};
  fs::create_directory(folder.path / "LOG");
  const auto logger = CreateServiceLogger(Wide(folder.path));
  ASSERT_EQ(g_logger, logger);
  SERVICE_LOG(Error, "[Service] {}", "during start-up");
  TESSIK_LOG(g_logger, kPipeCategory, LogLevel::Info, "pipe {}", 1);
  EXPECT_TRUE(fs::is_empty(folder.path / "LOG"));

  logger->SetDebugLogging(true);
  SERVICE_LOG(Info, "[Service] {} {}", "first line", 1);
  std::vector<fs::path> files(fs::directory_iterator(folder.path / "LOG"), fs::directory_iterator());
  ASSERT_EQ(files.size(), 1U);
  EXPECT_EQ(Utf8(files[0]), logger->Path());
  const auto lines = ReadLines(files[0]);
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(kTimestamp + R"(\[Info\] \[Service\] first line 1)")))
      << lines[0];
  g_logger.reset();
}

TEST(FileLogger, WritesEveryLevelTagAndTagsOnlyThePipeLibrary) {
  TempFolder folder{"sorvane-logging"};
  const fs::path file = folder.path / "service.log";
  FileLogger logger(Utf8(file));
  logger.SetDebugLogging(true);
  Write(logger, kServiceCategory, LogLevel::Error, "e");
  Write(logger, kServiceCategory, LogLevel::Warning, "w");
  Write(logger, kServiceCategory, LogLevel::Info, "i");
  Write(logger, kServiceCategory, LogLevel::Trace, "t");
  Write(logger, kServiceCategory, LogLevel::Debug, "d");
  Write(logger, kPipeCategory, LogLevel::Error, "pipe error");
  Write(logger, kPipeCategory, LogLevel::Info, "pipe info");
  Write(logger, "Other", LogLevel::Info, "other category");
  Write(logger, kServiceCategory, static_cast<LogLevel>(5), "level five");
  Write(logger, kServiceCategory, static_cast<LogLevel>(-1), "level minus one");
  Write(logger, kServiceCategory, LogLevel::Info, "");

  const std::string expected[] = {
      R"(\[ERROR\] e)",         R"(\[Warning\] w)",          R"(\[Info\] i)",
      R"(\[Trace\] t)",         R"(\[Debug\] d)",            R"(\[ERROR\] \[NamedPipes\] pipe error)",
      R"(\[Info\] \[NamedPipes\] pipe info)", R"(\[Info\] other category)", R"(\[Info\] )",
  };
  const auto lines = ReadLines(file);
  ASSERT_EQ(lines.size(), std::size(expected));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_TRUE(std::regex_match(lines[i], std::regex(kTimestamp + expected[i]))) << lines[i];
  }
}

TEST(FileLogger, AppendsAfterEarlierContentAndEarlierStartsOfTheSameSecond) {
  TempFolder folder{"sorvane-logging"};
  const fs::path file = folder.path / "shared.log";
  {
    std::ofstream earlier(file, std::ios::binary);
    earlier << "earlier" << kLineEnd;
  }
  {
    FileLogger first(Utf8(file));
    Write(first, kServiceCategory, LogLevel::Info, "first start");
    FileLogger second(Utf8(file));
    Write(second, kServiceCategory, LogLevel::Info, "second start");
    Write(first, kServiceCategory, LogLevel::Info, "first again");
  }
  const auto lines = ReadLines(file);
  ASSERT_EQ(lines.size(), 4U);
  EXPECT_EQ(lines[0], "earlier");
  EXPECT_NE(lines[1].find("first start"), std::string::npos);
  EXPECT_NE(lines[2].find("second start"), std::string::npos);
  EXPECT_NE(lines[3].find("first again"), std::string::npos);
}

TEST(FileLogger, OpenFileCanBeReadAndWrittenByOthers) {
  TempFolder folder{"sorvane-logging"};
  const fs::path file = folder.path / "open.log";
  FileLogger logger(Utf8(file));
  Write(logger, kServiceCategory, LogLevel::Info, "held open");
  {
    std::ofstream other(file, std::ios::app | std::ios::binary);
    ASSERT_TRUE(other.is_open());
    other << "other writer" << kLineEnd;
  }
  Write(logger, kServiceCategory, LogLevel::Info, "after the other writer");
  const auto lines = ReadLines(file);
  ASSERT_EQ(lines.size(), 3U);
  EXPECT_EQ(lines[1], "other writer");
  EXPECT_NE(lines[2].find("after the other writer"), std::string::npos);
}

TEST(FileLogger, MissingFolderDropsLinesUntilItExists) {
  TempFolder folder{"sorvane-logging"};
  const fs::path logFolder = folder.path / "LOG";
  const fs::path file = logFolder / "late.log";
  FileLogger logger(Utf8(file));
  Write(logger, kServiceCategory, LogLevel::Info, "dropped");
  EXPECT_FALSE(fs::exists(logFolder));
  fs::create_directory(logFolder);
  Write(logger, kServiceCategory, LogLevel::Info, "kept");
  const auto lines = ReadLines(file);
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_NE(lines[0].find("kept"), std::string::npos);
}

TEST(FileLogger, NonAsciiFolderNamesReachTheFileSystem) {
  TempFolder folder{"sorvane-logging"};
  const fs::path named = folder.path / fs::path(u8"Dienst \u00e9\u4e2d");
  fs::create_directories(named / "LOG");
  FileLogger logger(LogFilePath(Wide(named)));
  Write(logger, kServiceCategory, LogLevel::Info, "\xC3\xA9");
  std::vector<fs::path> files(fs::directory_iterator(named / "LOG"), fs::directory_iterator());
  ASSERT_EQ(files.size(), 1U);
  EXPECT_NE(ReadBytes(files[0]).find("\xC3\xA9"), std::string::npos);
}

TEST(FileLogger, LinesFromManyThreadsNeverInterleave) {
  TempFolder folder{"sorvane-logging"};
  const fs::path file = folder.path / "threads.log";
  FileLogger logger(Utf8(file));
  logger.SetDebugLogging(true);
  constexpr int kThreads = 4;
  constexpr int kLines = 100;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&logger, t] {
      for (int i = 0; i < kLines; ++i) {
        if (logger.IsEnabled(kServiceCategory, LogLevel::Info)) {
          Write(logger, kServiceCategory, LogLevel::Info, "thread " + std::to_string(t) + " line " + std::to_string(i));
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  const auto lines = ReadLines(file);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
  std::vector<int> nextLine(kThreads, 0);
  const std::regex shape(kTimestamp + R"(\[Info\] thread (\d) line (\d+))");
  for (const auto& line : lines) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, shape)) << line;
    const int thread = std::stoi(match[1]);
    EXPECT_EQ(std::stoi(match[2]), nextLine[thread]++) << "lines of one thread out of order";
  }
}

std::vector<std::string> NamesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(Utf8(entry.path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> PatternNamesIn(const fs::path& folder) {
  std::vector<std::string> names = NamesIn(folder);
  names.erase(std::remove_if(names.begin(), names.end(), [](const std::string& name) { return !IsLogFileName(name); }),
              names.end());
  return names;
}

void Touch(const fs::path& file, const std::string& content = "old\n") {
  std::ofstream out(file, std::ios::binary);
  out << content;
}

// Read in name order, the files `kept` hold the last of the `written` lines "line <n>"
// without a gap, at least `least` of them.
void ExpectTheLastLinesWithoutAGap(const fs::path& folder, const std::vector<std::string>& kept, int written,
                                   std::size_t least) {
  std::vector<std::string> lines;
  for (const std::string& name : kept) {
    for (const std::string& line : ReadLines(folder / name)) lines.push_back(line);
  }
  ASSERT_GE(lines.size(), least);
  const std::regex shape(kTimestamp + R"(\[Info\] line (\d+))");
  int expected = written - static_cast<int>(lines.size());
  for (const std::string& line : lines) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, shape)) << line;
    EXPECT_EQ(std::stoi(match[1]), expected++);
  }
}

// Lines go on in new files of the pattern, none past the limit, and only the newest files
// of the pattern stay, whoever wrote the older ones; other files are left alone.
TEST(FileLoggerRollover, FilesStayWithinTheLimitAndOnlyTheNewestOfThePatternAreKept) {
  TempFolder folder{"sorvane-logging"};
  const fs::path logFolder = folder.path / "LOG";
  fs::create_directory(logFolder);
  for (const char* old : {"sorvane-service-log-2001-01-01-00-00-01.log", "sorvane-service-log-2001-01-01-00-00-02.log",
                          "sorvane-service-log-2001-01-01-00-00-03.log"}) {
    Touch(logFolder / old);
  }
  const std::vector<std::string> others = {"notes.txt", "sorvane-service-log-2001-01-01-00-00-00.log.bak",
                                           "sorvane-service-log-latest.log"};
  for (const std::string& other : others) Touch(logFolder / other);

  constexpr std::uint64_t kFileBytes = 400;
  FileLogger logger(LogFilePath(Wide(folder.path)), LogFileLimits{kFileBytes, 3});
  const std::string first = logger.Path();
  logger.SetDebugLogging(true);
  constexpr int kLines = 60;
  for (int i = 0; i < kLines; ++i) Write(logger, kServiceCategory, LogLevel::Info, "line " + std::to_string(i));

  const std::vector<std::string> kept = PatternNamesIn(logFolder);
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_GT(kept.front(), Utf8(fs::path(first).filename())) << "the first file should have gone";
  EXPECT_EQ(Utf8(logFolder / kept.back()), logger.Path());
  for (const std::string& other : others) EXPECT_TRUE(fs::exists(logFolder / other)) << other;

  for (const std::string& name : kept) EXPECT_LE(fs::file_size(logFolder / name), kFileBytes) << name;
  ExpectTheLastLinesWithoutAGap(logFolder, kept, kLines, 2);
}

// After the clock was set back (or a restart in the hour repeated in autumn), files of an
// earlier start carry names later than this start's clock. Pruning keeps the newest names,
// so this start's files must never be named before them, or it would delete its own newest
// lines and keep the stale ones.
TEST(FileLoggerRollover, FilesNamedInTheFutureByAnEarlierStartAreTheOnesPruned) {
  TempFolder folder{"sorvane-logging"};
  const fs::path logFolder = folder.path / "LOG";
  fs::create_directory(logFolder);
  const int nextYear = Platform::CurrentLocalTime().time.tm_year + 1900 + 1;
  std::vector<std::string> stale;
  for (const char* time : {"-03-01-10-00-00", "-03-01-10-00-01", "-03-01-10-00-02"}) {
    stale.push_back("sorvane-service-log-" + std::to_string(nextYear) + time + ".log");
    Touch(logFolder / stale.back(), "stale" + std::string(kLineEnd));
  }

  // Each line is about 30 bytes: three to a file, so 40 lines roll over a dozen times.
  FileLogger logger(LogFilePath(Wide(folder.path)), LogFileLimits{100, 3});
  logger.SetDebugLogging(true);
  constexpr int kLines = 40;
  for (int i = 0; i < kLines; ++i) Write(logger, kServiceCategory, LogLevel::Info, "line " + std::to_string(i));

  const std::vector<std::string> kept = PatternNamesIn(logFolder);
  ASSERT_EQ(kept.size(), 3u) << testing::PrintToString(kept);
  for (const std::string& name : stale) EXPECT_FALSE(fs::exists(logFolder / name)) << name << " was kept";
  EXPECT_EQ(Utf8(logFolder / kept.back()), logger.Path());
  // The kept files are this start's last three.
  ExpectTheLastLinesWithoutAGap(logFolder, kept, kLines, 3);
}

// Names that no clock this side of the pattern's end could follow (no real time, or the
// last year the pattern can write) are not followed: after them the names would run out and
// every rollover would go back into a file that is already full.
TEST(FileLoggerRollover, NamesThatCannotBeFollowedAreNotFollowed) {
  TempFolder folder{"sorvane-logging"};
  const fs::path logFolder = folder.path / "LOG";
  fs::create_directory(logFolder);
  const std::vector<std::string> odd = {"sorvane-service-log-9999-12-31-23-59-58.log",
                                        "sorvane-service-log-2026-13-45-99-99-99.log"};
  for (const std::string& name : odd) Touch(logFolder / name, "odd" + std::string(kLineEnd));

  constexpr std::uint64_t kFileBytes = 100;
  FileLogger logger(LogFilePath(Wide(folder.path)), LogFileLimits{kFileBytes, 8});
  logger.SetDebugLogging(true);
  for (int i = 0; i < 20; ++i) Write(logger, kServiceCategory, LogLevel::Info, "line " + std::to_string(i));

  // The names come from the clock (or a second after the last one): this year's, or the
  // next one's should the year have turned meanwhile.
  const int year = Platform::CurrentLocalTime().time.tm_year + 1900;
  const std::string last = Utf8(fs::path(logger.Path()).filename());
  EXPECT_TRUE(last.find("-log-" + std::to_string(year) + "-") != std::string::npos ||
              last.find("-log-" + std::to_string(year - 1) + "-") != std::string::npos)
      << last;
  for (const std::string& name : NamesIn(logFolder)) {
    EXPECT_LE(fs::file_size(logFolder / name), kFileBytes) << name;
  }
}

TEST(FileLoggerRollover, RollsFromTheSizeTheFileHadAndPutsAnOversizedLineInAFileOfItsOwn) {
  TempFolder folder{"sorvane-logging"};
  const fs::path file = folder.path / "sorvane-service-log-2030-06-01-10-00-00.log";
  Touch(file, std::string(90, 'e') + kLineEnd);
  FileLogger logger(Utf8(file), LogFileLimits{100, 8});
  Write(logger, kServiceCategory, LogLevel::Info, "short");
  Write(logger, kServiceCategory, LogLevel::Info, std::string(300, 'L'));
  Write(logger, kServiceCategory, LogLevel::Info, "after");

  // Rolled within one second: each new name is one second after the last.
  EXPECT_EQ(NamesIn(folder.path), (std::vector<std::string>{"sorvane-service-log-2030-06-01-10-00-00.log",
                                                            "sorvane-service-log-2030-06-01-10-00-01.log",
                                                            "sorvane-service-log-2030-06-01-10-00-02.log",
                                                            "sorvane-service-log-2030-06-01-10-00-03.log"}));
  EXPECT_EQ(ReadBytes(file), std::string(90, 'e') + kLineEnd);
  const std::string contents[] = {"short", std::string(300, 'L'), "after"};
  for (int i = 0; i < 3; ++i) {
    const auto lines = ReadLines(folder.path / ("sorvane-service-log-2030-06-01-10-00-0" + std::to_string(i + 1) + ".log"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with("[Info] " + contents[i])) << lines[0];
  }
}

TEST(LogFilePath, FolderFollowedByTheTimestampedNameInTheLogFolder) {
#ifdef _WIN32
  const std::string expected = R"(C:\\Apps\\Svc\\LOG\\sorvane-service-log-\d{4}-\d\d-\d\d-\d\d-\d\d-\d\d\.log)";
  const auto path = [] { return LogFilePath(L"C:\\Apps\\Svc"); };
#else
  const std::string expected = R"(/opt/svc/LOG/sorvane-service-log-\d{4}-\d\d-\d\d-\d\d-\d\d-\d\d\.log)";
  const auto path = [] { return LogFilePath(u"/opt/svc"); };
#endif
  // The year is read from the clock that the path is made from, before and after it: a
  // year may turn in between, but never before the first read or after the second.
  const auto year = [] { return "-log-" + std::to_string(Platform::CurrentLocalTime().time.tm_year + 1900) + "-"; };
  const std::string yearBefore = year();
  const std::string made = path();
  const std::string yearAfter = year();
  EXPECT_TRUE(std::regex_match(made, std::regex(expected))) << made;
  EXPECT_TRUE(made.find(yearBefore) != std::string::npos || made.find(yearAfter) != std::string::npos) << made;
}

TEST(LogFilePath, FolderWithoutUtf8FormGivesAPathThatNeverOpens) {
  WideString broken = SORVANE_WIDE("svc");
  broken.push_back(static_cast<WideChar>(0xD800));
  broken.push_back(SORVANE_WIDE('x'));
  EXPECT_EQ(LogFilePath(broken), "");
  FileLogger logger(LogFilePath(broken));
  logger.SetDebugLogging(true);
  Write(logger, kServiceCategory, LogLevel::Error, "dropped without harm");
}

}  // namespace
}  // namespace Sorvane
