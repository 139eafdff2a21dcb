#include "PipeTestSupport.h"

#include <atomic>
#include <string_view>

namespace PipeTests {

std::wstring UniquePipeName() {
  static std::atomic<int> counter{0};
  return L"\\\\.\\pipe\\sorvane-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
         std::to_wstring(++counter);
}

bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    Sleep(2);
  }
  return true;
}

bool RecordingLogger::IsEnabled(std::string_view, Tessik::v0_2::LogLevel) { return true; }

void RecordingLogger::Log(std::string_view category, Tessik::v0_2::LogLevel level,
                          const Tessik::v0_2::SourceLocation&, std::string message) {
  std::lock_guard lock(mutex_);
  if (category != "Sorvane.Windows.IPC.NamedPipes") {
    otherCategory_ = true;
  }
  lines_.push_back({level, std::move(message)});
}

std::vector<LogLine> RecordingLogger::Lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

int RecordingLogger::Find(const std::string& message, std::size_t from) const {
  std::lock_guard lock(mutex_);
  for (std::size_t i = from; i < lines_.size(); ++i) {
    if (lines_[i].message == message) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

int RecordingLogger::Count(const std::string& message) const {
  std::lock_guard lock(mutex_);
  int count = 0;
  for (const LogLine& line : lines_) {
    count += line.message == message ? 1 : 0;
  }
  return count;
}

bool RecordingLogger::SawOtherCategory() const {
  std::lock_guard lock(mutex_);
  return otherCategory_;
}

Server::Callbacks Host::Callbacks() {
  Server::Callbacks callbacks;
  callbacks.onClientConnected = [this](std::uint64_t client) {
    {
      std::lock_guard lock(mutex_);
      connected_.push_back(client);
    }
    Record("connected " + std::to_string(client));
    if (onConnected) {
      onConnected(client);
    }
  };
  callbacks.onMessage = [this](std::string message, std::uint64_t client) {
    {
      std::lock_guard lock(mutex_);
      messages_.emplace_back(client, message);
    }
    Record("message " + std::to_string(client) + " " + message);
    if (onMessage) {
      onMessage(message, client);
    }
  };
  callbacks.onClientDisconnected = [this](std::uint64_t client) {
    Record("disconnected " + std::to_string(client));
  };
  callbacks.onAllInstancesBusy = [this] { Record("busy"); };
  callbacks.onUnrecoverableError = [this] { Record("unrecoverable"); };
  return callbacks;
}

void Host::Record(std::string event) {
  {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  changed_.notify_all();
}

std::vector<std::string> Host::Events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<std::uint64_t> Host::Connected() const {
  std::lock_guard lock(mutex_);
  return connected_;
}

std::vector<std::string> Host::MessagesFrom(std::uint64_t client) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> result;
  for (const auto& [from, text] : messages_) {
    if (from == client) {
      result.push_back(text);
    }
  }
  return result;
}

int Host::CountOf(const std::string& event) const {
  std::lock_guard lock(mutex_);
  int count = 0;
  for (const std::string& e : events_) {
    count += e == event ? 1 : 0;
  }
  return count;
}

bool Host::WaitFor(const std::function<bool(const std::vector<std::string>&)>& ready,
                   std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return ready(events_); });
}

bool Host::WaitForCount(const std::string& event, int count, std::chrono::milliseconds timeout) const {
  return WaitFor(
      [&](const std::vector<std::string>& events) {
        int seen = 0;
        for (const std::string& e : events) {
          seen += e == event ? 1 : 0;
        }
        return seen >= count;
      },
      timeout);
}

bool Host::WaitForConnected(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return connected_.size() >= count; });
}

Client::~Client() { Close(); }

DWORD Client::TryConnect(const std::wstring& name) {
  pipe_ = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                      FILE_FLAG_OVERLAPPED, nullptr);
  return pipe_ == INVALID_HANDLE_VALUE ? GetLastError() : 0;
}

bool Client::Connect(const std::wstring& name, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const DWORD error = TryConnect(name);
    if (error == 0) {
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline ||
        (error != ERROR_PIPE_BUSY && error != ERROR_FILE_NOT_FOUND)) {
      return false;
    }
    Sleep(5);
  }
}

namespace {

// Runs one overlapped operation to its end; false if it failed.
bool Finish(HANDLE pipe, OVERLAPPED& overlapped, BOOL started, DWORD& transferred) {
  if (!started && GetLastError() != ERROR_IO_PENDING) {
    return false;
  }
  return GetOverlappedResult(pipe, &overlapped, &transferred, TRUE) != FALSE;
}

}  // namespace

bool Client::Write(const std::string& bytes) {
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD written = 0;
    const BOOL started = WriteFile(pipe_, bytes.data() + offset,
                                   static_cast<DWORD>(bytes.size() - offset), nullptr, &overlapped);
    const bool ok = Finish(pipe_, overlapped, started, written);
    CloseHandle(overlapped.hEvent);
    if (!ok) {
      return false;
    }
    offset += written;
  }
  return true;
}

std::optional<std::string> Client::Read(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (received_.empty()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || pipe_ == INVALID_HANDLE_VALUE) {
      return std::nullopt;
    }
    OVERLAPPED overlapped{};
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const BOOL started = ReadFile(pipe_, buffer_.data(), static_cast<DWORD>(buffer_.size()),
                                  nullptr, &overlapped);
    if (!started && GetLastError() != ERROR_IO_PENDING) {
      CloseHandle(overlapped.hEvent);
      return std::nullopt;
    }
    if (WaitForSingleObject(overlapped.hEvent, static_cast<DWORD>(left.count())) != WAIT_OBJECT_0) {
      CancelIo(pipe_);
    }
    DWORD transferred = 0;
    const bool ok = GetOverlappedResult(pipe_, &overlapped, &transferred, TRUE) != FALSE;
    const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
    CloseHandle(overlapped.hEvent);
    if (ok || transferred > 0) {
      framer_.Feed(std::string_view(buffer_.data(), transferred),
                   [&](std::string message) { received_.push_back(std::move(message)); });
    }
    if (!ok && received_.empty() && error != ERROR_OPERATION_ABORTED) {
      return std::nullopt;
    }
  }
  std::string message = std::move(received_.front());
  received_.pop_front();
  return message;
}

void Client::Close() {
  if (pipe_ != INVALID_HANDLE_VALUE) {
    CloseHandle(pipe_);
    pipe_ = INVALID_HANDLE_VALUE;
  }
}

}  // namespace PipeTests
