#include "logging/LogFileNames.h"

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace Sorvane {
namespace {

namespace fs = std::filesystem;
using Sorvane::Testing::TempFolder;

std::string Named(std::string_view time) { return "sorvane-service-log-" + std::string(time) + ".log"; }

void Touch(const fs::path& file) { std::ofstream(file, std::ios::binary) << "x\n"; }

std::vector<std::string> NamesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(Utf8Path(entry.path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

TEST(LogFileName, OnlyTheExactPatternIsALogFileName) {
  std::tm time{};
  time.tm_year = 2026 - 1900;
  time.tm_mon = 11;
  time.tm_mday = 18;
  time.tm_hour = 1;
  time.tm_min = 2;
  time.tm_sec = 3;
  EXPECT_EQ(LogFileName(time), "sorvane-service-log-2026-12-18-01-02-03.log");
  EXPECT_TRUE(IsLogFileName(LogFileName(time)));
  for (const char* name : {"sorvane-service-log-2026-12-18-01-02-03.log.bak", "sorvane-service-log-2026-12-18-01-02-03",
                           "sorvane-service-log-2026-12-18-01-02-0x.log", "sorvane-service-log-2026-12-18-01-02_03.log",
                           "xsorvane-service-log-2026-12-18-01-02-03.log", "sorvane-service-log-latest.log", ""}) {
    EXPECT_FALSE(IsLogFileName(name)) << name;
  }
}

// Every carry of the calendar, and the names that have no second after them.
TEST(LogFileName, OneSecondLaterCarriesThroughTheCalendar) {
  const struct {
    const char* from;
    std::optional<std::string> to;
  } cases[] = {
      {"2026-12-18-01-02-03", Named("2026-12-18-01-02-04")},
      {"2026-12-18-01-02-59", Named("2026-12-18-01-03-00")},
      {"2026-12-18-01-59-59", Named("2026-12-18-02-00-00")},
      {"2026-04-30-23-59-59", Named("2026-05-01-00-00-00")},
      {"2026-12-31-23-59-59", Named("2027-01-01-00-00-00")},
      {"2028-02-28-23-59-59", Named("2028-02-29-00-00-00")},  // a leap year
      {"2100-02-28-23-59-59", Named("2100-03-01-00-00-00")},  // a century that is not
      {"2000-02-28-23-59-59", Named("2000-02-29-00-00-00")},  // one that is
      {"9999-12-31-23-59-59", std::nullopt},                  // the pattern's last name
      {"2026-13-01-00-00-00", std::nullopt},
      {"2026-02-30-00-00-00", std::nullopt},
      {"2026-00-10-00-00-00", std::nullopt},
      {"2026-01-00-00-00-00", std::nullopt},
      {"2026-01-01-24-00-00", std::nullopt},
      {"2026-01-01-00-60-00", std::nullopt},
      {"2026-01-01-00-00-60", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NameOneSecondLater(Named(c.from)), c.to) << c.from;
  }
}

// Which name a new file gets, given the clock's name and what the folder already holds.
TEST(LogFileName, NewNamesFollowTheLatestFollowableNameNotTheClock) {
  const struct {
    const char* what;
    std::vector<std::string> inFolder;
    std::string current;
    bool sameNameTaken;
    std::string expected;
  } cases[] = {
      {"an empty folder takes the clock's name", {}, "", false, Named("2026-06-01-10-00-00")},
      {"earlier files do not matter", {Named("2026-05-01-10-00-00")}, "", false, Named("2026-06-01-10-00-00")},
      {"a later file from before the clock went back",
       {Named("2026-07-01-10-00-00"), Named("2026-05-01-10-00-00")}, "", false, Named("2026-07-01-10-00-01")},
      {"the same name is the clock's own at a first open", {Named("2026-06-01-10-00-00")}, "", false,
       Named("2026-06-01-10-00-00")},
      {"within the same second as the file being rolled", {}, Named("2026-06-01-10-00-00"), true,
       Named("2026-06-01-10-00-01")},
      {"the current file named later than the folder's", {Named("2026-06-01-10-00-03")}, Named("2026-06-01-10-00-07"),
       true, Named("2026-06-01-10-00-08")},
      {"no time of day is not followed", {Named("2026-13-45-99-99-99")}, "", false, Named("2026-06-01-10-00-00")},
      {"the pattern's last year is not followed", {Named("9999-12-31-23-59-58")}, "", false,
       Named("2026-06-01-10-00-00")},
      {"other names are not followed", {Named("2027-01-01-00-00-00") + ".bak", "zzz.log"}, "", false,
       Named("2026-06-01-10-00-00")},
  };
  for (const auto& c : cases) {
    TempFolder folder{"sorvane-log-names"};
    for (const std::string& name : c.inFolder) Touch(folder.path / name);
    EXPECT_EQ(NameInWritingOrder(folder.path, Named("2026-06-01-10-00-00"), c.current, c.sameNameTaken), c.expected)
        << c.what;
  }
}

TEST(LogFileName, PruningKeepsTheNewestOfThePatternAndNeverTheFileBeingWritten) {
  TempFolder folder{"sorvane-log-names"};
  const std::vector<std::string> pattern = {Named("2026-01-01-00-00-01"), Named("2026-01-01-00-00-02"),
                                            Named("2026-01-01-00-00-03"), Named("2026-01-01-00-00-04")};
  const std::vector<std::string> others = {"notes.txt", Named("2020-01-01-00-00-00") + ".bak"};
  for (const std::string& name : pattern) Touch(folder.path / name);
  for (const std::string& name : others) Touch(folder.path / name);
  fs::create_directory(folder.path / Named("2019-01-01-00-00-00"));  // a folder of the name is no file of the log

  // Written now: the oldest name (a clock set back by hand with nothing to follow). It is
  // spared among the oldest two that go, so one more than kept is left.
  DeleteOldestLogFiles(folder.path, folder.path / pattern[0], 2);
  const std::vector<std::string> left = {"notes.txt", Named("2019-01-01-00-00-00"), others[1],
                                         pattern[0], pattern[2], pattern[3]};
  EXPECT_EQ(NamesIn(folder.path), left);

  // As many as kept: nothing goes.
  DeleteOldestLogFiles(folder.path, folder.path / pattern[3], 3);
  EXPECT_EQ(NamesIn(folder.path), left);
  // Then the oldest go first.
  DeleteOldestLogFiles(folder.path, folder.path / pattern[3], 1);
  EXPECT_EQ(NamesIn(folder.path),
            (std::vector<std::string>{"notes.txt", Named("2019-01-01-00-00-00"), others[1], pattern[3]}));
}

}  // namespace
}  // namespace Sorvane
