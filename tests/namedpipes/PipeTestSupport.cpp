#include "PipeTestSupport.h"

#include <atomic>
#include <string_view>

namespace PipeTests {

std::wstring UniquePipeName() {
  static std::atomic<int> counter{0};
  return L"\\\\.\\pipe\\sorvane-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
         std::to_wstring(++counter);
}

namespace {
std::atomic<HANDLE> g_lastReadStarted{nullptr};
}  // namespace

void NoteReadStarted(HANDLE pipe) noexcept { g_lastReadStarted = pipe; }

HANDLE LastReadStarted() noexcept { return g_lastReadStarted.load(); }

BOOL WINAPI ReadFileExNotingPipe(HANDLE pipe, LPVOID data, DWORD size, LPOVERLAPPED overlapped,
                                 LPOVERLAPPED_COMPLETION_ROUTINE routine) {
  NoteReadStarted(pipe);
  return ReadFileEx(pipe, data, size, overlapped, routine);
}

Server::Callbacks Host::Callbacks() {
  Server::Callbacks callbacks;
  callbacks.onClientConnected = [this](std::uint64_t client) {
    {
      std::lock_guard lock(mutex);
      connected.push_back(client);
      pipes.emplace_back(client, LastReadStarted());
    }
    Record("connected " + std::to_string(client));
    if (onConnected) {
      onConnected(client);
    }
  };
  callbacks.onMessage = [this](std::string message, std::uint64_t client) {
    {
      std::lock_guard lock(mutex);
      messages.emplace_back(client, message);
    }
    Record("message " + std::to_string(client) + " " + message);
    if (onMessage) {
      onMessage(message, client);
    }
  };
  callbacks.onClientDisconnected = [this](std::uint64_t client) {
    Record("disconnected " + std::to_string(client));
    if (onDisconnected) {
      onDisconnected(client);
    }
  };
  callbacks.onAllInstancesBusy = [this] { Record("busy"); };
  callbacks.onUnrecoverableError = [this] { Record("unrecoverable"); };
  return callbacks;
}

void Host::Record(std::string event) {
  {
    std::lock_guard lock(mutex);
    events.push_back(std::move(event));
  }
  changed.notify_all();
}

std::vector<std::string> Host::Events() const {
  std::lock_guard lock(mutex);
  return events;
}

std::vector<std::uint64_t> Host::Connected() const {
  std::lock_guard lock(mutex);
  return connected;
}

std::vector<std::string> Host::MessagesFrom(std::uint64_t client) const {
  std::lock_guard lock(mutex);
  std::vector<std::string> result;
  for (const auto& [from, text] : messages) {
    if (from == client) {
      result.push_back(text);
    }
  }
  return result;
}

HANDLE Host::PipeOf(std::uint64_t client) const {
  std::lock_guard lock(mutex);
  for (const auto& [id, pipe] : pipes) {
    if (id == client) return pipe;
  }
  return nullptr;
}

int Host::CountOf(const std::string& event) const {
  std::lock_guard lock(mutex);
  int count = 0;
  for (const std::string& e : events) {
    count += e == event ? 1 : 0;
  }
  return count;
}

bool Host::WaitFor(const std::function<bool(const std::vector<std::string>&)>& ready,
                   std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex);
  return changed.wait_for(lock, timeout, [&] { return ready(events); });
}

bool Host::WaitForCount(const std::string& event, int count, std::chrono::milliseconds timeout) const {
  return WaitFor(
      [&](const std::vector<std::string>& seen) {
        int matching = 0;
        for (const std::string& e : seen) {
          matching += e == event ? 1 : 0;
        }
        return matching >= count;
      },
      timeout);
}

bool Host::WaitForConnected(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex);
  return changed.wait_for(lock, timeout, [&] { return connected.size() >= count; });
}

DWORD Client::TryConnect(const std::wstring& name) {
  pipe.Reset(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OVERLAPPED, nullptr));
  return pipe ? 0 : GetLastError();
}

