#include "tests/service/commands/DeactivatorFixture.h"

#include "logging/FileLogger.h"
#include "logging/LogCall.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace Sorvane::Testing {
namespace {

using namespace ProgramDeactivatorSDK;
using Velmora::CommandType;
using Velmora::MessageType;
using Velmora::PendingCommand;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using CommandTest = TwoProgramsTest;

TEST_F(CommandTest, StopScanIsAcknowledgedAtOnceAndLeavesAPendingScan) {
  Command(CommandType::StartScan);
  Command(CommandType::StopScan);
  EXPECT_THAT(engine.Calls(), ElementsAre("StartScan", "StopScan"));
  EXPECT_EQ(sink.Messages(), std::vector<std::string>{Acknowledgement(CommandType::StopScan)});
  EXPECT_EQ(deactivator->CurrentCommand(), CommandType::StartScan);
}

TEST_F(CommandTest, StartScanIsAcknowledgedAfterTheScannedProgress) {
  engine.during["StartScan"] = [&] { engine.FireProgress(ProgramDeactivatorState::Scanning, 40, SORVANE_WIDE("Looking")); };
  Command(CommandType::StartScan);
  EXPECT_EQ(deactivator->CurrentCommand(), CommandType::StartScan);
  engine.FireProgress(ProgramDeactivatorState::Scanning, 80, SORVANE_WIDE("Still looking"));
  engine.FireProgress(ProgramDeactivatorState::Scanned, 100, SORVANE_WIDE("Done \u00e9"));
  EXPECT_EQ(sink.Messages(),
            (std::vector<std::string>{R"({"details":{"description":"Looking","progress":40,"state":1},"messageType":5})",
                                      R"({"details":{"description":"Still looking","progress":80,"state":1},"messageType":5})",
                                      "{\"details\":{\"description\":\"Done \xC3\xA9\",\"progress\":100,\"state\":2},\"messageType\":5}",
                                      Acknowledgement(CommandType::StartScan)}));
  EXPECT_EQ(deactivator->CurrentCommand(), PendingCommand::None());
  EXPECT_THAT(log->Messages(), ::testing::Contains("[Progress] Scanning - 40% - Looking"));
}

TEST_F(CommandTest, ScannedProgressCompletesOnlyAPendingScan) {
  engine.FireProgress(ProgramDeactivatorState::Scanned, 100, SORVANE_WIDE(""));
  Command(CommandType::SleepProgram, "app.one");
  engine.FireProgress(ProgramDeactivatorState::Scanned, 100, SORVANE_WIDE(""));
  EXPECT_EQ(sink.Types(), (std::vector<MessageType>{MessageType::Progress, MessageType::Progress}));
  EXPECT_EQ(deactivator->CurrentCommand(), CommandType::SleepProgram);
}

struct StateChangeCase {
  CommandType command;
  bool ignore;
  const char* expectedCall;
};

TEST_F(CommandTest, StateChangesSendTheProgramStatusThenTheAcknowledgement) {
  const StateChangeCase cases[] = {
      {CommandType::SleepProgram, false, "SleepProgram:app.two"},
      {CommandType::WakeProgram, false, "WakeProgram:app.two"},
      {CommandType::SetIgnore, true, "SetIgnore:app.two:true"},
      {CommandType::SetIgnore, false, "SetIgnore:app.two:false"},
  };
  for (const StateChangeCase& testCase : cases) {
    SCOPED_TRACE(testCase.expectedCall);
    sink.Clear();
    engine.ClearCalls();
    Command(testCase.command, "app.two", testCase.ignore);
    EXPECT_THAT(engine.Calls(), ElementsAre(testCase.expectedCall));
    Command(CommandType::GetCurrentState);
    EXPECT_EQ(sink.Messages(), std::vector<std::string>{CurrentStateReply(testCase.command)});
    sink.Clear();

    // The first event completes the command, whichever program it names.
    engine.FireProgramStatus(SORVANE_WIDE("app.one"), ProgramState::Ignored, ProgramSubState::None);
    const std::vector<std::string> messages = sink.Messages();
    ASSERT_EQ(messages.size(), 2u);
    const nlohmann::json status = nlohmann::json::parse(messages[0]);
    EXPECT_EQ(status.at("messageType"), static_cast<int>(MessageType::ProgramStatus));
    EXPECT_EQ(status.at("details").at("programStatus"),
              nlohmann::json::parse(R"({"programID":"app.one","state":4,"subState":0})"));
    EXPECT_EQ(status.at("details").at("fullProgramInfo").at("programList").size(), 2u);
    EXPECT_EQ(messages[0].rfind(R"({"details":{"fullProgramInfo":{"programList":[)", 0), 0u);
    const std::string tail = R"(}},"programStatus":{"programID":"app.one","state":4,"subState":0}},"messageType":9})";
    EXPECT_EQ(messages[0].substr(messages[0].size() - tail.size()), tail);
    EXPECT_EQ(messages[1], Acknowledgement(testCase.command));
    EXPECT_EQ(deactivator->CurrentCommand(), PendingCommand::None());

    // Later events are forwarded without a second acknowledgement.
    engine.FireProgramStatus(SORVANE_WIDE("app.one"), ProgramState::Found, ProgramSubState::None);
    EXPECT_EQ(sink.Types(), (std::vector<MessageType>{MessageType::ProgramStatus, MessageType::Acknowledgement, MessageType::ProgramStatus}));
  }
}

TEST_F(CommandTest, RevertAllHoldsBackStatusEventsUntilNothingIsDeactivated) {
  engine.SetStatus({ProgramDeactivatorState::Scanned, 100, 2, 0, 1, 0, 0, 0});
  engine.during["RevertAll"] = [&] {
    // app.two is still asleep: logged, not forwarded.
    engine.FireProgramStatus(SORVANE_WIDE("app.one"), ProgramState::Found, ProgramSubState::None);
    EXPECT_EQ(deactivator->CurrentCommand(), CommandType::RevertAll);
    // Only an externally deactivated program is left: reverting is over for the clients.
    engine.SetProgramState(SORVANE_WIDE("app.two"), ProgramState::Deactivated, ProgramSubState::DeactivatedExternal);
    engine.FireProgramStatus(SORVANE_WIDE("app.two"), ProgramState::Deactivated, ProgramSubState::DeactivatedExternal);
    EXPECT_EQ(deactivator->CurrentCommand(), PendingCommand::None());
    engine.FireProgramStatus(SORVANE_WIDE("app.one"), ProgramState::Found, ProgramSubState::None);
  };
  Command(CommandType::RevertAll);
  EXPECT_EQ(sink.Types(), (std::vector<MessageType>{MessageType::ProgramStatus, MessageType::Acknowledgement}));
  EXPECT_EQ(sink.Messages().back(), Acknowledgement(CommandType::RevertAll));
  EXPECT_EQ(deactivator->CurrentCommand(), PendingCommand::None());
  EXPECT_EQ(engine.CountCalls("RevertAll:true"), 1u);
  EXPECT_THAT(log->Messages(), ::testing::Contains("[ProgramStatus] State: Found, SubState: , ID: app.one"));
  EXPECT_THAT(log->Messages(), ::testing::Contains("[Command] Revert All finished"));
}

TEST_F(CommandTest, RevertAllEndsAtOnceWhenTheStatusCountsNothingDeactivated) {
  engine.during["RevertAll"] = [&] {
    engine.FireProgramStatus(SORVANE_WIDE("app.two"), ProgramState::Found, ProgramSubState::None);
    EXPECT_EQ(deactivator->CurrentCommand(), PendingCommand::None());
  };
  Command(CommandType::RevertAll);
  // The status said no deactivated items, so the list was never read for it.
  EXPECT_EQ(engine.CountCalls("GetStatus"), 1u);
  EXPECT_EQ(engine.CountCalls("GetProgramList"), 0u);
  EXPECT_EQ(sink.Messages(), std::vector<std::string>{Acknowledgement(CommandType::RevertAll)});

  sink.Clear();
  engine.during.clear();
  Command(CommandType::RevertAll);
  EXPECT_EQ(sink.Messages(), std::vector<std::string>{Acknowledgement(CommandType::RevertAll)});
  EXPECT_EQ(deactivator->CurrentCommand(), PendingCommand::None());
}

TEST_F(CommandTest, SessionChangeIsAcknowledgedAndSilencesStatusEvents) {
  Send(MessageType::SessionChange, nullptr);
  Send(MessageType::SessionChange, "anything");
  EXPECT_THAT(engine.Calls(), ElementsAre("OnSessionChange:1", "OnSessionChange:1"));
  EXPECT_EQ(sink.Messages(), (std::vector<std::string>{R"({"details":2,"messageType":4})", R"({"details":2,"messageType":4})"}));
  EXPECT_THAT(log->Messages(),
              ElementsAre("[Update] Session Change message from Client received, user has Logged Off or Shutdown",
                          "[Update] OnSessionChange completed, sending acknowledgement to Client",
                          "[Update] Session Change message from Client received, user has Logged Off or Shutdown",
                          "[Update] OnSessionChange completed, sending acknowledgement to Client"));
  sink.Clear();
  engine.FireProgramStatus(SORVANE_WIDE("app.one"), ProgramState::Deactivated, ProgramSubState::None);
  EXPECT_THAT(sink.Messages(), IsEmpty());
  Command(CommandType::GetCurrentState);
  EXPECT_EQ(sink.Messages(), std::vector<std::string>{R"({"details":13,"messageType":12})"});
}

TEST_F(CommandTest, SessionChangeLoadsAMissingEngineFirst) {
  script = std::make_shared<EngineLibraryScript>();
  script->createResult = false;
  Create();
  script->createResult = true;
  Send(MessageType::SessionChange, nullptr);
  EXPECT_THAT(script->calls, ElementsAre("CreateEnvironment", "CreateEnvironment", "GetInterface"));
  EXPECT_THAT(script->engine->Calls(),
              ElementsAre("Initialize", "SetProgressCallback", "SetProgramStatusCallback", "OnSessionChange:1"));
}

TEST_F(CommandTest, UnknownCommandsAndMessageKindsOnlyLog) {
  Command(CommandType::SleepProgram, "app.one");
  engine.ClearCalls();
  log->Clear();
  sink.Clear();
  // 13 is the session change's mark in "Get Current State", not a command.
  for (int number : {0, 13, 99}) {
    CommandWithNumber(number, "x", true);
  }
  // Every kind that only the service sends, with details no client kind would pass, and
  // numbers that name no kind.
  for (int type : {4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 0, -1}) {
    Send({{"messageType", type}, {"details", nullptr}});
  }
  EXPECT_THAT(log->Messages(), ElementsAre("[Command] Unknown Command, ID: x, Ignore: true",
                                           "[Command] Unknown Command, ID: x, Ignore: true",
                                           "[Command] Unknown Command, ID: x, Ignore: true"));
  EXPECT_THAT(engine.Calls(), IsEmpty());
  EXPECT_THAT(sink.Messages(), IsEmpty());
  EXPECT_EQ(deactivator->CurrentCommand(), CommandType::SleepProgram);
}

// An engine reports a status for whatever ID it was given, so both lines carry client text.
TEST_F(CommandTest, ALongProgramIdIsCutInTheLogAndSentWhole) {
  const std::string id(5000, 'p');
  const std::string logged = std::string(1024, 'p') + "... (5000 bytes)";
  log->Clear();
  CommandWithNumber(99, id, true);
  Command(CommandType::SleepProgram, id);
  engine.FireProgramStatus(WideString(5000, SORVANE_WIDE('p')), ProgramDeactivatorSDK::ProgramState::Deactivated,
                           ProgramDeactivatorSDK::ProgramSubState::None);
  EXPECT_THAT(log->Messages(), ::testing::IsSupersetOf({"[Command] Unknown Command, ID: " + logged + ", Ignore: true",
                                                        "[Command] Sleep Program, ID: " + logged + ", Ignore: false",
                                                        "[ProgramStatus] State: Deactivated, SubState: , ID: " + logged}));
  EXPECT_THAT(engine.Calls(), ::testing::Contains("SleepProgram:" + id));
}

TEST_F(CommandTest, ProgramIdThatIsNotUtf8FailsBeforeTheEngineIsCalled) {
  const std::string invalid = "app\xC3";
  for (CommandType command : {CommandType::SleepProgram, CommandType::WakeProgram, CommandType::SetIgnore,
                              CommandType::GetProgramDetails, CommandType::GetProgramEntries}) {
    SCOPED_TRACE(Velmora::Describe(command).text);
    Command(CommandType::StopScan);  // something pending to compare against
    sink.Clear();
    engine.ClearCalls();
    const PendingCommand before = deactivator->CurrentCommand();
    try {
      Command(command, invalid);
      ADD_FAILURE() << "no exception";
    } catch (const std::range_error& failure) {
      EXPECT_STREQ(failure.what(), "bad conversion");
    }
    EXPECT_THAT(engine.Calls(), IsEmpty());
    EXPECT_THAT(sink.Messages(), IsEmpty());
    const bool readsOnly = command == CommandType::GetProgramDetails || command == CommandType::GetProgramEntries;
    EXPECT_EQ(deactivator->CurrentCommand(), readsOnly ? before : PendingCommand(command));
  }
}

TEST_F(CommandTest, MalformedCommandTouchesNothing) {
  Command(CommandType::SleepProgram, "app.one");
  engine.ClearCalls();
  const int wake = static_cast<int>(CommandType::WakeProgram);
  EXPECT_THROW(Send(MessageType::Command, {{"command", wake}, {"programID", "app.one"}}), nlohmann::json::out_of_range);
  EXPECT_THROW(Send(MessageType::Command, {{"command", wake}, {"programID", "a"}, {"ignore", 0}}),
               nlohmann::json::type_error);
  EXPECT_THAT(engine.Calls(), IsEmpty());
  EXPECT_EQ(deactivator->CurrentCommand(), CommandType::SleepProgram);
}

class SettingsTest : public DeactivatorTest {
 protected:
  void SetUp() override {
    DeactivatorTest::SetUp();
    path = ::testing::TempDir() + "deactivator-settings-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".log";
    std::remove(path.c_str());
    fileLogger = std::make_shared<FileLogger>(path);
    g_logger = fileLogger;
    deactivator = std::make_unique<ProgramDeactivator>(fileLogger, SORVANE_WIDE("svc"), kTestDataFolder, sink.Function(),
                                                       std::make_unique<EngineLibraryDouble>(script));
  }
  void TearDown() override {
    DeactivatorTest::TearDown();
    fileLogger.reset();
    std::remove(path.c_str());
  }
  void Settings(const nlohmann::json& details) { Send(MessageType::Settings, details); }
  bool LoggingOn() { return fileLogger->IsEnabled(kServiceLogCategory, Tessik::v0_2::LogLevel::Info); }
  std::string FileText() {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::string path;
  std::shared_ptr<FileLogger> fileLogger;
};

TEST_F(SettingsTest, DebugLoggingSwitchesTheLogOnAndNeverOff) {
  Settings({{"debugLogging", false}, {"internalReporting", true}});
  ASSERT_EQ(script->settingsUpdates.size(), 1u);
  EXPECT_FALSE(script->settingsUpdates[0].debugLogging);
  EXPECT_TRUE(script->settingsUpdates[0].internalReporting);
  EXPECT_FALSE(LoggingOn());
  EXPECT_EQ(FileText(), "");

  Settings({{"debugLogging", true}, {"internalReporting", false}});
  EXPECT_TRUE(LoggingOn());
  EXPECT_NE(FileText().find("[Info] [Settings] Internal Reporting: Disabled"), std::string::npos);

  Settings({{"debugLogging", false}, {"internalReporting", true}});
  EXPECT_EQ(script->settingsUpdates.size(), 3u);
  EXPECT_TRUE(LoggingOn());
  EXPECT_EQ(FileText().find("Enabled"), std::string::npos);
  EXPECT_THAT(sink.Messages(), IsEmpty());
  // Settings go to the library whether or not an interface is held, and never load one.
  EXPECT_EQ(script->CountCalls("CreateEnvironment"), 1u);
}

TEST_F(SettingsTest, IncompleteSettingsReachNeitherTheEngineNorTheLogger) {
  EXPECT_THROW(Settings({{"debugLogging", true}}), nlohmann::json::out_of_range);
  EXPECT_THROW(Settings({{"debugLogging", 1}, {"internalReporting", true}}), nlohmann::json::type_error);
  EXPECT_TRUE(script->settingsUpdates.empty());
  EXPECT_FALSE(LoggingOn());
}

}  // namespace
}  // namespace Sorvane::Testing
