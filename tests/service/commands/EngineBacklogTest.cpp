#include "tests/service/commands/DeactivatorFixture.h"

#include "service/commands/EngineBacklog.h"

#include <stdexcept>

namespace Sorvane::Testing {
namespace {

using namespace ProgramDeactivatorSDK;
using Velmora::CommandType;
using Velmora::PendingCommand;

constexpr std::size_t kLimit = Sorvane::ServiceHost::EngineBacklog::kLimit;

using EngineBacklogTest = TwoProgramsTest;

struct RefusedCase {
  CommandType command;
  const char* engineCall;
};

// The engine double reports nothing by itself, as an engine that has fallen behind.
TEST_F(EngineBacklogTest, CommandsPastWhatTheEngineOwesAreRefusedUntilItReportsOne) {
  const RefusedCase cases[] = {
      {CommandType::SleepProgram, "SleepProgram:app.one"},
      {CommandType::WakeProgram, "WakeProgram:app.one"},
      {CommandType::SetIgnore, "SetIgnore:app.one:true"},
      {CommandType::StartScan, "StartScan"},
  };
  for (std::size_t i = 0; i < kLimit; ++i) {
    Command(CommandType::SleepProgram, "app.one");
  }
  EXPECT_EQ(engine.CountCalls("SleepProgram:app.one"), kLimit);
  EXPECT_EQ(deactivator->OwedByEngine(), kLimit);
  for (const RefusedCase& testCase : cases) {
    SCOPED_TRACE(testCase.engineCall);
    engine.ClearCalls();
    sink.Clear();
    EXPECT_THROW(Command(testCase.command, "app.one", true), std::runtime_error);
    // The engine never saw it, so the command pending before it is still the one owed.
    EXPECT_EQ(engine.CountCalls(testCase.engineCall), 0u);
    EXPECT_EQ(deactivator->CurrentCommand(), CommandType::SleepProgram);
    EXPECT_TRUE(sink.Messages().empty());
  }
  // What the engine answers at once is not owed, and is still answered.
  sink.Clear();
  Command(CommandType::GetCurrentState);
  EXPECT_EQ(sink.Messages(), std::vector<std::string>{CurrentStateReply(CommandType::SleepProgram)});

  // A report of a program nothing is owed for makes no room; one of the owed program does,
  // for exactly one command.
  engine.FireProgramStatus(SORVANE_WIDE("app.two"), ProgramState::Found, ProgramSubState::None);
  EXPECT_THROW(Command(CommandType::WakeProgram, "app.two"), std::runtime_error);
  engine.FireProgramStatus(SORVANE_WIDE("app.one"), ProgramState::Deactivated, ProgramSubState::None);
  engine.ClearCalls();
  Command(CommandType::WakeProgram, "app.two");
  EXPECT_EQ(engine.CountCalls("WakeProgram:app.two"), 1u);
  EXPECT_EQ(deactivator->CurrentCommand(), CommandType::WakeProgram);
  EXPECT_THROW(Command(CommandType::WakeProgram, "app.two"), std::runtime_error);
  EXPECT_EQ(deactivator->OwedByEngine(), kLimit);
}

TEST_F(EngineBacklogTest, ChangesOfProgramsTheEngineDoesNotKnowHoldNoPlace) {
  for (std::size_t i = 0; i < kLimit; ++i) {
    Command(CommandType::SleepProgram, "no.such.program");
  }
  EXPECT_EQ(engine.CountCalls("GetProgramList"), 0u) << "the list is read only once the backlog is full";
  Command(CommandType::SleepProgram, "app.one");
  EXPECT_EQ(engine.CountCalls("SleepProgram:app.one"), 1u);
  EXPECT_EQ(engine.CountCalls("GetProgramList"), 1u);
  EXPECT_EQ(deactivator->OwedByEngine(), 1u);
}

TEST_F(EngineBacklogTest, AScanHoldsItsPlaceUntilItIsReportedDoneOrStopped) {
  for (std::size_t i = 0; i < kLimit; ++i) {
    Command(CommandType::StartScan);
  }
  EXPECT_THROW(Command(CommandType::SleepProgram, "app.one"), std::runtime_error);
  engine.FireProgress(ProgramDeactivatorState::Scanning, 50, SORVANE_WIDE(""));
  EXPECT_THROW(Command(CommandType::StartScan), std::runtime_error);
  engine.FireProgress(ProgramDeactivatorState::Scanned, 100, SORVANE_WIDE(""));
  Command(CommandType::SleepProgram, "app.one");
  EXPECT_THROW(Command(CommandType::StartScan), std::runtime_error);
  Command(CommandType::StopScan);
  EXPECT_EQ(deactivator->OwedByEngine(), 1u) << "the sleep is still owed";
  EXPECT_EQ(engine.CountCalls("StartScan"), kLimit);
}

TEST_F(EngineBacklogTest, AnEngineCallThatFailsGivesItsPlaceBack) {
  engine.during["SleepProgram"] = [] { throw std::runtime_error("engine failure"); };
  for (std::size_t i = 0; i < kLimit + 1; ++i) {
    EXPECT_THROW(Command(CommandType::SleepProgram, "app.one"), std::runtime_error);
  }
  EXPECT_EQ(deactivator->OwedByEngine(), 0u);
  EXPECT_EQ(engine.CountCalls("GetProgramList"), 0u);
}

}  // namespace
}  // namespace Sorvane::Testing
