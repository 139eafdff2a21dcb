#pragma once

// A host that records what the server tells it and a real pipe client, for tests that run
// the server against the platform's pipes.

#include "AllocationFaults.h"
#include "NamedPipeServer.h"
#include "Win32PipeApi.h"
#include "platform/win32/UniqueHandle.h"
#include "tests/support/OverlappedPipeClient.h"
#include "tests/support/RecordingLogger.h"
#include "tests/support/Waiting.h"

#include <windows.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace PipeTests {

using Sorvane::Windows::IPC::NamedPipes::v0_1::Server;
using Sorvane::Testing::kWaitDeadline;
using Sorvane::Testing::LoggedLine;
using Sorvane::Testing::RecordingLogger;
using Sorvane::Testing::WaitUntil;
using namespace std::chrono_literals;

// A pipe name no other test process uses.
std::wstring UniquePipeName();

// The pipe of the last read the server started. A new client's first read starts right
// before the server tells the host of the client, both on its connection thread, so the host
// learns each client's pipe from it. The fixture's read hook notes it; a test that puts in a
// read hook of its own calls NoteReadStarted.
void NoteReadStarted(HANDLE pipe) noexcept;
HANDLE LastReadStarted() noexcept;
BOOL WINAPI ReadFileExNotingPipe(HANDLE pipe, LPVOID data, DWORD size, LPOVERLAPPED overlapped,
                                 LPOVERLAPPED_COMPLETION_ROUTINE routine);

// Records every callback in arrival order. Events read "connected <id>",
// "message <id> <text>", "disconnected <id>", "busy", "unrecoverable".
class Host {
 public:
  // Runs on the connection thread after the connect has been recorded.
  std::function<void(std::uint64_t client)> onConnected;
  // Runs on the connection thread after the message has been recorded.
  std::function<void(const std::string& message, std::uint64_t client)> onMessage;
  // Runs on the connection thread after the disconnect has been recorded.
  std::function<void(std::uint64_t client)> onDisconnected;

  Server::Callbacks Callbacks();
  std::vector<std::string> Events() const;
  std::vector<std::uint64_t> Connected() const;
  std::vector<std::string> MessagesFrom(std::uint64_t client) const;
  int CountOf(const std::string& event) const;
  // Waits until `ready` holds for the events or the time runs out; returns the verdict.
  bool WaitFor(const std::function<bool(const std::vector<std::string>&)>& ready,
               std::chrono::milliseconds timeout = kWaitDeadline) const;
  bool WaitForCount(const std::string& event, int count, std::chrono::milliseconds timeout = kWaitDeadline) const;
  bool WaitForConnected(std::size_t count, std::chrono::milliseconds timeout = kWaitDeadline) const;
  // The server's end of the client's pipe.
  HANDLE PipeOf(std::uint64_t client) const;

 private:
  void Record(std::string event);
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<std::string> events;
  std::vector<std::uint64_t> connected;
  std::vector<std::pair<std::uint64_t, HANDLE>> pipes;
  std::vector<std::pair<std::uint64_t, std::string>> messages;
};

// The tests' real pipe client.
using Client = Sorvane::Testing::OverlappedPipeClient;

// A client id as the log lines print it.
std::string Pointer(std::uint64_t value);

// `size` letters, varying with `seed`, so that a message cut or swapped shows.
std::string Payload(std::size_t size, char seed);

// The most this process has held above where it stood when the sampling began, sampled every
// few milliseconds: what a server holds for long is seen, whatever the machine's speed.
class MemoryHighWater {
 public:
  MemoryHighWater();
  ~MemoryHighWater() { Finish(); }
  MemoryHighWater(const MemoryHighWater&) = delete;
  MemoryHighWater& operator=(const MemoryHighWater&) = delete;
  // Ends the sampling; the highest growth seen, in bytes.
  std::size_t Finish();

 private:
  const std::size_t base;
  std::atomic<bool> done{false};
  std::atomic<std::size_t> highest{0};
  std::thread sampler;
};

// A server on a pipe name of its own, a host recording its callbacks and a logger recording
// its lines; every seam of the library is back to the platform's own afterwards.
class NamedPipeServerTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  void Start(Server::Options options = {}) {
    server = Server::Create(name, host.Callbacks(), options);
    ASSERT_TRUE(server);
  }

  // Destroys the server. Callbacks that use `server` may still run on its connection thread
  // until the destructor has ended that thread, so the pointer stays set until then.
  void StopServer() {
    if (server) {
      delete server.get();
      (void)server.release();
    }
  }

  // Connects `client` and returns the id the server gave it.
  std::uint64_t ConnectClient(Client& client);

  std::string Self() const { return fmt::format("{}", fmt::ptr(server.get())); }

  // What the server has read from `client` so far, added up from its read completions.
  std::size_t BytesReadFrom(std::uint64_t client) const;

  std::wstring name = UniquePipeName();
  std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
  Host host;
  std::unique_ptr<Server> server;
};

}  // namespace PipeTests
