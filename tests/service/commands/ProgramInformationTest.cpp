#include "tests/service/commands/DeactivatorFixture.h"
#include "tests/support/ReplyDocuments.h"

#include "common/TextConversion.h"
#include "tests/support/Regex.h"

#include <stdexcept>

namespace Sorvane::Testing {
namespace {

using namespace ProgramDeactivatorSDK;
using Velmora::CommandType;
using Velmora::MessageType;
using Velmora::PendingCommand;
using Tessik::v0_2::LogLevel;
using ::testing::ElementsAre;

const ProgramDeactivatorStatus kStatus{ProgramDeactivatorState::Scanned, 100, 2, 5, 1, 6, 0, 9};

const char* const kOneInformation =
    R"({"programDetails":{"installDate":1614877509,"name":"One","publisher":"Kestrand","version":"1.2"},)"
    R"("programEntries":[{"fullPath":"C:\\One\\svc.exe","name":"One Service","state":1,"type":1,"uid":"u1"}],)"
    R"("programItem":{"iconPath":"C:\\icons\\one.ico","id":"app.one","impactValues":[1,2,3],"state":0,"subState":0,"title":"One"}})";
const char* const kTwoInformation =
    R"({"programDetails":{"installDate":-1,"name":"Two","publisher":"P","version":"2"},"programEntries":[],)"
    "\"programItem\":{\"iconPath\":\"\",\"id\":\"app.two\",\"impactValues\":[4294967295,1,0],\"state\":1,\"subState\":2,"
    "\"title\":\"Two \xC3\xBC\"}}";
const char* const kStatusJson =
    R"({"deactivatedItems":1,"deactivatedPotential":6,"foundItems":2,"foundPotential":5,"ignoredItems":0,"impact":9,"percent":100,"state":2})";

class ProgramInformationTest : public DeactivatorTest {
 protected:
  void SetUp() override {
    DeactivatorTest::SetUp();
    engine.SetPrograms(TwoPrograms());
    engine.SetStatus(kStatus);
    Create();
    engine.ClearCalls();
    log->Clear();
  }
};

TEST_F(ProgramInformationTest, RepliesAreByteExactWithSortedKeys) {
  const std::string itemTwo = "{\"iconPath\":\"\",\"id\":\"app.two\",\"impactValues\":[4294967295,1,0],\"state\":1,"
                              "\"subState\":2,\"title\":\"Two \xC3\xBC\"}";
  Command(CommandType::GetProgramList);
  Command(CommandType::GetProgramDetails, "app.one");
  Command(CommandType::GetProgramEntries, "app.one");
  Command(CommandType::GetProgramEntries, "app.two");
  Command(CommandType::GetStatus);
  Command(CommandType::GetFullProgramDetails, "ignored");
  EXPECT_EQ(sink.Messages(),
            (std::vector<std::string>{
                std::string(R"({"details":{"ProgramList":[{"iconPath":"C:\\icons\\one.ico","id":"app.one","impactValues":[1,2,3],"state":0,"subState":0,"title":"One"},)") +
                    itemTwo + "]},\"messageType\":6}",
                R"({"details":{"installDate":1614877509,"name":"One","publisher":"Kestrand","version":"1.2"},"messageType":7})",
                R"({"details":{"ProgramEntries":[{"fullPath":"C:\\One\\svc.exe","name":"One Service","state":1,"type":1,"uid":"u1"}]},"messageType":10})",
                R"({"details":{"ProgramEntries":[]},"messageType":10})",
                std::string(R"({"details":)") + kStatusJson + R"(,"messageType":8})",
                std::string(R"({"details":{"programList":[)") + kOneInformation + "," + kTwoInformation +
                    R"(],"status":)" + kStatusJson + R"(},"messageType":11})",
            }));
}

TEST_F(ProgramInformationTest, EmptyEngineGivesEmptyArraysAndEmptyDetails) {
  engine.SetPrograms({});
  engine.SetStatus({});
  Command(CommandType::GetProgramList);
  Command(CommandType::GetFullProgramDetails);
  Command(CommandType::GetProgramDetails, "missing");
  EXPECT_EQ(sink.Messages(),
            (std::vector<std::string>{
                R"({"details":{"ProgramList":[]},"messageType":6})",
                R"({"details":{"programList":[],"status":{"deactivatedItems":0,"deactivatedPotential":0,"foundItems":0,"foundPotential":0,"ignoredItems":0,"impact":0,"percent":0,"state":0}},"messageType":11})",
                R"({"details":{"installDate":0,"name":"","publisher":"","version":""},"messageType":7})",
            }));
  EXPECT_THAT(log->Messages(), ::testing::Contains("0 Programs Found"));
  // Nothing handed out, so nothing released.
  EXPECT_EQ(engine.CountCalls("FreeProgramList"), 0u);
  EXPECT_EQ(engine.CountCalls("FreeProgramDetails"), 0u);
}

TEST_F(ProgramInformationTest, FullBuildCallsTheEngineOncePerRecordAndReleasesEach) {
  std::vector<ScriptedProgram> programs;
  for (int i = 0; i < 5; ++i) {
    ScriptedProgram program = TwoPrograms()[i % 2];
    program.id += static_cast<WideChar>(u'0' + i);
    programs.push_back(program);
  }
  engine.SetPrograms(programs);
  const nlohmann::json information = Sorvane::Testing::BuildFullProgramInformation(*deactivator);
  EXPECT_EQ(information.at("programList").size(), 5u);

  std::vector<std::string> expected = {"GetProgramList", "FreeProgramList"};
  for (const ScriptedProgram& program : programs) {
    const std::string id = ToUtf8(program.id);
    expected.push_back("GetProgramEntries:" + id);
    if (!program.entries.empty()) expected.push_back("FreeProgramEntries");
    expected.push_back("GetProgramDetails:" + id);
    expected.push_back("FreeProgramDetails");
  }
  expected.push_back("GetStatus");
  EXPECT_EQ(engine.Calls(), expected);
  EXPECT_EQ(engine.Outstanding(), 0u);

  // Three Info lines, and three more per program.
  std::size_t infoLines = 0;
  for (const LoggedLine& line : log->Lines()) infoLines += line.level == LogLevel::Info;
  EXPECT_EQ(infoLines, 3u + 3u * programs.size());
}

TEST_F(ProgramInformationTest, FullBuildLogsEachProgramItemThenItsEntriesThenItsDetails) {
  Sorvane::Testing::BuildFullProgramInformation(*deactivator);
  std::vector<std::string> messages = log->Messages();
  ASSERT_EQ(messages.size(), 16u);
  EXPECT_EQ(messages[0], "Building full program information");
  EXPECT_EQ(messages[1], "2 Programs Found");
  EXPECT_EQ(messages[2], "[ProgramItem] One - Found, Impact: 6, app.one, C:\\icons\\one.ico");
  EXPECT_EQ(messages[3], "Getting Program Entries");
  EXPECT_EQ(messages[4], "1 Program Entries  Found");
  EXPECT_EQ(messages[5], "[ProgramEntry] One Service, Service, Enabled, ID: u1, Path: C:\\One\\svc.exe");
  EXPECT_EQ(messages[6], "Getting Program Details");
  EXPECT_TRUE(std::regex_match(messages[7], std::regex(R"(\[ProgramDetails\] One, Publisher: Kestrand, Version: 1\.2, )"
                                                       R"(InstallDate: 2021-03-0[45] \d\d:\d\d:09)")))
      << messages[7];
  // 4294967295 + 1 + 0 wraps to 0.
  EXPECT_EQ(messages[8], "[ProgramItem] Two \xC3\xBC - Deactivated, Deactivated Scheduled, Impact: 0, app.two, ");
  EXPECT_EQ(messages[10], "0 Program Entries  Found");
  EXPECT_EQ(messages[12], "[ProgramDetails] Two, Publisher: P, Version: 2, InstallDate: ");
  EXPECT_EQ(messages[13], "Invalid time for Program: Two");
  EXPECT_EQ(messages[14], "Getting Status");
  EXPECT_EQ(messages[15], "[Status] Scanned, Impact: 9, Found: 2, Deactivated: 1, Ignored: 0");
  EXPECT_EQ(log->Lines()[13].level, LogLevel::Error);
  EXPECT_EQ(log->Lines()[12].level, LogLevel::Trace);
}

TEST_F(ProgramInformationTest, InstallDateRangeDecidesOnlyTheLogLine) {
  struct DateCase {
    std::int64_t installDate;
    bool valid;
  };
  for (const DateCase& testCase : {DateCase{-1, false}, DateCase{0, true}, DateCase{32536799999, true},
                                   DateCase{32536800000, false}, DateCase{INT64_MIN, false}}) {
    SCOPED_TRACE(testCase.installDate);
    std::vector<ScriptedProgram> programs = TwoPrograms();
    programs[0].details.installDate = testCase.installDate;
    engine.SetPrograms(programs);
    log->Clear();
    const nlohmann::json details = deactivator->GetProgramDetails(SORVANE_WIDE("app.one"));
    EXPECT_EQ(details.at("installDate").get<std::int64_t>(), testCase.installDate);
    const std::vector<std::string> messages = log->Messages();
    if (testCase.valid) {
      ASSERT_EQ(messages.size(), 2u);
      EXPECT_TRUE(std::regex_search(messages[1], std::regex(R"(InstallDate: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d$)"))) << messages[1];
    } else {
      EXPECT_THAT(messages, ElementsAre("Getting Program Details",
                                        "[ProgramDetails] One, Publisher: Kestrand, Version: 1.2, InstallDate: ",
                                        "Invalid time for Program: One"));
    }
  }
}

TEST_F(ProgramInformationTest, SurrogatesFollowTheConversionRules) {
  std::vector<ScriptedProgram> programs = TwoPrograms();
  programs.resize(1);
  programs[0].title = SORVANE_WIDE("A");
  programs[0].title += static_cast<WideChar>(0xD83D);
  programs[0].title += static_cast<WideChar>(0xDE00);
  programs[0].iconPath = WideString(1, static_cast<WideChar>(0xDC00));  // lone low surrogate
  engine.SetPrograms(programs);
  log->SetEnabled(false);
  Command(CommandType::GetProgramList);
  EXPECT_NE(sink.Messages().at(0).find("\"title\":\"A\xF0\x9F\x98\x80\""), std::string::npos);
  // The writer replaces what is not UTF-8 and still sends the message.
  EXPECT_NE(sink.Messages().at(0).find("\"iconPath\":\"\xEF\xBF\xBD"), std::string::npos);

  programs[0].title = SORVANE_WIDE("A");
  programs[0].title += static_cast<WideChar>(0xD83D);
  programs[0].title += SORVANE_WIDE("b");
  engine.SetPrograms(programs);
  sink.Clear();
  for (CommandType command : {CommandType::GetProgramList, CommandType::GetFullProgramDetails}) {
    try {
      Command(command);
      ADD_FAILURE() << "no exception for " << Velmora::Describe(command).text;
    } catch (const std::range_error& failure) {
      EXPECT_STREQ(failure.what(), "bad conversion");
    }
  }
  EXPECT_TRUE(sink.Messages().empty());
}

}  // namespace
}  // namespace Sorvane::Testing
