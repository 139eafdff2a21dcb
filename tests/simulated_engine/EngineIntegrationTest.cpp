// ProgramDeactivator over the simulated engine library, bound by its full path the way the
// service binds the real one.

#include "common/TextConversion.h"
#include "service/commands/ProgramDeactivator.h"
#include "tests/simulated_engine/EngineProbe.h"
#include "tests/support/ProtocolMessages.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>

#ifndef _WIN32
#include <climits>
#endif

namespace Sorvane::Testing {
namespace {

using Json = nlohmann::json;
using Velmora::CommandType;
using Velmora::MessageType;

// The engine library is built into the same folder as this test program.
WideString ProgramFolder() {
#ifdef _WIN32
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return std::filesystem::path(std::wstring(path, length)).parent_path().wstring();
#else
  // The link names the running program itself, so the folder found does not depend on the working
  // directory the tests are started from.
  return ToUtf16(std::filesystem::read_symlink("/proc/self/exe").parent_path().string());
#endif
}

// What the service would configure; each test points the simulated engine at a folder of its
// own instead (SetDataFolder).
const WideString kConfiguredDataFolder = SORVANE_WIDE("C:\\ProgramData\\Kestrand\\Sorvane");

// Both tests call this before they construct a ProgramDeactivator. The variable stays set for the
// whole process, so each call replaces the folder of the test before it; that is why setenv is
// told to overwrite.
void SetDataFolder(const std::filesystem::path& folder) {
#ifdef _WIN32
  _putenv_s("SORVANE_ENGINE_DATA_FOLDER", folder.string().c_str());
#else
  setenv("SORVANE_ENGINE_DATA_FOLDER", folder.string().c_str(), 1);
#endif
}

// Plays the connected clients: what the service sends is parsed and kept in order of arrival,
// while the test thread waits on the same mutex and condition variable. The function handed out
// captures `this`, so a Clients object has to outlive every deactivator it was given to.
class Clients {
 public:
  Sorvane::ServiceHost::SendToClients Function() {
    return [this](std::string message) {
      {
        const std::lock_guard<std::mutex> lock(mutex);
        messages.push_back(Json::parse(message));
      }
      // Notified after the lock is released, so the woken waiter can take the mutex at once.
      changed.notify_all();
    };
  }
  // Waits for a message of `type` after the first `from` messages; the messages up to and
  // including it, or a test failure after ten seconds.
  std::vector<Json> WaitFor(MessageType type, std::size_t from = 0) {
    std::unique_lock<std::mutex> lock(mutex);
    std::vector<Json> upTo;
    // The predicate also runs before the first wait, so a message that came in before WaitFor was
    // called is found without a delay. With `from` 2 and a match at index 4, the copy holds
    // messages 2, 3 and 4, and the match is the last element.
    const bool arrived = changed.wait_for(lock, std::chrono::seconds(10), [&] {
      for (std::size_t i = from; i < messages.size(); ++i) {
        if (messages[i].at("messageType") == static_cast<int>(type)) {
          upTo.assign(messages.begin() + static_cast<std::ptrdiff_t>(from), messages.begin() + static_cast<std::ptrdiff_t>(i) + 1);
          return true;
        }
      }
      return false;
    });
    // On a timeout the failure is recorded but the test goes on with an empty vector, so callers
    // check the size before they index into the result.
    EXPECT_TRUE(arrived) << "no message of type " << Velmora::Describe(type).name;
    return upTo;
  }
  std::size_t Count() {
    const std::lock_guard<std::mutex> lock(mutex);
    return messages.size();
  }

