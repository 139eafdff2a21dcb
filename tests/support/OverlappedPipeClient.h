#pragma once

// The one real client of a pipe server for tests, stress runs and benchmarks: overlapped I/O
// so that every write and read has a time limit and says why it stopped, and the server's own
// framer on what it reads. A stuck or departed server shows up as an error, never a hang.
// Writes may run on another thread than the reads: each direction has its own event.

#include "MessageFramer.h"
#include "platform/win32/UniqueHandle.h"

#include <windows.h>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Sorvane::Testing {

class OverlappedPipeClient {
 public:
  static constexpr DWORD kReadWrite = GENERIC_READ | GENERIC_WRITE;

  // Not connected until Open.
  OverlappedPipeClient();
  OverlappedPipeClient(const OverlappedPipeClient&) = delete;
  OverlappedPipeClient& operator=(const OverlappedPipeClient&) = delete;

  // A connected client, or empty: see Open.
  static std::unique_ptr<OverlappedPipeClient> Connect(const std::wstring& pipeName, DWORD access = kReadWrite,
                                                       std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // Retries while the pipe is busy or not there yet; false after `timeout`, or at once on any
  // other error. A pipe open before is closed first.
  bool Open(const std::wstring& pipeName, std::chrono::milliseconds timeout = std::chrono::seconds(10),
            DWORD access = kReadWrite);
  // One attempt: 0, or the error that CreateFile gave.
  DWORD TryOpen(const std::wstring& pipeName, DWORD access = kReadWrite);
  void Close();
  bool IsOpen() const { return pipe.IsValid(); }

  // Writes the bytes as they are, in pieces of at most 1 MiB, each of which must go
  // through within `timeout`. False when they did not; LastWriteError() then says why
  // (WAIT_TIMEOUT for the time).
  bool Write(const char* data, std::size_t size, std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // The message and its zero byte.
  bool Send(const std::string& message, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    return Write(message.c_str(), message.size() + 1, timeout);
  }
  bool Write(std::string_view bytes, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    return Write(bytes.data(), bytes.size(), timeout);
  }
  DWORD LastWriteError() const { return lastWriteError; }

  // The next whole message; nothing when the time runs out or the pipe fails, and then
  // LastReadError() says which (WAIT_TIMEOUT for the time).
  std::optional<std::string> Next(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  DWORD LastReadError() const { return lastReadError; }

  // Messages until one satisfies `isLast`, that one included; nothing when the time runs out
  // or the pipe fails first. Others' traffic is in the list, for the caller to look at.
  template <typename Predicate>
  std::optional<std::vector<std::string>> NextUntil(Predicate isLast, std::chrono::milliseconds timeout) {
    std::vector<std::string> seen;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      auto message =
          Next(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
      if (!message) return std::nullopt;
      seen.push_back(std::move(*message));
      if (isLast(seen.back())) return seen;
    }
  }

  // Reads and discards until the pipe fails or nothing comes for `quiet`; the bytes read.
  std::size_t Drain(std::chrono::milliseconds quiet);

  // Reads until `count` messages that `counts` accepts have arrived: true then, false when the
  // time runs out or the pipe fails first. The messages are looked at where they lie in the
  // read buffer and not kept, so that many readers in one process measure the server, not
  // their own allocations. Messages already read by Next are looked at first.
  template <typename Accept>
  bool CountMessages(std::size_t count, Accept&& counts, std::chrono::milliseconds timeout);

  // The connected pipe, for asking who serves it; the client keeps owning it.
  HANDLE Pipe() const { return pipe.Get(); }

 private:
  // One read of up to the buffer's size; false when nothing came.
  bool ReadOnce(std::chrono::milliseconds timeout, DWORD& transferred);

  Win32::UniqueFileHandle pipe;
  Win32::UniqueHandle readEvent;
  Win32::UniqueHandle writeEvent;
  DWORD lastReadError = 0;
  DWORD lastWriteError = 0;
  Windows::IPC::NamedPipes::v0_1::MessageFramer framer;
  std::deque<std::string> received;
  std::vector<char> buffer = std::vector<char>(65536);
};

template <typename Accept>
bool OverlappedPipeClient::CountMessages(std::size_t count, Accept&& counts, std::chrono::milliseconds timeout) {
  std::size_t seen = 0;
  for (; !received.empty() && seen < count; received.pop_front()) {
    seen += counts(std::string_view(received.front())) ? 1 : 0;
  }
  // The start of a message that the last read cut off; a read brings whole messages mostly.
  std::string partial = framer.Pending();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (seen < count) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    DWORD transferred = 0;
    if (left.count() <= 0 || !ReadOnce(left, transferred)) {
      return false;
    }
    std::string_view chunk(buffer.data(), transferred);
    for (std::size_t zero = chunk.find('\0'); zero != std::string_view::npos; zero = chunk.find('\0')) {
      if (partial.empty()) {
        seen += counts(chunk.substr(0, zero)) ? 1 : 0;
      } else {
        partial.append(chunk.substr(0, zero));
        seen += counts(std::string_view(partial)) ? 1 : 0;
        partial.clear();
      }
      chunk.remove_prefix(zero + 1);
    }
    partial.append(chunk);
  }
  // What follows the last counted message is dropped with the rest: a counting client reads on
  // with CountMessages only.
  return true;
}

// True for the errors a client sees once the server has disconnected it.
bool IsDisconnected(DWORD error);

}  // namespace Sorvane::Testing
