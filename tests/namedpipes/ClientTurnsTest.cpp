// How the connection thread shares itself out: a client's turn is a few messages, what one
// main wait serves is bounded, and a connect that has come is taken before the rest of a round.
// Each test holds the thread in the host while the clients' bytes arrive, so that the order the
// test judges is built, not raced for; what it asserts is how many messages went first.

#include "NamedPipeServer.h"
#include "PipeTestSupport.h"
#include "Win32PipeApi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace PipeTests;
namespace Pipes = Sorvane::Windows::IPC::NamedPipes::v0_1;

// Messages one turn may hand over, and turns one wait may take: the server's own figures.
constexpr int kMessagesPerTurn = 16;
constexpr int kTurnsPerWait = 8;

// Holds the connection thread inside the host at the message "hold" until released.
class Gate {
 public:
  void Hold() {
    std::unique_lock lock(mutex);
    held = true;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
  }
  bool WaitUntilHeld() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kWaitDeadline, [&] { return held; });
  }
  void Release() {
    {
      std::lock_guard lock(mutex);
      released = true;
    }
    changed.notify_all();
  }

 private:
  std::mutex mutex;
  std::condition_variable changed;
  bool held = false;
  bool released = false;
};

// Which main wait each message was handed over in: the waits are numbered as they begin, and a
// message handed over between two waits counts for none.
std::atomic<int> g_waitNumber{0};
std::atomic<bool> g_inWait{false};

DWORD WINAPI NumberedWait(DWORD count, const HANDLE* handles, BOOL all, DWORD timeout, BOOL alertable) {
  ++g_waitNumber;
  g_inWait = true;
  const DWORD result = WaitForMultipleObjectsEx(count, handles, all, timeout, alertable);
  g_inWait = false;
  return result;
}

class ClientTurnsTest : public NamedPipeServerTest {
 protected:
  void SetUp() override {
    NamedPipeServerTest::SetUp();
    host.onMessage = [this](const std::string& message, std::uint64_t) {
      if (message == "hold") {
        gate.Hold();
      }
      if (g_inWait) {
        std::lock_guard lock(waitsMutex);
        ++handedInWait[g_waitNumber.load()];
      }
    };
  }

  int MostHandedInOneWait() {
    std::lock_guard lock(waitsMutex);
    int most = 0;
    for (const auto& [wait, handed] : handedInWait) most = std::max(most, handed);
    return most;
  }

  // Connects `count` more clients, each one's connect seen by the host before the next opens.
  std::vector<std::uint64_t> ConnectClients(int count, std::vector<std::unique_ptr<Client>>& clients) {
    std::vector<std::uint64_t> ids;
    for (int i = 0; i < count; ++i) {
      clients.push_back(std::make_unique<Client>());
      ids.push_back(ConnectClient(*clients.back()));
    }
    return ids;
  }

  // Messages from `client` in the host's events before the first event `until`.
  int MessagesBefore(std::uint64_t client, const std::string& until) const {
    const std::vector<std::string> events = host.Events();
    const auto end = std::find(events.begin(), events.end(), until);
    const std::string prefix = "message " + std::to_string(client) + " ";
    return static_cast<int>(std::count_if(events.begin(), end, [&](const std::string& event) {
      return event.rfind(prefix, 0) == 0;
    }));
  }

  Gate gate;
  std::mutex waitsMutex;
  std::map<int, int> handedInWait;
};

