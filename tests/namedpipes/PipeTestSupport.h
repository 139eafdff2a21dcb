#pragma once

// A host that records what the server tells it and a real pipe client, for tests that run
// the server against the platform's pipes.

#include "MessageFramer.h"
#include "NamedPipeServer.h"
#include "platform/win32/UniqueHandle.h"
#include "tests/support/RecordingLogger.h"
#include "tests/support/Waiting.h"

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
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

 private:
  void Record(std::string event);
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<std::string> events;
  std::vector<std::uint64_t> connected;
  std::vector<std::pair<std::uint64_t, std::string>> messages;
};

// A client with its own overlapped handle, used from one test thread at a time.
class Client {
 public:
  Client() = default;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Keeps trying until the pipe accepts or the time runs out.
  bool Connect(const std::wstring& name, std::chrono::milliseconds timeout = kWaitDeadline);
  // A single attempt; returns the error code, 0 on success.
  DWORD TryConnect(const std::wstring& name);
  bool Write(const std::string& bytes);
  bool Send(const std::string& message) { return Write(message + '\0'); }
  std::optional<std::string> Read(std::chrono::milliseconds timeout = kWaitDeadline);
  void Close();
  bool IsOpen() const { return pipe.IsValid(); }
  HANDLE Handle() const { return pipe.Get(); }

 private:
  Sorvane::Win32::UniqueFileHandle pipe;
  Sorvane::Windows::IPC::NamedPipes::v0_1::MessageFramer framer;
  std::deque<std::string> received;
  std::vector<char> buffer = std::vector<char>(65536);
};

}  // namespace PipeTests
