#pragma once

// A pipe client for benchmarks: overlapped handle, zero-byte framing on what it reads, and
// writes that may run on another thread than the reads.

#include "MessageFramer.h"

#include <windows.h>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Bench {

class BenchClient {
 public:
  // Retries while the pipe is busy or not there yet; empty after `timeout`.
  static std::unique_ptr<BenchClient> Connect(const std::wstring& name,
                                              std::chrono::milliseconds timeout = std::chrono::seconds(10));
  ~BenchClient();
  BenchClient(const BenchClient&) = delete;
  BenchClient& operator=(const BenchClient&) = delete;

  // The connected pipe, for asking who serves it; the client keeps owning it.
  HANDLE Pipe() const { return pipe_; }

  // Writes the message and its zero byte; safe beside a Next() on another thread.
  bool Send(const std::string& message);
  // The next whole message, or nothing when the pipe fails or the time runs out.
  std::optional<std::string> Next(std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  explicit BenchClient(HANDLE pipe);
  HANDLE pipe_;
  HANDLE readEvent_;
  HANDLE writeEvent_;
  Sorvane::Windows::IPC::NamedPipes::v0_1::MessageFramer framer_;
  std::deque<std::string> received_;
  std::vector<char> buffer_ = std::vector<char>(65536);
};

}  // namespace Bench
