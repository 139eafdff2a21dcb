#include "BenchClient.h"

#include <string_view>

namespace Bench {

std::unique_ptr<BenchClient> BenchClient::Connect(const std::wstring& name,
                                                  std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const HANDLE pipe = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (pipe != INVALID_HANDLE_VALUE) {
      return std::unique_ptr<BenchClient>(new BenchClient(pipe));
    }
    const DWORD error = GetLastError();
    if ((error != ERROR_PIPE_BUSY && error != ERROR_FILE_NOT_FOUND) ||
        std::chrono::steady_clock::now() >= deadline) {
      return nullptr;
    }
    Sleep(1);
  }
}

BenchClient::BenchClient(HANDLE pipe)
    : pipe_(pipe),
      readEvent_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      writeEvent_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

BenchClient::~BenchClient() {
  CloseHandle(pipe_);
  CloseHandle(readEvent_);
  CloseHandle(writeEvent_);
}

bool BenchClient::Send(const std::string& message) {
  const std::string bytes = message + '\0';
  std::size_t offset = 0;
  bool ok = true;
  while (ok && offset < bytes.size()) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = writeEvent_;
    ResetEvent(writeEvent_);
    DWORD written = 0;
    if (!WriteFile(pipe_, bytes.data() + offset, static_cast<DWORD>(bytes.size() - offset),
                   nullptr, &overlapped) &&
        GetLastError() != ERROR_IO_PENDING) {
      ok = false;
    } else {
      ok = GetOverlappedResult(pipe_, &overlapped, &written, TRUE) != FALSE;
    }
    offset += written;
  }
  return ok;
}

std::optional<std::string> BenchClient::Next(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (received_.empty()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return std::nullopt;
    }
    OVERLAPPED overlapped{};
    overlapped.hEvent = readEvent_;
    ResetEvent(readEvent_);
    if (!ReadFile(pipe_, buffer_.data(), static_cast<DWORD>(buffer_.size()), nullptr, &overlapped) &&
        GetLastError() != ERROR_IO_PENDING) {
      return std::nullopt;
    }
    if (WaitForSingleObject(readEvent_, static_cast<DWORD>(left.count())) != WAIT_OBJECT_0) {
      CancelIo(pipe_);
    }
    DWORD transferred = 0;
    const bool ok = GetOverlappedResult(pipe_, &overlapped, &transferred, TRUE) != FALSE;
    framer_.Feed(std::string_view(buffer_.data(), transferred),
                 [&](std::string message) { received_.push_back(std::move(message)); });
    if (!ok && received_.empty()) {
      return std::nullopt;
    }
  }
  std::string message = std::move(received_.front());
  received_.pop_front();
  return message;
}

}  // namespace Bench
