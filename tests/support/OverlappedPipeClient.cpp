#include "OverlappedPipeClient.h"

#include "Waiting.h"

#include <algorithm>
#include <string_view>

namespace Sorvane::Testing {

bool IsDisconnected(DWORD error) {
  return error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA || error == ERROR_PIPE_NOT_CONNECTED;
}

std::unique_ptr<OverlappedPipeClient> OverlappedPipeClient::Connect(const std::wstring& pipeName, DWORD access,
                                                                    std::chrono::milliseconds timeout) {
  auto client = std::make_unique<OverlappedPipeClient>();
  if (!client->Open(pipeName, timeout, access)) return nullptr;
  return client;
}

OverlappedPipeClient::OverlappedPipeClient()
    : readEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)), writeEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

DWORD OverlappedPipeClient::TryOpen(const std::wstring& pipeName, DWORD access) {
  // What was read from an earlier connection is no part of this one.
  framer = Windows::IPC::NamedPipes::v0_1::MessageFramer();
  received.clear();
  pipe.Reset(CreateFileW(pipeName.c_str(), access, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
  return pipe ? 0 : GetLastError();
}

bool OverlappedPipeClient::Open(const std::wstring& pipeName, std::chrono::milliseconds timeout, DWORD access) {
  DWORD error = ERROR_FILE_NOT_FOUND;
  WaitUntil(
      [&] {
        error = TryOpen(pipeName, access);
        // A server between two instances is busy, one not started yet is not found; any
        // other error will not go away by asking again.
        if (error == ERROR_PIPE_BUSY) WaitNamedPipeW(pipeName.c_str(), 50);
        return error != ERROR_PIPE_BUSY && error != ERROR_FILE_NOT_FOUND;
      },
      timeout);
  return error == 0;
}

void OverlappedPipeClient::Close() { pipe.Reset(); }

namespace {

enum class Outcome { Done, TimedOut, Failed };

// Starts one overlapped read or write with `start` and waits for it. An operation that
// completed at once needs no wait: one system call less per message, which is most of them.
// On timeout the operation is cancelled and its end awaited, since its buffer must not be left
// to it; `transferred` then holds what it moved before the cancellation took.
template <typename Start>
Outcome Transfer(HANDLE pipe, HANDLE event, std::chrono::milliseconds timeout, DWORD& transferred, DWORD& error,
                 Start&& start) {
  transferred = 0;
  OVERLAPPED overlapped{};
  overlapped.hEvent = event;
  ResetEvent(event);
  if (!start(overlapped) && GetLastError() != ERROR_IO_PENDING) {
    error = GetLastError();
    return Outcome::Failed;
  }
  if (!HasOverlappedIoCompleted(&overlapped) &&
      WaitForSingleObject(event, static_cast<DWORD>(std::max<long long>(timeout.count(), 0))) != WAIT_OBJECT_0) {
    CancelIoEx(pipe, &overlapped);
    GetOverlappedResult(pipe, &overlapped, &transferred, TRUE);
    error = WAIT_TIMEOUT;
    return Outcome::TimedOut;
  }
  if (!GetOverlappedResult(pipe, &overlapped, &transferred, FALSE)) {
    error = GetLastError();
    return Outcome::Failed;
  }
  return Outcome::Done;
}

}  // namespace

bool OverlappedPipeClient::Write(const char* data, std::size_t size, std::chrono::milliseconds timeout) {
  // Pieces keep each wait bounded: a server that stops reading is found out per piece.
  constexpr std::size_t kPiece = 1024 * 1024;
  std::size_t offset = 0;
  while (offset < size) {
    const DWORD count = static_cast<DWORD>(std::min(kPiece, size - offset));
    DWORD written = 0;
    const Outcome outcome = Transfer(pipe.Get(), writeEvent.Get(), timeout, written, lastWriteError,
                                     [&](OVERLAPPED& overlapped) {
                                       return WriteFile(pipe.Get(), data + offset, count, nullptr, &overlapped);
                                     });
    if (outcome != Outcome::Done) {
      return false;
    }
    offset += written;
  }
  return true;
}

bool OverlappedPipeClient::ReadOnce(std::chrono::milliseconds timeout, DWORD& transferred) {
  DWORD error = 0;
  const Outcome outcome = Transfer(pipe.Get(), readEvent.Get(), timeout, transferred, error,
                                   [&](OVERLAPPED& overlapped) {
                                     return ReadFile(pipe.Get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                                     nullptr, &overlapped);
                                   });
  // A read that completed while it was being cancelled still brought its bytes: keep them.
  if (outcome == Outcome::Done || (outcome == Outcome::TimedOut && transferred > 0)) {
    return true;
  }
  lastReadError = error;
  return false;
}

std::optional<std::string> OverlappedPipeClient::Next(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (received.empty()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      lastReadError = WAIT_TIMEOUT;
      return std::nullopt;
    }
    DWORD transferred = 0;
    if (!ReadOnce(left, transferred)) {
      return std::nullopt;
    }
    framer.Feed(std::string_view(buffer.data(), transferred),
                [&](std::string message) { received.push_back(std::move(message)); });
  }
  std::string message = std::move(received.front());
  received.pop_front();
  return message;
}

std::size_t OverlappedPipeClient::Drain(std::chrono::milliseconds quiet) {
  std::size_t total = 0;
  DWORD transferred = 0;
  while (ReadOnce(quiet, transferred)) {
    total += transferred;
  }
  return total;
}

}  // namespace Sorvane::Testing
