// How answers are shown: tables, the progress bar, dates, and raw messages for unknown shapes.

#include "tests/cli/ScriptedCli.h"
#include "tests/support/ProtocolMessages.h"
#include "tests/support/Waiting.h"
#include "tools/cli/CliOptions.h"
#include "tools/cli/CliRender.h"
#include "tools/cli/CliRequest.h"
#include "tools/cli/CliSession.h"
#include "tools/cli/OpenedPipe.h"
#include "tools/cli/ReplyMatcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>
#include <utility>

namespace {

using namespace Sorvane::Cli;
using nlohmann::json;
using testing::HasSubstr;
using namespace Sorvane::Cli::Testing;

TEST(CliRender, TablesAlignByCharactersAndNeutraliseControlCharacters) {
  EXPECT_EQ(RenderTable({"ID", "Title"}, {{"P1", "Caf\xC3\xA9"}, {"P22", "a\x1b[2Jb\tc"}}),
            "ID   Title\n"
            "---  --------\n"
            "P1   Caf\xC3\xA9\n"
            "P22  a [2Jb c\n");
}

TEST(CliRender, ProgressBar) {
  EXPECT_EQ(RenderProgressBar(40, "Registry", 10), "[####------]  40% Registry");
  EXPECT_EQ(RenderProgressBar(0, "", 4), "[----]   0% ");
  EXPECT_EQ(RenderProgressBar(250, "x", 4), "[####] 100% x");
  EXPECT_EQ(RenderProgressBar(-3, "x", 4), "[----]   0% x");
}

TEST(CliRender, InstallDate) {
  EXPECT_EQ(FormatInstallDate(0), "1970-01-01 00:00:00 UTC");
  EXPECT_EQ(FormatInstallDate(1614877509), "2021-03-04 17:05:09 UTC");
  EXPECT_EQ(FormatInstallDate(32536799999), "3001-01-19 07:59:59 UTC");
  EXPECT_EQ(FormatInstallDate(-1), "-1");
  EXPECT_EQ(FormatInstallDate(32536800000), "32536800000");
}

const char* const kItem =
    R"({"iconPath":"C:\\i.ico","id":"P1","impactValues":[3,4,5],"state":1,"subState":2,"title":"Cloud Sync"})";

TEST(CliRender, AnswersAsTables) {
  const json list = json::parse(std::string(R"({"details":{"ProgramList":[)") + kItem + R"(]},"messageType":6})");
  EXPECT_EQ(RenderAnswer(list),
            "ID  Title       State                               Impact\n"
            "--  ----------  ----------------------------------  ------\n"
            "P1  Cloud Sync  Deactivated, Deactivated Scheduled  12\n");

  const json details = json::parse(
      R"({"details":{"installDate":1614877509,"name":"Cloud Sync","publisher":"Acme","version":"1.2"},"messageType":7})");
  EXPECT_THAT(RenderAnswer(details), HasSubstr("Installed  2021-03-04 17:05:09 UTC"));
  EXPECT_THAT(RenderAnswer(details), HasSubstr("Publisher  Acme"));

  const json entries = json::parse(
      R"({"details":{"ProgramEntries":[{"fullPath":"C:\\p.exe","name":"Sync","state":2,"type":4,"uid":"u1"}]},"messageType":10})");
  EXPECT_THAT(RenderAnswer(entries), HasSubstr("Sync  Registry  Enabled Temporarily  u1   C:\\p.exe"));

  const json status = json::parse(
      R"({"details":{"deactivatedItems":2,"deactivatedPotential":9,"foundItems":20,"foundPotential":30,"ignoredItems":1,"impact":7,"percent":100,"state":2},"messageType":8})");
  EXPECT_THAT(RenderAnswer(status), HasSubstr("State                  Scanned\n"));
  EXPECT_THAT(RenderAnswer(status), HasSubstr("Found items            20\n"));

  const json full = json::parse(std::string(R"({"details":{"programList":[{"programDetails":{"installDate":0,"name":"n","publisher":"Acme","version":"1.2"},"programEntries":[{},{}],"programItem":)") +
                                kItem + R"(}],"status":)" + status["details"].dump() + R"(},"messageType":11})");
  EXPECT_THAT(RenderAnswer(full), HasSubstr("P1  Cloud Sync  Deactivated, Deactivated Scheduled  12      Acme       1.2      2\n"));

  EXPECT_EQ(RenderAnswer(json::parse(R"({"details":3,"messageType":12})")), "Pending: Sleep Program (3)\n");
  EXPECT_EQ(RenderAnswer(json::parse(R"({"details":0,"messageType":12})")), "Nothing pending\n");
  EXPECT_EQ(RenderAnswer(json::parse(kSleepAck)), "Sleep Program: done\n");
  EXPECT_EQ(RenderAnswer(json::parse(kSessionAck)), "Session change acknowledged\n");
}

TEST(CliRender, UnknownShapesFallBackToTheRawMessage) {
  EXPECT_EQ(RenderAnswer(json::parse(R"({"details":{"ProgramList":7},"messageType":6})")),
            "{\"details\":{\"ProgramList\":7},\"messageType\":6}\n");
  EXPECT_EQ(RenderSummary(json::parse(R"({"details":[],"messageType":77})")), "[Message 77] []");
  // Found by fuzzing: a huge floating-point number where a count belongs.
  EXPECT_EQ(RenderAnswer(json::parse(R"({"details":1e300,"messageType":12})")),
            "{\"details\":1e+300,\"messageType\":12}\n");
  EXPECT_EQ(RenderSummary(json::parse(kProgress)), "[Progress] Scanning 40% Registry");
  EXPECT_EQ(RenderSummary(json::parse(kStatusEvent)), "[ProgramStatus] P1: Deactivated");
}

}  // namespace
