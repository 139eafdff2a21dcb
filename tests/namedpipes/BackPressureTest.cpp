// A client that never stops writing must hold up nobody: not another client's answer, not a
// client that connects, not the server's stop, and not the memory of the process. What the
// tests judge is whether each of these happened while the flood went on, never how long it
// took; the times are printed for the record only.

#include "NamedPipeServer.h"
#include "PipeTestSupport.h"
#include "tests/support/ZeroByteFlood.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <iostream>
#include <thread>

namespace {

using namespace PipeTests;
namespace Pipes = Sorvane::Windows::IPC::NamedPipes::v0_1;
using Sorvane::Testing::ZeroByteFlood;

constexpr std::size_t kMiB = 1024 * 1024;
// Long enough for every step of a test to happen many times over on a loaded machine; the
// flood reaching it means the server held something up until the flood was over.
constexpr auto kFloodDeadline = std::chrono::seconds(30);
// The host answers this many of the flood's messages, as the service answers each with its
// error reply, and then lets the rest go unanswered, so that a server that holds the answers
// back cannot take the test process's memory with it.
constexpr int kAnsweredFloodMessages = 1'000'000;

class BackPressureTest : public NamedPipeServerTest {
 protected:
  void SetUp() override {
    NamedPipeServerTest::SetUp();
    // Millions of messages: the test host's records and the trace lines would be the flood's
    // memory, not the server's.
    Pipes::pipeLogger.reset();
  }

  void StartAnsweringHost() {
    Server::Callbacks callbacks;
    callbacks.onMessage = [this](std::string_view message, std::uint64_t client) {
      if (message.empty()) {
        if (floodMessages.fetch_add(1) < kAnsweredFloodMessages) server->SendToClient("e", client);
      } else {
        server->Broadcast("re " + std::string(message));
      }
    };
    callbacks.onClientConnected = [this](std::uint64_t) { ++connected; };
    server = Server::Create(name, std::move(callbacks), {});
    ASSERT_TRUE(server);
  }

  // Sends `request` and reads until its answer; whether it came while `flood` still went on.
  static bool AnsweredDuringTheFlood(Client& client, const std::string& request, const ZeroByteFlood& flood,
                                     std::chrono::milliseconds& took) {
    const auto start = std::chrono::steady_clock::now();
    if (!client.Send(request)) return false;
    for (;;) {
      const auto reply = client.Next(kFloodDeadline);
      if (!reply) return false;
      if (*reply == "re " + request) break;
    }
    took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    return flood.Flooding();
  }

  std::atomic<int> floodMessages{0};
  std::atomic<int> connected{0};
};

TEST_F(BackPressureTest, AClientThatNeverStopsWritingHoldsUpNoOtherClientNorMemory) {
  StartAnsweringHost();
  Client flooder, bystander;
  ASSERT_TRUE(flooder.Open(name));
  ASSERT_TRUE(bystander.Open(name));
  ASSERT_TRUE(WaitUntil([&] { return connected == 2; }));

  MemoryHighWater memory;
  ZeroByteFlood flood(flooder, kFloodDeadline);
  ASSERT_TRUE(WaitUntil([&] { return floodMessages > 100'000; }, kFloodDeadline));

  // Every request of another client is answered while the flood goes on.
  std::chrono::milliseconds slowest{0};
  for (int i = 0; i < 3; ++i) {
    std::chrono::milliseconds took{0};
    EXPECT_TRUE(AnsweredDuringTheFlood(bystander, "ping " + std::to_string(i), flood, took))
        << "request " << i << " was not answered while the flood went on";
    slowest = std::max(slowest, took);
  }
  // So is a client that connects now.
  Client late;
  ASSERT_TRUE(late.Open(name));
  std::chrono::milliseconds took{0};
  EXPECT_TRUE(AnsweredDuringTheFlood(late, "hello", flood, took)) << "a new client was kept waiting for the flood";
  slowest = std::max(slowest, took);

  // The server takes the flood no faster than it answers it, so what it holds stays small:
  // the answers wait in the flooder's pipe, not in the server's queues.
  const std::size_t grown = memory.Finish();
#ifndef SORVANE_CHECKED_BUILD
  // The checked build's allocator gives every block pages of its own: it would measure itself.
  EXPECT_LT(grown, 32 * kMiB) << "the process grew by " << grown << " bytes under the flood";
#endif

  flood.Stop();
  std::cout << "flood: " << flood.BytesWritten() / 1024 << " KiB written, " << floodMessages
            << " messages delivered; bystander's slowest answer " << slowest.count() << " ms; memory grew by "
            << grown / 1024 << " KiB\n";
}

TEST_F(BackPressureTest, TheStopEndsWhileAClientFloodsTheServer) {
  StartAnsweringHost();
  Client flooder;
  ASSERT_TRUE(flooder.Open(name));
  ASSERT_TRUE(WaitUntil([&] { return connected == 1; }));
  ZeroByteFlood flood(flooder, kFloodDeadline);
  ASSERT_TRUE(WaitUntil([&] { return floodMessages > 100'000; }, kFloodDeadline));

  const auto stopStart = std::chrono::steady_clock::now();
  StopServer();
  const auto stopTook = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stopStart);
  // The flooder learns of the stop through its pipe; had the stop waited for the flood, the
  // flood would have reached its deadline first.
  ASSERT_TRUE(WaitUntil([&] { return !flood.Flooding(); }, kFloodDeadline));
  EXPECT_EQ(flood.Stop(), ZeroByteFlood::Ended::CutOff) << "the stop ended only once the flood was over";
  std::cout << "stop under the flood: " << stopTook.count() << " ms\n";
}

}  // namespace
