/*
 * Checks that a slot passes a text to its server only while one is installed, and that the result
 * of Broadcast tells the sender which of the two happened. One test walks through empty, installed
 * and reset on a single thread. The other lets four threads send while the main thread installs
 * and resets a hundred servers in turn.
 */
#include "service/host/ServerSlot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using Sorvane::ServiceHost::ServerSlot;

// Records what it is sent and fails the test when it is used after its destruction began.
class FakeServer {
 public:
  explicit FakeServer(std::atomic<int>& deliveries) : delivered(deliveries) {}
  ~FakeServer() { alive.store(false); }
  void Broadcast(std::string text) {
    EXPECT_TRUE(alive.load());
    EXPECT_FALSE(text.empty());
    delivered.fetch_add(1);
  }

 private:
  std::atomic<bool> alive{true};
  // A reference to the test's own counter, so the total runs on across servers and can be read
  // after they are gone.
  std::atomic<int>& delivered;
};

TEST(ServerSlotTest, DropsTextsWhileThereIsNoServer) {
  std::atomic<int> delivered{0};
  ServerSlot<FakeServer> slot;
  EXPECT_FALSE(slot.Broadcast("before"));
  slot.Install(std::make_unique<FakeServer>(delivered));
  EXPECT_TRUE(slot.Broadcast("while running"));
  slot.Reset();
  EXPECT_FALSE(slot.Broadcast("after"));
  EXPECT_EQ(delivered.load(), 1);
}

// Engine threads keep sending while the service starts the server and tears it down.
TEST(ServerSlotTest, SendersOnOtherThreadsSurviveInstallAndReset) {
  std::atomic<int> delivered{0};
  std::atomic<int> accepted{0};
  ServerSlot<FakeServer> slot;
  std::atomic<bool> stop{false};
  std::vector<std::thread> senders;
  for (int i = 0; i < 4; ++i) {
    senders.emplace_back([&] {
      while (!stop.load()) {
        if (slot.Broadcast("{\"details\":0,\"messageType\":5}")) accepted.fetch_add(1);
        std::this_thread::yield();
      }
    });
  }
  for (int round = 0; round < 100; ++round) {
    slot.Install(std::make_unique<FakeServer>(delivered));
    std::this_thread::yield();
    slot.Reset();
  }
  stop.store(true);
  for (auto& sender : senders) sender.join();
  // Each Broadcast that returned true must have reached a server exactly once. The comparison
  // waits for the joins because a sender may be between the delivery and its own count until then.
  EXPECT_EQ(delivered.load(), accepted.load());
  EXPECT_FALSE(slot.HasServer());
}

}  // namespace