 private:
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Json> messages;
};

// Builds the JSON envelope first and parses it with from_json, so the command takes the form of a
// parsed client message instead of a struct filled in by hand.
Velmora::Message CommandMessage(CommandType command, const std::string& programId = "") {
  Velmora::Message message;
  Velmora::from_json(Sorvane::Testing::CommandEnvelope(command, programId), message);
  return message;
}

// Asks through the ordinary GetProgramList command and reads the state from the reply. The result
// is -1 when no reply came or the id is not listed, which matches none of the states the tests
// expect.
int StateInList(ProgramDeactivator& deactivator, Clients& clients, const std::string& id) {
  // Counted before the command is sent: the reply may arrive while HandleMessage is still running,
  // and older lists must not be taken for the answer.
  const std::size_t before = clients.Count();
  deactivator.HandleMessage(CommandMessage(CommandType::GetProgramList));
  const std::vector<Json> reply = clients.WaitFor(MessageType::ProgramList, before);
  if (reply.empty()) return -1;
  for (const Json& item : reply.back().at("details").at("ProgramList")) {
    if (item.at("id") == id) return item.at("state").get<int>();
  }
  return -1;
}

TEST(EngineIntegration, ScanSleepWakeAndStateThatSurvivesAReload) {
  const std::filesystem::path dataFolder = FreshFolder("integration-data");
  SetDataFolder(dataFolder);
  Clients clients;
  const std::string id = "quillnote-sync";
  {
    ProgramDeactivator deactivator(nullptr, ProgramFolder(), kConfiguredDataFolder, clients.Function());
    deactivator.HandleMessage(CommandMessage(CommandType::StartScan));
    const std::vector<Json> scan = clients.WaitFor(MessageType::Acknowledgement);
    ASSERT_GE(scan.size(), 3u);
    EXPECT_EQ(scan.back().dump(), R"({"details":{"command":1,"ignore":false,"programID":"Empty"},"messageType":4})");
    const Json& last = scan[scan.size() - 2];
    EXPECT_EQ(last.at("messageType"), static_cast<int>(MessageType::Progress));
    EXPECT_EQ(last.at("details").at("state"), 2);
    EXPECT_EQ(last.at("details").at("progress"), 100);
    for (std::size_t i = 0; i + 1 < scan.size(); ++i) EXPECT_EQ(scan[i].at("messageType"), static_cast<int>(MessageType::Progress));
    EXPECT_EQ(deactivator.CurrentCommand(), Velmora::PendingCommand::None());

    ASSERT_EQ(StateInList(deactivator, clients, id), 0);
    std::size_t before = clients.Count();
    deactivator.HandleMessage(CommandMessage(CommandType::SleepProgram, id));
    const std::vector<Json> sleep = clients.WaitFor(MessageType::Acknowledgement, before);
    ASSERT_EQ(sleep.size(), 2u);
    EXPECT_EQ(sleep[0].at("messageType"), static_cast<int>(MessageType::ProgramStatus));
    EXPECT_EQ(sleep[0].at("details").at("programStatus"), Json::parse(R"({"programID":"quillnote-sync","state":1,"subState":0})"));
    EXPECT_GE(sleep[0].at("details").at("fullProgramInfo").at("programList").size(), 18u);
    EXPECT_EQ(sleep[1].at("details").at("command"), static_cast<int>(CommandType::SleepProgram));
  }
  EXPECT_TRUE(std::filesystem::exists(dataFolder / "SorvaneProgramDeactivator.db"));
  {
    ProgramDeactivator deactivator(nullptr, ProgramFolder(), kConfiguredDataFolder, clients.Function());
    EXPECT_EQ(StateInList(deactivator, clients, id), 1);
    const std::size_t before = clients.Count();
    deactivator.HandleMessage(CommandMessage(CommandType::WakeProgram, id));
    const std::vector<Json> wake = clients.WaitFor(MessageType::Acknowledgement, before);
    ASSERT_EQ(wake.size(), 2u);
    EXPECT_EQ(wake[0].at("details").at("programStatus").at("state"), 0);
  }
  {
    ProgramDeactivator deactivator(nullptr, ProgramFolder(), kConfiguredDataFolder, clients.Function());
    EXPECT_EQ(StateInList(deactivator, clients, id), 0);
    const std::size_t before = clients.Count();
    deactivator.HandleMessage(CommandMessage(CommandType::GetStatus));
    const std::vector<Json> status = clients.WaitFor(MessageType::Status, before);
    ASSERT_FALSE(status.empty());
    EXPECT_EQ(status.back().at("details").at("state"), 2) << "the completed scan is remembered too";

    // Revert All: the engine reports each wake from its own thread while the call runs, and
    // the service asks the engine again from inside those reports; none of them reaches the
    // clients, only the acknowledgement when the call returns.
    ASSERT_EQ(StateInList(deactivator, clients, "nimbus-drive"), 1);
    const std::size_t beforeRevert = clients.Count();
    deactivator.HandleMessage(CommandMessage(CommandType::RevertAll));
    const std::vector<Json> revert = clients.WaitFor(MessageType::Acknowledgement, beforeRevert);
    ASSERT_EQ(revert.size(), 1u);
    EXPECT_EQ(revert[0].at("details").at("command"), static_cast<int>(CommandType::RevertAll));
    EXPECT_EQ(deactivator.CurrentCommand(), Velmora::PendingCommand::None());
    EXPECT_EQ(StateInList(deactivator, clients, "nimbus-drive"), 0);
    EXPECT_EQ(StateInList(deactivator, clients, "lumen-screens"), 1) << "deactivated externally, not ours to wake";
  }
  std::filesystem::remove_all(dataFolder);
}

TEST(EngineIntegration, AnEngineThatCannotBeCreatedIsRetriedAndNeverCalled) {
  SetDataFolder(FreshFolder("integration-missing"));
  Clients clients;
  // No engine library in this folder.
  const WideString emptyFolder = ToUtf16(FreshFolder("integration-no-engine").string());
  ProgramDeactivator deactivator(nullptr, emptyFolder, kConfiguredDataFolder, clients.Function());
  EXPECT_THROW(deactivator.HandleMessage(CommandMessage(CommandType::GetStatus)), std::runtime_error);
  EXPECT_EQ(clients.Count(), 0u);
}

}  // namespace
}  // namespace Sorvane::Testing
