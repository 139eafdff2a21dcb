#pragma once

// A pipe client for the stress suite: every write and read has a time limit and reports
// why it stopped, so that a stuck or departed service shows up in the table instead of
// hanging the run.

#include "MessageFramer.h"
#include "common/SystemNames.h"

#include <windows.h>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Stress {

using Sorvane::SystemNames::kPipeName;

class StressPipe {
 public:
  // Retries while the pipe is busy or not there yet; empty after `timeout`.
  static std::unique_ptr<StressPipe> Connect(DWORD access = GENERIC_READ | GENERIC_WRITE,
                                             std::chrono::milliseconds timeout = std::chrono::seconds(10));
  ~StressPipe();
  StressPipe(const StressPipe&) = delete;
  StressPipe& operator=(const StressPipe&) = delete;

  // Writes all bytes as they are. 0 when they went through, else the error that stopped
  // the write (WAIT_TIMEOUT when one piece did not go through in time).
  DWORD Write(const char* data, std::size_t size, std::chrono::milliseconds timeout = std::chrono::seconds(30));
  DWORD Send(const std::string& message) { return Write(message.c_str(), message.size() + 1); }

  // The next whole message; nothing when the time runs out or the pipe fails, and then
  // LastReadError() says which (WAIT_TIMEOUT for the time).
  std::optional<std::string> Next(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  DWORD LastReadError() const { return lastReadError_; }

  // Reads and discards until the pipe fails or nothing comes for `quiet`; the bytes read.
  std::size_t Drain(std::chrono::milliseconds quiet);

  HANDLE Handle() const { return pipe_; }

 private:
  explicit StressPipe(HANDLE pipe);
  // One read of up to 64 KiB; false when nothing came.
  bool ReadOnce(std::chrono::milliseconds timeout, DWORD& transferred);

  HANDLE pipe_;
  HANDLE readEvent_;
  HANDLE writeEvent_;
  DWORD lastReadError_ = 0;
  Sorvane::Windows::IPC::NamedPipes::v0_1::MessageFramer framer_;
  std::deque<std::string> received_;
  std::vector<char> buffer_ = std::vector<char>(65536);
};

// True for the errors a client sees once the server has disconnected it.
bool IsDisconnected(DWORD error);

}  // namespace Stress