bool Client::Connect(const std::wstring& name, std::chrono::milliseconds timeout) {
  // The name does not exist until the server has made its first instance, and is busy while
  // every instance is taken: both may pass, any other error stays.
  DWORD error = ERROR_FILE_NOT_FOUND;
  WaitUntil(
      [&] {
        error = TryConnect(name);
        return error != ERROR_PIPE_BUSY && error != ERROR_FILE_NOT_FOUND;
      },
      timeout);
  return error == 0;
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
    const Sorvane::Win32::UniqueHandle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    OVERLAPPED overlapped{};
    overlapped.hEvent = done.Get();
    DWORD transferred = 0;
    const BOOL started = WriteFile(pipe.Get(), bytes.data() + offset,
                                   static_cast<DWORD>(bytes.size() - offset), nullptr, &overlapped);
    if (!Finish(pipe.Get(), overlapped, started, transferred)) {
      return false;
    }
    offset += transferred;
  }
  return true;
}

std::optional<std::string> Client::Read(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (received.empty()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !pipe) {
      return std::nullopt;
    }
    const Sorvane::Win32::UniqueHandle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    OVERLAPPED overlapped{};
    overlapped.hEvent = done.Get();
    const BOOL started = ReadFile(pipe.Get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                  nullptr, &overlapped);
    if (!started && GetLastError() != ERROR_IO_PENDING) {
      return std::nullopt;
    }
    if (WaitForSingleObject(done.Get(), static_cast<DWORD>(left.count())) != WAIT_OBJECT_0) {
      CancelIo(pipe.Get());
    }
    DWORD transferred = 0;
    const bool ok = GetOverlappedResult(pipe.Get(), &overlapped, &transferred, TRUE) != FALSE;
    const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
    if (ok || transferred > 0) {
      framer.Feed(std::string_view(buffer.data(), transferred),
                  [&](std::string message) { received.push_back(std::move(message)); });
    }
    if (!ok && received.empty() && error != ERROR_OPERATION_ABORTED) {
      return std::nullopt;
    }
  }
  std::string message = std::move(received.front());
  received.pop_front();
  return message;
}

void Client::Close() { pipe.Reset(); }

std::string Pointer(std::uint64_t value) {
  return fmt::format("{}", fmt::ptr(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(value))));
}

std::string Payload(std::size_t size, char seed) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    text[i] = static_cast<char>('A' + (seed + i) % 26);
  }
  return text;
}

void NamedPipeServerTest::SetUp() {
  namespace Pipes = Sorvane::Windows::IPC::NamedPipes::v0_1;
  Pipes::pipeLogger = logger;
  Pipes::PipeApi().readFileEx = &ReadFileExNotingPipe;
}

void NamedPipeServerTest::TearDown() {
  namespace Pipes = Sorvane::Windows::IPC::NamedPipes::v0_1;
  server.reset();
  Pipes::pipeLogger.reset();
  Pipes::PipeApi() = Pipes::Win32PipeApi{};
  Pipes::InjectedAllocationFaults() = Pipes::AllocationFaults{};
}

std::uint64_t NamedPipeServerTest::ConnectClient(Client& client) {
  const std::size_t before = host.Connected().size();
  EXPECT_TRUE(client.Connect(name));
  EXPECT_TRUE(host.WaitForConnected(before + 1));
  const auto connected = host.Connected();
  return connected.size() > before ? connected[before] : 0;
}

std::size_t NamedPipeServerTest::BytesReadFrom(std::uint64_t client) const {
  const std::string prefix = Pointer(client) + ": Read complete with code 0 and length ";
  std::size_t total = 0;
  for (const LoggedLine& line : logger->Lines()) {
    if (line.message.rfind(prefix, 0) == 0) {
      total += std::stoul(line.message.substr(prefix.size()));
    }
  }
  return total;
}

}  // namespace PipeTests
