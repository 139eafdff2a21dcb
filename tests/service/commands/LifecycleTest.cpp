#include "tests/service/commands/DeactivatorFixture.h"

#include "platform/LibrarySearchPath.h"

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace Sorvane::Testing {
namespace {

using namespace ProgramDeactivatorSDK;
using Velmora::CommandType;
using Velmora::MessageType;
using Velmora::PendingCommand;
using Tessik::v0_2::LogLevel;
using ::testing::ElementsAre;

#ifdef _WIN32
const WideString kFolder = L"C:\\Apps\\Svc";
const WideString kFolderWithSeparator = L"C:\\Apps\\Svc\\";
const WideString kLogFolder = L"C:\\Apps\\Svc\\LOG";
const WideString kReactivator = L"C:\\Apps\\Svc\\SorvaneReactivator.exe";
#else
const WideString kFolder = u"/opt/svc";
const WideString kFolderWithSeparator = u"/opt/svc/";
const WideString kLogFolder = u"/opt/svc/LOG";
const WideString kReactivator = u"/opt/svc/SorvaneReactivator.exe";
#endif

TEST_F(DeactivatorTest, CreatesTheEngineWithTheFixedConfigurationInsideTheServiceFolderSearchPath) {
  for (const WideString& folder : {kFolder, kFolderWithSeparator}) {
    script = std::make_shared<EngineLibraryScript>();
    Create(folder);
    ASSERT_EQ(script->configurations.size(), 1u);
    const ProgramDeactivatorConfiguration& configuration = script->configurations[0];
    EXPECT_EQ(configuration.productName1, SORVANE_WIDE("Sorvane"));
    EXPECT_EQ(configuration.productName2, SORVANE_WIDE("Sorvane"));
    EXPECT_EQ(configuration.dataFolder, kTestDataFolder);
    EXPECT_EQ(configuration.logFolder, kLogFolder);
    EXPECT_EQ(configuration.productName3, SORVANE_WIDE("Sorvane"));
    EXPECT_EQ(configuration.databaseFileName, SORVANE_WIDE("SorvaneProgramDeactivator.db"));
    EXPECT_EQ(configuration.cacheDatabaseFileName, SORVANE_WIDE("SorvaneProgramDeactivatorCache.db"));
    EXPECT_EQ(configuration.reactivatorPath, kReactivator);
    EXPECT_EQ(configuration.serviceName, SORVANE_WIDE("SorvaneVelmoraService"));
    // No such service is installed where the tests run.
    EXPECT_FALSE(configuration.serviceStartupAutomatic);

    EXPECT_THAT(script->searchFoldersDuringCreate, ElementsAre(folder));
    EXPECT_EQ(Platform::CurrentLibrarySearchFolder(), WideString()) << "search path not restored";
    EXPECT_THAT(script->engine->Calls(), ElementsAre("Initialize", "SetProgressCallback", "SetProgramStatusCallback"));
    EXPECT_TRUE(script->engine->HasCallbacks());
    deactivator.reset();
  }
  EXPECT_THAT(log->Messages(), ::testing::Contains("Deactivator Interface found, initializing the callbacks"));
}

TEST_F(DeactivatorTest, LogsTheLoadInOrder) {
  Create();
  const std::vector<LoggedLine> lines = log->Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].level, LogLevel::Debug);
  EXPECT_EQ(lines[0].message, "[Settings] Initializing settings and configuration");
  EXPECT_EQ(lines[1].level, LogLevel::Debug);
  EXPECT_EQ(lines[1].message, "Created Enivornment Successfully");
  EXPECT_EQ(lines[2].level, LogLevel::Info);
  EXPECT_EQ(lines[2].message, "Deactivator Interface found, initializing the callbacks");
}

// A data folder that could not be made the service's own is never handed to an engine, not
// even by the retries of later commands, which fail as they do without one.
TEST_F(DeactivatorTest, WithoutItsOwnDataFolderTheEngineIsNeverCreated) {
  Create(SORVANE_WIDE("svc"), WideString());
  EXPECT_THROW(Command(CommandType::GetStatus), std::runtime_error);
  EXPECT_THROW(Command(CommandType::StartScan), std::runtime_error);
  EXPECT_TRUE(script->configurations.empty());
  EXPECT_THAT(log->Messages(),
              ::testing::Contains("[Service] The data folder is not the service's own; the Program Deactivator is not loaded"));
}

