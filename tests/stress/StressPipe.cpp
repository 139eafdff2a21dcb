/*
 * Drives one overlapped named-pipe handle and turns its waits into time limits. Connect opens the
 * handle and gives the object sole ownership of it. Write sends in pieces, while Next and Drain
 * both pull bytes through ReadOnce, which leaves them in buffer_ and records failures in
 * lastReadError_. Next passes those bytes through framer_ into received_ and hands messages out in
 * arrival order.
 */
#include "StressPipe.h"

#include <algorithm>
#include <string_view>

namespace Stress {

bool IsDisconnected(DWORD error) {
  return error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA || error == ERROR_PIPE_NOT_CONNECTED;
}

std::unique_ptr<StressPipe> StressPipe::Connect(DWORD access, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const HANDLE pipe = CreateFileW(kPipeName, access, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (pipe != INVALID_HANDLE_VALUE) {
      // The constructor is private, so std::make_unique could not call it.
      return std::unique_ptr<StressPipe>(new StressPipe(pipe));
    }
    const DWORD error = GetLastError();
    if ((error != ERROR_PIPE_BUSY && error != ERROR_FILE_NOT_FOUND) || std::chrono::steady_clock::now() >= deadline) {
      return nullptr;
    }
    if (error == ERROR_PIPE_BUSY) {
      WaitNamedPipeW(kPipeName, 50);
    } else {
      // WaitNamedPipeW returns at once when no pipe of that name exists, so without this sleep the
      // loop would spin.
      Sleep(5);
    }
  }
}

// Reads and writes have separate events, so one thread can send while another receives.
StressPipe::StressPipe(HANDLE pipe)
    : pipe_(pipe),
      readEvent_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      writeEvent_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

StressPipe::~StressPipe() {
  CloseHandle(pipe_);
  CloseHandle(readEvent_);
  CloseHandle(writeEvent_);
}

DWORD StressPipe::Write(const char* data, std::size_t size, std::chrono::milliseconds timeout) {
  constexpr std::size_t kPiece = 1024 * 1024;
  std::size_t offset = 0;
  while (offset < size) {
    // Each piece gets the full timeout: 2.5 MiB goes as 1, 1 and 0.5 MiB, so at 30 s each the call
    // may take about 90 s.
    const DWORD count = static_cast<DWORD>(std::min(kPiece, size - offset));
    OVERLAPPED overlapped{};
    overlapped.hEvent = writeEvent_;
    ResetEvent(writeEvent_);
    DWORD written = 0;
    if (!WriteFile(pipe_, data + offset, count, nullptr, &overlapped) && GetLastError() != ERROR_IO_PENDING) {
      return GetLastError();
    }
    if (WaitForSingleObject(writeEvent_, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) {
      CancelIoEx(pipe_, &overlapped);
      // Waits for the cancelled write to end, because the system still uses overlapped, which
      // lives on this stack frame, and the caller's data until then.
      GetOverlappedResult(pipe_, &overlapped, &written, TRUE);
      return WAIT_TIMEOUT;
    }
    if (!GetOverlappedResult(pipe_, &overlapped, &written, FALSE)) {
      return GetLastError();
    }
    offset += written;
  }
  return 0;
}

bool StressPipe::ReadOnce(std::chrono::milliseconds timeout, DWORD& transferred) {
  transferred = 0;
  OVERLAPPED overlapped{};
  overlapped.hEvent = readEvent_;
  ResetEvent(readEvent_);
  if (!ReadFile(pipe_, buffer_.data(), static_cast<DWORD>(buffer_.size()), nullptr, &overlapped) &&
      GetLastError() != ERROR_IO_PENDING) {
    lastReadError_ = GetLastError();
    return false;
  }
  // A negative count cast to DWORD would become a huge wait, and -1 would be INFINITE.
  if (WaitForSingleObject(readEvent_, static_cast<DWORD>(std::max<long long>(timeout.count(), 0))) != WAIT_OBJECT_0) {
    CancelIoEx(pipe_, &overlapped);
    // It may have completed after all; keep what it brought.
    if (GetOverlappedResult(pipe_, &overlapped, &transferred, TRUE) && transferred > 0) {
      return true;
    }
    lastReadError_ = WAIT_TIMEOUT;
    return false;
  }
  if (!GetOverlappedResult(pipe_, &overlapped, &transferred, FALSE)) {
    lastReadError_ = GetLastError();
    return false;
  }
  return true;
}

std::optional<std::string> StressPipe::Next(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Messages already queued are returned even with a zero timeout. One read may complete none or
  // several, hence the loop.
  while (received_.empty()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      lastReadError_ = WAIT_TIMEOUT;
      return std::nullopt;
    }
    DWORD transferred = 0;
    if (!ReadOnce(left, transferred)) {
      return std::nullopt;
    }
    framer_.Feed(std::string_view(buffer_.data(), transferred),
                 [&](std::string message) { received_.push_back(std::move(message)); });
  }
  std::string message = std::move(received_.front());
  received_.pop_front();
  return message;
}

// The quiet time starts anew with each read. These bytes bypass framer_, so a later Next may begin
// in mid-message.
std::size_t StressPipe::Drain(std::chrono::milliseconds quiet) {
  std::size_t total = 0;
  DWORD transferred = 0;
  while (ReadOnce(quiet, transferred)) {
    total += transferred;
  }
  return total;
}

}  // namespace Stress
