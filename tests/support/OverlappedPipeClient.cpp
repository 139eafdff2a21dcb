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
  Win32::UniqueFileHandle connected;
  bool worthRetrying = true;
  WaitUntil(
      [&] {
        connected.Reset(
            CreateFileW(pipeName.c_str(), access, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
        if (connected) return true;
        const DWORD error = GetLastError();
        // A server between two instances is busy, one not started yet is not found; any
        // other error will not go away by asking again.
        worthRetrying = error == ERROR_PIPE_BUSY || error == ERROR_FILE_NOT_FOUND;
        if (error == ERROR_PIPE_BUSY) WaitNamedPipeW(pipeName.c_str(), 50);
        return !worthRetrying;
      },
      timeout);
  if (!connected) return nullptr;
  return std::unique_ptr<OverlappedPipeClient>(new OverlappedPipeClient(std::move(connected)));
}

OverlappedPipeClient::OverlappedPipeClient(Win32::UniqueFileHandle connected)
    : pipe(std::move(connected)),
      readEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      writeEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

bool OverlappedPipeClient::Write(const char* data, std::size_t size, std::chrono::milliseconds timeout) {
  // Pieces keep each wait bounded: a server that stops reading is found out per piece.
  constexpr std::size_t kPiece = 1024 * 1024;
  std::size_t offset = 0;
  while (offset < size) {
    const DWORD count = static_cast<DWORD>(std::min(kPiece, size - offset));
    OVERLAPPED overlapped{};
    overlapped.hEvent = writeEvent.Get();
    ResetEvent(writeEvent.Get());
    DWORD written = 0;
    if (!WriteFile(pipe.Get(), data + offset, count, nullptr, &overlapped) && GetLastError() != ERROR_IO_PENDING) {
      lastWriteError = GetLastError();
      return false;
    }
    // A write that the pipe's buffer took at once needs no wait: one system call less per
    // message, which is most of them.
    if (!HasOverlappedIoCompleted(&overlapped) &&
        WaitForSingleObject(writeEvent.Get(), static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) {
      CancelIoEx(pipe.Get(), &overlapped);
      // The buffer must not be left to a write still in flight.
      GetOverlappedResult(pipe.Get(), &overlapped, &written, TRUE);
      lastWriteError = WAIT_TIMEOUT;
      return false;
    }
    if (!GetOverlappedResult(pipe.Get(), &overlapped, &written, FALSE)) {
      lastWriteError = GetLastError();
      return false;
    }
    offset += written;
  }
  return true;
}

bool OverlappedPipeClient::ReadOnce(std::chrono::milliseconds timeout, DWORD& transferred) {
  transferred = 0;
  OVERLAPPED overlapped{};
  overlapped.hEvent = readEvent.Get();
  ResetEvent(readEvent.Get());
  if (!ReadFile(pipe.Get(), buffer.data(), static_cast<DWORD>(buffer.size()), nullptr, &overlapped) &&
      GetLastError() != ERROR_IO_PENDING) {
    lastReadError = GetLastError();
    return false;
  }
  // Likewise a read of bytes that were waiting already.
  if (!HasOverlappedIoCompleted(&overlapped) &&
      WaitForSingleObject(readEvent.Get(), static_cast<DWORD>(std::max<long long>(timeout.count(), 0))) !=
          WAIT_OBJECT_0) {
    CancelIoEx(pipe.Get(), &overlapped);
    // It may have completed after all; keep what it brought.
    if (GetOverlappedResult(pipe.Get(), &overlapped, &transferred, TRUE) && transferred > 0) {
      return true;
    }
    lastReadError = WAIT_TIMEOUT;
    return false;
  }
  if (!GetOverlappedResult(pipe.Get(), &overlapped, &transferred, FALSE)) {
    lastReadError = GetLastError();
    return false;
  }
  return true;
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