TEST_F(DeactivatorTest, FailedCreationIsRetriedByTheNextCommand) {
  script->createResult = false;
  Create();
  EXPECT_THAT(log->Messages(), ElementsAre("[Settings] Initializing settings and configuration",
                                           "Created Enivornment Unsuccessfully"));
  EXPECT_THAT(script->calls, ElementsAre("CreateEnvironment"));

  script->createResult = true;
  Command(CommandType::GetStatus);
  EXPECT_THAT(script->calls, ElementsAre("CreateEnvironment", "CreateEnvironment", "GetInterface"));
  EXPECT_EQ(script->searchFoldersDuringCreate.size(), 2u);
  EXPECT_EQ(script->searchFoldersDuringCreate[1], SORVANE_WIDE("svc"));
  EXPECT_EQ(Platform::CurrentLibrarySearchFolder(), WideString());
  EXPECT_EQ(engine.CountCalls("GetStatus"), 1u);
  EXPECT_EQ(sink.Types(), (std::vector<MessageType>{MessageType::Status}));
}

TEST_F(DeactivatorTest, NullInterfaceIsRetriedAndLoadedOnce) {
  script->giveInterface = false;
  Create();
  script->giveInterface = true;
  Command(CommandType::GetProgramList);
  Command(CommandType::GetProgramList);
  EXPECT_THAT(script->calls, ElementsAre("CreateEnvironment", "GetInterface", "CreateEnvironment", "GetInterface"));
}

// Without an engine every command that needs one fails into the service's error reply;
// nothing is called through the missing interface and no command is left pending.
TEST_F(DeactivatorTest, EveryEngineUseFailsWhenTheEngineCannotBeLoaded) {
  script->createResult = false;
  Create();
  std::size_t needEngine = 0;
  for (const Velmora::CommandDescription& row : Velmora::kCommands) {
    if (row.command == CommandType::GetCurrentState) continue;
    SCOPED_TRACE(row.text);
    ++needEngine;
    EXPECT_THROW(Command(row.command, "app.one", true), std::runtime_error);
    EXPECT_EQ(deactivator->CurrentCommand(), PendingCommand::None());
  }
  EXPECT_THROW(Send(MessageType::SessionChange, nullptr), std::runtime_error);
  EXPECT_TRUE(engine.Calls().empty());
  EXPECT_TRUE(sink.Messages().empty());
  EXPECT_EQ(script->CountCalls("GetInterface"), 0u);
  // One load at construction, one for each command and one for the session change.
  EXPECT_EQ(script->CountCalls("CreateEnvironment"), 1 + needEngine + 1);

  // Get Current State needs no engine and still answers.
  Command(CommandType::GetCurrentState);
  EXPECT_EQ(sink.Messages(), std::vector<std::string>{R"({"details":13,"messageType":12})"});
}

TEST_F(DeactivatorTest, FailedInitializeKeepsTheInterfaceWithoutCallbacks) {
  engine.initializeResult = false;
  Create();
  EXPECT_THAT(log->Messages(), ::testing::Contains("Could not initialize the Program Deactivator"));
  EXPECT_FALSE(engine.HasCallbacks());
  Command(CommandType::SleepProgram, "app.one");
  EXPECT_EQ(engine.CountCalls("SleepProgram"), 1u);
  EXPECT_EQ(script->CountCalls("CreateEnvironment"), 1u);
  engine.FireProgramStatus(SORVANE_WIDE("app.one"), ProgramState::Deactivated, ProgramSubState::None);
  EXPECT_TRUE(sink.Messages().empty());
}

