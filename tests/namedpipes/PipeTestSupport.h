#pragma once

// A host that records what the server tells it, a logger that keeps every line, and a
// real pipe client, for tests that run the server against the platform's pipes.

#include "MessageFramer.h"
#include "NamedPipeServer.h"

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
using namespace std::chrono_literals;

// Polls `condition` until it holds or the time runs out; returns the last verdict. For
// conditions that no callback announces (log lines, counters).
bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s);

// A pipe name no other test process uses.
std::wstring UniquePipeName();

struct LogLine {
  Tessik::v0_2::LogLevel level;
  std::string message;
};

class RecordingLogger : public Tessik::v0_2::Logger {
 public:
  bool IsEnabled(std::string_view category, Tessik::v0_2::LogLevel level) override;
  void Log(std::string_view category, Tessik::v0_2::LogLevel level,
           const Tessik::v0_2::SourceLocation& location, std::string message) override;
  std::vector<LogLine> Lines() const;
  // Index of the first line equal to `message` at or after `from`, or -1.
  int Find(const std::string& message, std::size_t from = 0) const;
  int Count(const std::string& message) const;
  bool SawOtherCategory() const;

 private:
  mutable std::mutex mutex_;
  std::vector<LogLine> lines_;
  bool otherCategory_ = false;
};

// Records every callback in arrival order. Events read "connected <id>",
// "message <id> <text>", "disconnected <id>", "busy", "unrecoverable".
class Host {
 public:
  // Runs on the connection thread after the connect has been recorded.
  std::function<void(std::uint64_t client)> onConnected;
  // Runs on the connection thread after the message has been recorded.
  std::function<void(const std::string& message, std::uint64_t client)> onMessage;

  Server::Callbacks Callbacks();
  std::vector<std::string> Events() const;
  std::vector<std::uint64_t> Connected() const;
  std::vector<std::string> MessagesFrom(std::uint64_t client) const;
  int CountOf(const std::string& event) const;
  // Waits until `ready` holds for the events or the time runs out; returns the verdict.
  bool WaitFor(const std::function<bool(const std::vector<std::string>&)>& ready,
               std::chrono::milliseconds timeout = 10s) const;
  bool WaitForCount(const std::string& event, int count, std::chrono::milliseconds timeout = 10s) const;
  bool WaitForConnected(std::size_t count, std::chrono::milliseconds timeout = 10s) const;

 private:
  void Record(std::string event);
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> events_;
  std::vector<std::uint64_t> connected_;
  std::vector<std::pair<std::uint64_t, std::string>> messages_;
};

// A client with its own overlapped handle, used from one test thread at a time.
class Client {
 public:
  Client() = default;
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Keeps trying until the pipe accepts or the time runs out.
  bool Connect(const std::wstring& name, std::chrono::milliseconds timeout = 10s);
  // A single attempt; returns the error code, 0 on success.
  DWORD TryConnect(const std::wstring& name);
  bool Write(const std::string& bytes);
  bool Send(const std::string& message) { return Write(message + '\0'); }
  std::optional<std::string> Read(std::chrono::milliseconds timeout = 10s);
  void Close();
  bool IsOpen() const { return pipe_ != INVALID_HANDLE_VALUE; }
  HANDLE Handle() const { return pipe_; }

 private:
  HANDLE pipe_ = INVALID_HANDLE_VALUE;
  Sorvane::Windows::IPC::NamedPipes::v0_1::MessageFramer framer_;
  std::deque<std::string> received_;
  std::vector<char> buffer_ = std::vector<char>(65536);
};

}  // namespace PipeTests
