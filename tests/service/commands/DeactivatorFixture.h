#pragma once

// ProgramDeactivator over the engine double, with the messages it sends and the lines it
// logs captured in order.

#include "service/commands/ProgramDeactivator.h"
#include "tests/support/EngineDouble.h"
#include "tests/support/ProtocolMessages.h"
#include "tests/support/RecordingLogger.h"

#include <nlohmann/json.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace Sorvane::Testing {

class MessageSink {
 public:
  Sorvane::ServiceHost::SendToClients Function() {
    return [this](std::string message) {
      const std::lock_guard<std::mutex> lock(mutex);
      messages.push_back(std::move(message));
    };
  }
  std::vector<std::string> Messages() const {
    const std::lock_guard<std::mutex> lock(mutex);
    return messages;
  }
  // The "messageType" of every message, in order; a number that names no kind fails.
  std::vector<Velmora::MessageType> Types() const {
    std::vector<Velmora::MessageType> types;
    for (const std::string& message : Messages()) {
      const int number = nlohmann::json::parse(message).at("messageType").get<int>();
      const std::optional<Velmora::MessageType> type = Velmora::FindMessageType(number);
      if (!type) throw std::runtime_error("sent a message of no known kind: " + message);
      types.push_back(*type);
    }
    return types;
  }
  void Clear() {
    const std::lock_guard<std::mutex> lock(mutex);
    messages.clear();
  }

 private:
  mutable std::mutex mutex;
  std::vector<std::string> messages;
};

// The data folder that the service resolved and made its own, as it would on a standard machine.
inline const WideString kTestDataFolder = SORVANE_WIDE("C:\\ProgramData\\Kestrand\\Sorvane");

class DeactivatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Where no service is installed (every test machine), each load's start-type query
    // reports its failed service-manager call; that line belongs to the query, not to the
    // engine control under test.
    log->Ignore("() failed, error ");
    g_logger = log;
  }
  void TearDown() override {
    deactivator.reset();
    g_logger.reset();
    EXPECT_THAT(log->Categories(), ::testing::Each(std::string("Sorvane Service")));
    EXPECT_EQ(script->engine->Outstanding(), 0u) << "engine records not given back";
    EXPECT_EQ(script->engine->BadReleases(), 0u);
  }

  ProgramDeactivator& Create(const WideString& folder = SORVANE_WIDE("svc"),
                             const WideString& dataFolder = kTestDataFolder) {
    deactivator = std::make_unique<ProgramDeactivator>(nullptr, folder, dataFolder, sink.Function(),
                                                       std::make_unique<EngineLibraryDouble>(script));
    return *deactivator;
  }

  void Send(const nlohmann::json& envelope) {
    Velmora::Message message;
    Velmora::from_json(envelope, message);
    deactivator->HandleMessage(message);
  }
  void Command(Velmora::CommandType command, const std::string& programId = "", bool ignore = false) {
    Send(CommandEnvelope(command, programId, ignore));
  }
  void CommandWithNumber(std::int32_t number, const std::string& programId = "", bool ignore = false) {
    Send(CommandEnvelopeWithNumber(number, programId, ignore));
  }
  void Send(Velmora::MessageType type, const nlohmann::json& details) {
    Send({{"messageType", static_cast<std::int32_t>(type)}, {"details", details}});
  }

  std::shared_ptr<EngineLibraryScript> script = std::make_shared<EngineLibraryScript>();
  EngineDouble& engine = *script->engine;
  MessageSink sink;
  std::shared_ptr<RecordingLogger> log = std::make_shared<RecordingLogger>();
  std::unique_ptr<ProgramDeactivator> deactivator;
};

// Two programs with details and entries; the second is asleep and has no entries.
std::vector<ScriptedProgram> TwoPrograms();

// ProgramDeactivator over an engine that holds TwoPrograms(), with the calls and lines of
// its construction cleared.
class TwoProgramsTest : public DeactivatorTest {
 protected:
  void SetUp() override {
    DeactivatorTest::SetUp();
    engine.SetPrograms(TwoPrograms());
    Create();
    engine.ClearCalls();
    log->Clear();
  }
};

}  // namespace Sorvane::Testing