// Three flooders' reads hold thousands of messages each when a bystander's request arrives
// behind them; each flooder's turn used to last until the action queue was full.
TEST_F(ClientTurnsTest, ARequestWaitsForAFewOfEachFloodersMessagesNotForQueuesOfThem) {
  constexpr int kFlooders = 3;
  constexpr int kFlood = 3000;
  // Every message answered to everyone, as the service answers each empty message.
  const auto answer = host.onMessage;
  host.onMessage = [&](const std::string& message, std::uint64_t client) {
    answer(message, client);
    server->Broadcast("re " + message);
  };
  Start();
  Client holder, bystander;
  Client flooders[kFlooders];
  ConnectClient(holder);
  std::vector<std::uint64_t> flooderIds;
  for (Client& flooder : flooders) flooderIds.push_back(ConnectClient(flooder));
  const std::uint64_t bystanderId = ConnectClient(bystander);
  ASSERT_TRUE(holder.Send("hold"));
  ASSERT_TRUE(gate.WaitUntilHeld());
  // The floods and then the request arrive while the thread is held.
  std::string flood;
  for (int i = 0; i < kFlood; ++i) flood += std::string("f") + '\0';
  for (Client& flooder : flooders) ASSERT_TRUE(flooder.Write(flood));
  ASSERT_TRUE(bystander.Send("ping"));
  gate.Release();
  const std::string ping = "message " + std::to_string(bystanderId) + " ping";
  ASSERT_TRUE(host.WaitForCount(ping, 1));
  int ahead = 0;
  for (const std::uint64_t id : flooderIds) {
    ASSERT_TRUE(WaitUntil([&] { return static_cast<int>(host.MessagesFrom(id).size()) == kFlood; }));
    ahead += MessagesBefore(id, ping);
  }
  // The main wait's share of turns, then one turn of each flooder ahead of it in the round.
  EXPECT_LE(ahead, (kTurnsPerWait + kFlooders + 1) * kMessagesPerTurn)
      << "the request waited for " << ahead << " of the flooders' messages";
}

TEST_F(ClientTurnsTest, OneWaitTakesItsShareOfTurnsAndTheRestFollowAfterIt) {
  constexpr int kClients = 3 * kTurnsPerWait;
  Start();
  Client holder;
  ConnectClient(holder);
  std::vector<std::unique_ptr<Client>> clients;
  const std::vector<std::uint64_t> ids = ConnectClients(kClients, clients);
  Pipes::PipeApi().waitForMultipleObjectsEx = &NumberedWait;
  ASSERT_TRUE(holder.Send("hold"));
  ASSERT_TRUE(gate.WaitUntilHeld());
  // Every client's request completes its read while the thread is held: their completions all
  // wait for the thread's next alertable wait.
  for (auto& client : clients) ASSERT_TRUE(client->Send("m"));
  gate.Release();
  for (const std::uint64_t id : ids) {
    ASSERT_TRUE(host.WaitForCount("message " + std::to_string(id) + " m", 1)) << "client " << id;
  }
  EXPECT_LE(MostHandedInOneWait(), kTurnsPerWait);
}

TEST_F(ClientTurnsTest, AConnectThatHasComeIsTakenBeforeTheRestOfTheRound) {
  constexpr int kClients = 3 * kTurnsPerWait;
  Start();
  Client holder;
  ConnectClient(holder);
  std::vector<std::unique_ptr<Client>> clients;
  ConnectClients(kClients, clients);
  ASSERT_TRUE(holder.Send("hold"));
  ASSERT_TRUE(gate.WaitUntilHeld());
  for (auto& client : clients) ASSERT_TRUE(client->Send("m"));
  // The connect completes in the system while the thread is held, behind all the requests.
  Client late;
  ASSERT_TRUE(late.Open(name));
  gate.Release();
  ASSERT_TRUE(host.WaitForConnected(kClients + 2));
  const std::uint64_t lateId = host.Connected().back();
  const std::string connected = "connected " + std::to_string(lateId);
  ASSERT_TRUE(WaitUntil([&] {
    int handed = 0;
    for (const std::string& event : host.Events()) handed += event.rfind("message ", 0) == 0 && event.back() == 'm' ? 1 : 0;
    return handed == kClients;
  }));
  const std::vector<std::string> events = host.Events();
  const auto at = std::find(events.begin(), events.end(), connected);
  ASSERT_NE(at, events.end());
  const int ahead = static_cast<int>(std::count_if(events.begin(), at, [](const std::string& event) {
    return event.rfind("message ", 0) == 0 && event.back() == 'm';
  }));
  // The wait's share, and at most as many turns after it before the connect's event is read.
  EXPECT_LE(ahead, 2 * kTurnsPerWait) << ahead << " requests were served before the connect";
}

}  // namespace
