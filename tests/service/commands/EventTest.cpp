#include "tests/service/commands/DeactivatorFixture.h"

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

namespace Sorvane::Testing {
namespace {

using namespace ProgramDeactivatorSDK;
using Velmora::CommandType;
using Velmora::MessageType;
using Velmora::PendingCommand;
using Tessik::v0_2::LogLevel;
using ::testing::ElementsAre;

class EventTest : public TwoProgramsTest {
 protected:
  std::size_t ErrorLines() const {
    std::size_t errors = 0;
    for (const LoggedLine& line : log->Lines()) errors += line.level == LogLevel::Error;
    return errors;
  }
  static WideString HighSurrogateThenLetter() { return WideString(1, static_cast<WideChar>(0xD800)) + SORVANE_WIDE("x"); }
};

TEST_F(EventTest, StatusLogLineWritesTheSubStateTextDirectly) {
  engine.FireProgramStatus(SORVANE_WIDE("app.one"), ProgramState::Deactivated, ProgramSubState::None);
  engine.FireProgramStatus(SORVANE_WIDE("app.one"), ProgramState::Deactivated, ProgramSubState::DeactivatedReenabled);
  engine.FireProgramStatus(SORVANE_WIDE("app.one"), static_cast<ProgramState>(7), static_cast<ProgramSubState>(9));
  std::vector<std::string> statusLines;
  for (const std::string& message : log->Messages()) {
    if (message.rfind("[ProgramStatus]", 0) == 0) statusLines.push_back(message);
  }
  EXPECT_THAT(statusLines, ElementsAre("[ProgramStatus] State: Deactivated, SubState: , ID: app.one",
                                       "[ProgramStatus] State: Deactivated, SubState: , Deactivated Reenabled, ID: app.one",
                                       "[ProgramStatus] State: No state, SubState: , No state, ID: app.one"));
}

// A failure inside a callback ends in the log; the engine never sees it, and a pending
// command is still acknowledged so that the client is not left waiting.
TEST_F(EventTest, FailuresInCallbacksAreLoggedAndStillCompleteThePendingCommand) {
  Command(CommandType::StartScan);
  EXPECT_NO_THROW(engine.FireProgress(ProgramDeactivatorState::Scanned, 100, HighSurrogateThenLetter()));
  EXPECT_EQ(sink.Messages(), std::vector<std::string>{Acknowledgement(CommandType::StartScan)});
  EXPECT_EQ(ErrorLines(), 1u);

  sink.Clear();
  Command(CommandType::SleepProgram, "app.one");
  EXPECT_NO_THROW(engine.FireProgramStatus(HighSurrogateThenLetter(), ProgramState::Deactivated, ProgramSubState::None));
  EXPECT_EQ(sink.Messages(), std::vector<std::string>{Acknowledgement(CommandType::SleepProgram)});

  // The full information cannot be built: the status message is dropped, the command completes.
  sink.Clear();
  std::vector<ScriptedProgram> programs = TwoPrograms();
  programs[1].title = HighSurrogateThenLetter();
  engine.SetPrograms(programs);
  Command(CommandType::WakeProgram, "app.one");
  EXPECT_NO_THROW(engine.FireProgramStatus(SORVANE_WIDE("app.one"), ProgramState::Found, ProgramSubState::None));
  EXPECT_EQ(sink.Messages(), std::vector<std::string>{Acknowledgement(CommandType::WakeProgram)});

  // A sink that fails is caught in the same way.
  Command(CommandType::SetIgnore, "app.one", true);
  deactivator.reset();
  deactivator = std::make_unique<ProgramDeactivator>(
      nullptr, SORVANE_WIDE("svc"), kTestDataFolder, [](std::string) { throw std::runtime_error("pipe gone"); },
      std::make_unique<EngineLibraryDouble>(script));
  EXPECT_NO_THROW(engine.FireProgress(ProgramDeactivatorState::Scanning, 1, SORVANE_WIDE("x")));
  EXPECT_THAT(log->Messages(), ::testing::Contains("[Progress] Could not forward the progress event: pipe gone"));
  EXPECT_EQ(ErrorLines(), 4u);
}

// Each step of a callback fails on its own and says which one failed, with the reason when
// the failure gives one.
TEST_F(EventTest, EveryFailedCallbackStepLogsItsOwnLine) {
  struct Case {
    std::function<void()> fail;
    std::string reason;
  };
  const Case cases[] = {
      {[] { throw std::runtime_error("pipe gone"); }, ": pipe gone"},
      {[] { throw 42; }, ""},
  };
  for (const Case& failing : cases) {
    SCOPED_TRACE(failing.reason);
    log->Clear();
    deactivator = std::make_unique<ProgramDeactivator>(
        nullptr, SORVANE_WIDE("svc"), kTestDataFolder, [&](std::string) { failing.fail(); },
        std::make_unique<EngineLibraryDouble>(script));
    Command(CommandType::StartScan);
    EXPECT_NO_THROW(engine.FireProgress(ProgramDeactivatorState::Scanned, 100, SORVANE_WIDE("done")));
    Command(CommandType::SleepProgram, "app.one");
    EXPECT_NO_THROW(engine.FireProgramStatus(SORVANE_WIDE("app.one"), ProgramState::Deactivated, ProgramSubState::None));
    std::vector<std::string> failures;
    for (const std::string& message : log->Messages()) {
      if (message.find("Could not") != std::string::npos) failures.push_back(message);
    }
    EXPECT_THAT(failures, ElementsAre("[Progress] Could not forward the progress event" + failing.reason,
                                      "[Progress] Could not acknowledge the scan" + failing.reason,
                                      "[ProgramStatus] Could not forward the program status event" + failing.reason,
                                      "[ProgramStatus] Could not complete the pending command" + failing.reason));
  }
}

// Engine threads report while the connection thread runs commands: every pending command
// is acknowledged exactly once, and nothing races (run under ThreadSanitizer).
TEST_F(EventTest, EventsFromSeveralThreadsWhileCommandsRun) {
  constexpr int kRounds = 40;
  constexpr int kEngineThreads = 4;
  engine.SetStatus({ProgramDeactivatorState::Scanned, 100, 2, 0, 1, 0, 0, 0});
  log->SetEnabled(false);  // keep the run short; the logger has its own lock
  std::atomic<bool> stop{false};
  std::vector<std::thread> engineThreads;
  for (int t = 0; t < kEngineThreads; ++t) {
    engineThreads.emplace_back([&, t] {
      while (!stop.load()) {
        if (t % 2 == 0) {
          engine.FireProgress(ProgramDeactivatorState::Scanning, 50, SORVANE_WIDE("busy"));
        } else {
          engine.FireProgramStatus(SORVANE_WIDE("app.two"), ProgramState::Deactivated, ProgramSubState::None);
        }
      }
    });
  }
  for (int round = 0; round < kRounds; ++round) {
    Command(CommandType::SleepProgram, "app.two");
    // All four threads race to complete the one pending command.
    std::vector<std::thread> racers;
    for (int r = 0; r < kEngineThreads; ++r) {
      racers.emplace_back([&] { engine.FireProgramStatus(SORVANE_WIDE("app.two"), ProgramState::Found, ProgramSubState::None); });
    }
    for (std::thread& racer : racers) racer.join();
    Command(CommandType::GetCurrentState);
    Command(CommandType::GetStatus);
  }
  stop = true;
  for (std::thread& thread : engineThreads) thread.join();

  std::size_t acknowledgements = 0;
  for (const std::string& message : sink.Messages()) {
    const nlohmann::json parsed = nlohmann::json::parse(message);  // every message whole
    if (parsed.at("messageType") == 4) {
      EXPECT_EQ(message, Acknowledgement(CommandType::SleepProgram));
      ++acknowledgements;
    }
  }
  EXPECT_EQ(acknowledgements, static_cast<std::size_t>(kRounds));
  EXPECT_EQ(deactivator->CurrentCommand(), PendingCommand::None());
}

}  // namespace
}  // namespace Sorvane::Testing
