#include "tests/deactivator/DeactivatorFixture.h"

#include "logging/FileLogger.h"
#include "logging/LogCall.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace Sorvane::Testing {
namespace {

using namespace ProgramDeactivatorSDK;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class CommandTest : public DeactivatorTest {
 protected:
  void SetUp() override {
    DeactivatorTest::SetUp();
    engine.SetPrograms(TwoPrograms());
    Create();
    engine.ClearCalls();
    log->Clear();
  }
};

TEST_F(CommandTest, StopScanIsAcknowledgedAtOnceAndLeavesAPendingScan) {
  Command(1);
  Command(2);
  EXPECT_THAT(engine.Calls(), ElementsAre("StartScan", "StopScan"));
  EXPECT_EQ(sink.Messages(), std::vector<std::string>{Ack(2)});
  EXPECT_EQ(deactivator->CurrentCommand(), 1);
}

TEST_F(CommandTest, StartScanIsAcknowledgedAfterTheScannedProgress) {
  engine.during["StartScan"] = [&] { engine.FireProgress(ProgramDeactivatorState::Scanning, 40, SORVANE_WIDE("Looking")); };
  Command(1);
  EXPECT_EQ(deactivator->CurrentCommand(), 1);
  engine.FireProgress(ProgramDeactivatorState::Scanning, 80, SORVANE_WIDE("Still looking"));
  engine.FireProgress(ProgramDeactivatorState::Scanned, 100, SORVANE_WIDE("Done \u00e9"));
  EXPECT_EQ(sink.Messages(),
            (std::vector<std::string>{R"({"details":{"description":"Looking","progress":40,"state":1},"messageType":5})",
                                      R"({"details":{"description":"Still looking","progress":80,"state":1},"messageType":5})",
                                      "{\"details\":{\"description\":\"Done \xC3\xA9\",\"progress\":100,\"state\":2},\"messageType\":5}",
                                      Ack(1)}));
  EXPECT_EQ(deactivator->CurrentCommand(), 0);
  EXPECT_THAT(log->Messages(), ::testing::Contains("[Progress] Scanning - 40% - Looking"));
}

TEST_F(CommandTest, ScannedProgressCompletesOnlyAPendingScan) {
  engine.FireProgress(ProgramDeactivatorState::Scanned, 100, SORVANE_WIDE(""));
  Command(3, "app.one");
  engine.FireProgress(ProgramDeactivatorState::Scanned, 100, SORVANE_WIDE(""));
  EXPECT_EQ(sink.Types(), (std::vector<int>{5, 5}));
  EXPECT_EQ(deactivator->CurrentCommand(), 3);
}

struct StateChangeCase {
  int command;
  bool ignore;
  const char* expectedCall;
};

TEST_F(CommandTest, StateChangesSendTheProgramStatusThenTheAcknowledgement) {
  const StateChangeCase cases[] = {
      {3, false, "SleepProgram:app.two"},
      {4, false, "WakeProgram:app.two"},
      {8, true, "SetIgnore:app.two:true"},
      {8, false, "SetIgnore:app.two:false"},
  };
  for (const StateChangeCase& testCase : cases) {
    SCOPED_TRACE(testCase.expectedCall);
    sink.Clear();
    engine.ClearCalls();
    Command(testCase.command, "app.two", testCase.ignore);
    EXPECT_THAT(engine.Calls(), ElementsAre(testCase.expectedCall));
    Command(12);
    EXPECT_EQ(sink.Messages(), std::vector<std::string>{"{\"details\":" + std::to_string(testCase.command) +
                                                        ",\"messageType\":12}"});
    sink.Clear();

    // The first event completes the command, whichever program it names.
    engine.FireProgramStatus(SORVANE_WIDE("app.one"), ProgramState::Ignored, ProgramSubState::None);
    const std::vector<std::string> messages = sink.Messages();
    ASSERT_EQ(messages.size(), 2u);
    const nlohmann::json status = nlohmann::json::parse(messages[0]);
    EXPECT_EQ(status.at("messageType"), 9);
    EXPECT_EQ(status.at("details").at("programStatus"),
              nlohmann::json::parse(R"({"programID":"app.one","state":4,"subState":0})"));
    EXPECT_EQ(status.at("details").at("fullProgramInfo").at("programList").size(), 2u);
    EXPECT_EQ(messages[0].rfind(R"({"details":{"fullProgramInfo":{"programList":[)", 0), 0u);
    const std::string tail = R"(}},"programStatus":{"programID":"app.one","state":4,"subState":0}},"messageType":9})";
    EXPECT_EQ(messages[0].substr(messages[0].size() - tail.size()), tail);
    EXPECT_EQ(messages[1], Ack(testCase.command));
    EXPECT_EQ(deactivator->CurrentCommand(), 0);

    // Later events are forwarded without a second acknowledgement.
    engine.FireProgramStatus(SORVANE_WIDE("app.one"), ProgramState::Found, ProgramSubState::None);
    EXPECT_EQ(sink.Types(), (std::vector<int>{9, 4, 9}));
  }
}

TEST_F(CommandTest, RevertAllHoldsBackStatusEventsUntilNothingIsDeactivated) {
  engine.SetStatus({ProgramDeactivatorState::Scanned, 100, 2, 0, 1, 0, 0, 0});
  engine.during["RevertAll"] = [&] {
    // app.two is still asleep: logged, not forwarded.
    engine.FireProgramStatus(SORVANE_WIDE("app.one"), ProgramState::Found, ProgramSubState::None);
    EXPECT_EQ(deactivator->CurrentCommand(), 9);
    // Only an externally deactivated program is left: reverting is over for the clients.
    engine.SetProgramState(SORVANE_WIDE("app.two"), ProgramState::Deactivated, ProgramSubState::DeactivatedExternal);
    engine.FireProgramStatus(SORVANE_WIDE("app.two"), ProgramState::Deactivated, ProgramSubState::DeactivatedExternal);
    EXPECT_EQ(deactivator->CurrentCommand(), 0);
    engine.FireProgramStatus(SORVANE_WIDE("app.one"), ProgramState::Found, ProgramSubState::None);
  };
  Command(9);
  EXPECT_EQ(sink.Types(), (std::vector<int>{9, 4}));
  EXPECT_EQ(sink.Messages().back(), Ack(9));
  EXPECT_EQ(deactivator->CurrentCommand(), 0);
  EXPECT_EQ(engine.CountCalls("RevertAll:true"), 1u);
  EXPECT_THAT(log->Messages(), ::testing::Contains("[ProgramStatus] State: Found, SubState: , ID: app.one"));
  EXPECT_THAT(log->Messages(), ::testing::Contains("[Command] Revert All finished"));
}

TEST_F(CommandTest, RevertAllEndsAtOnceWhenTheStatusCountsNothingDeactivated) {
  engine.during["RevertAll"] = [&] {
    engine.FireProgramStatus(SORVANE_WIDE("app.two"), ProgramState::Found, ProgramSubState::None);
    EXPECT_EQ(deactivator->CurrentCommand(), 0);
  };
  Command(9);
  // The status said no deactivated items, so the list was never read for it.
  EXPECT_EQ(engine.CountCalls("GetStatus"), 1u);
  EXPECT_EQ(engine.CountCalls("GetProgramList"), 0u);
  EXPECT_EQ(sink.Messages(), std::vector<std::string>{Ack(9)});

  sink.Clear();
  engine.during.clear();
  Command(9);
  EXPECT_EQ(sink.Messages(), std::vector<std::string>{Ack(9)});
  EXPECT_EQ(deactivator->CurrentCommand(), 0);
}

TEST_F(CommandTest, SessionChangeIsAcknowledgedAndSilencesStatusEvents) {
  Send({{"messageType", 2}, {"details", nullptr}});
  Send({{"messageType", 2}, {"details", "anything"}});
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
  Command(12);
  EXPECT_EQ(sink.Messages(), std::vector<std::string>{R"({"details":13,"messageType":12})"});
}

TEST_F(CommandTest, SessionChangeLoadsAMissingEngineFirst) {
  script = std::make_shared<EngineLibraryScript>();
  script->createResult = false;
  Create();
  script->createResult = true;
  Send({{"messageType", 2}, {"details", nullptr}});
  EXPECT_THAT(script->calls, ElementsAre("CreateEnvironment", "CreateEnvironment", "GetInterface"));
  EXPECT_THAT(script->engine->Calls(),
              ElementsAre("Initialize", "SetProgressCallback", "SetProgramStatusCallback", "OnSessionChange:1"));
}

TEST_F(CommandTest, UnknownCommandsAndMessageKindsOnlyLog) {
  Command(3, "app.one");
  engine.ClearCalls();
  log->Clear();
  sink.Clear();
  for (int command : {0, 13, 99}) {
    Command(command, "x", true);
  }
  for (int type : {4, 0, -1}) {
    Send({{"messageType", type}, {"details", nullptr}});
  }
  EXPECT_THAT(log->Messages(), ElementsAre("[Command] Unknown Command, ID: x, Ignore: true",
                                           "[Command] Unknown Command, ID: x, Ignore: true",
                                           "[Command] Unknown Command, ID: x, Ignore: true"));
  EXPECT_THAT(engine.Calls(), IsEmpty());
  EXPECT_THAT(sink.Messages(), IsEmpty());
  EXPECT_EQ(deactivator->CurrentCommand(), 3);
}

// An engine reports a status for whatever ID it was given, so both lines carry client text.
TEST_F(CommandTest, ALongProgramIdIsCutInTheLogAndSentWhole) {
  const std::string id(5000, 'p');
  const std::string logged = std::string(1024, 'p') + "... (5000 bytes)";
  log->Clear();
  Command(99, id, true);
  Command(3, id);
  engine.FireProgramStatus(WideString(5000, SORVANE_WIDE('p')), ProgramDeactivatorSDK::ProgramState::Deactivated,
                           ProgramDeactivatorSDK::ProgramSubState::None);
  EXPECT_THAT(log->Messages(), ::testing::IsSupersetOf({"[Command] Unknown Command, ID: " + logged + ", Ignore: true",
                                                        "[Command] Sleep Program, ID: " + logged + ", Ignore: false",
                                                        "[ProgramStatus] State: Deactivated, SubState: , ID: " + logged}));
  EXPECT_THAT(engine.Calls(), ::testing::Contains("SleepProgram:" + id));
}

TEST_F(CommandTest, ProgramIdThatIsNotUtf8FailsBeforeTheEngineIsCalled) {
  const std::string invalid = "app\xC3";
  for (int command : {3, 4, 8, 6, 10}) {
    SCOPED_TRACE(command);
    Command(2);  // something pending to compare against
    sink.Clear();
    engine.ClearCalls();
    const int before = deactivator->CurrentCommand();
    try {
      Command(command, invalid);
      ADD_FAILURE() << "no exception";
    } catch (const std::range_error& failure) {
      EXPECT_STREQ(failure.what(), "bad conversion");
    }
    EXPECT_THAT(engine.Calls(), IsEmpty());
    EXPECT_THAT(sink.Messages(), IsEmpty());
    EXPECT_EQ(deactivator->CurrentCommand(), command == 6 || command == 10 ? before : command);
  }
}

TEST_F(CommandTest, MalformedCommandTouchesNothing) {
  Command(3, "app.one");
  engine.ClearCalls();
  EXPECT_THROW(Send({{"messageType", 1}, {"details", {{"command", 4}, {"programID", "app.one"}}}}), nlohmann::json::out_of_range);
  EXPECT_THROW(Send({{"messageType", 1}, {"details", {{"command", 4}, {"programID", "a"}, {"ignore", 0}}}}),
               nlohmann::json::type_error);
  EXPECT_THAT(engine.Calls(), IsEmpty());
  EXPECT_EQ(deactivator->CurrentCommand(), 3);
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
    deactivator = std::make_unique<ProgramDeactivator>(fileLogger, SORVANE_WIDE("svc"), sink.Function(),
                                                       std::make_unique<EngineLibraryDouble>(script));
  }
  void TearDown() override {
    DeactivatorTest::TearDown();
    fileLogger.reset();
    std::remove(path.c_str());
  }
  void Settings(const nlohmann::json& details) { Send({{"messageType", 3}, {"details", details}}); }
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