TEST_F(DeactivatorTest, AnEngineThatThrowsWhileLoadingDoesNotStopConstruction) {
  engine.during["Initialize"] = [] { throw std::runtime_error("engine broke"); };
  Create();
  EXPECT_THAT(log->Messages(), ::testing::Contains("[Service] Could not load the Program Deactivator: engine broke"));
  EXPECT_EQ(Platform::CurrentLibrarySearchFolder(), WideString());
  // The interface was handed out before Initialize failed, so it is kept, without callbacks.
  EXPECT_FALSE(engine.HasCallbacks());
  Command(CommandType::GetStatus);
  EXPECT_EQ(sink.Types(), (std::vector<MessageType>{MessageType::Status}));
  EXPECT_EQ(script->CountCalls("CreateEnvironment"), 1u);

  // A throw inside CreateEnvironment itself still restores the search path.
  script = std::make_shared<EngineLibraryScript>();
  deactivator.reset();
  struct ThrowingLibrary final : EngineLibraryDouble {
    using EngineLibraryDouble::EngineLibraryDouble;
    bool CreateEnvironment(const ProgramDeactivatorConfiguration&, const ProgramDeactivatorSettings&) override {
      throw std::runtime_error("no environment");
    }
  };
  deactivator = std::make_unique<ProgramDeactivator>(nullptr, SORVANE_WIDE("svc"), kTestDataFolder, sink.Function(),
                                                     std::make_unique<ThrowingLibrary>(script));
  EXPECT_EQ(Platform::CurrentLibrarySearchFolder(), WideString());
  EXPECT_THROW(Command(CommandType::GetStatus), std::runtime_error);
}

TEST_F(DeactivatorTest, DestructionShutsTheEngineDownOnlyWhenAnInterfaceIsHeld) {
  Create();
  log->Clear();
  deactivator.reset();
  EXPECT_THAT(script->calls, ElementsAre("CreateEnvironment", "GetInterface", "FreeInterface", "ShutdownEnvironment"));
  EXPECT_THAT(log->Messages(), ElementsAre("[Service] Closing down Deactivator"));

  script = std::make_shared<EngineLibraryScript>();
  script->giveInterface = false;
  Create();
  log->Clear();
  deactivator.reset();
  EXPECT_THAT(script->calls, ElementsAre("CreateEnvironment", "GetInterface"));
  EXPECT_TRUE(log->Lines().empty());
}

// A host that answers an engine event with a command, or that lets go of the deactivator from
// inside one, would have the engine's thread wait for itself (a stopping engine joins its
// threads; a command may wait for the engine's thread). The rule check ends the process at the
// call instead of leaving it hung.
struct CallFromInsideACallback {
  const char* name;
  std::function<void(std::unique_ptr<ProgramDeactivator>&)> call;
};

void PrintTo(const CallFromInsideACallback& c, std::ostream* out) { *out << c.name; }

class CallFromInsideACallbackTest : public DeactivatorTest, public ::testing::WithParamInterface<CallFromInsideACallback> {};

TEST_P(CallFromInsideACallbackTest, EndsTheProcessNamingTheRule) {
#ifndef SORVANE_RULE_CHECKS
  GTEST_SKIP() << "rule checks are off in this tree";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        std::unique_ptr<ProgramDeactivator> held;
        held = std::make_unique<ProgramDeactivator>(
            nullptr, SORVANE_WIDE("svc"), kTestDataFolder, [&](std::string) { GetParam().call(held); },
            std::make_unique<EngineLibraryDouble>(script));
        engine.FireProgress(ProgramDeactivatorState::Scanning, 10, SORVANE_WIDE("Registry"));
      },
      "rule broken: never runs inside one of the engine's callbacks");
}

INSTANTIATE_TEST_SUITE_P(
    Calls, CallFromInsideACallbackTest,
    ::testing::Values(CallFromInsideACallback{"Command",
                                              [](std::unique_ptr<ProgramDeactivator>& held) {
                                                Velmora::CommandMessage status;
                                                status.command = Velmora::CommandType::GetStatus;
                                                held->HandleCommand(status);
                                              }},
                      CallFromInsideACallback{"Destruction",
                                              [](std::unique_ptr<ProgramDeactivator>& held) { held.reset(); }}),
    [](const ::testing::TestParamInfo<CallFromInsideACallback>& c) { return c.param.name; });

}  // namespace
}  // namespace Sorvane::Testing
