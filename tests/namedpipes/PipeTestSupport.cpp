#include "PipeTestSupport.h"

#include <psapi.h>

#include <algorithm>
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
  callbacks.onMessage = [this](std::string_view lent, std::uint64_t client) {
    const std::string message(lent);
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

namespace {
// Private bytes; Wine reports the process's memory in the page-file figure instead.
std::size_t PrivateBytes() {
  PROCESS_MEMORY_COUNTERS_EX counters{};
  counters.cb = sizeof(counters);
  GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof(counters));
  return std::max<std::size_t>(counters.PrivateUsage, counters.PagefileUsage);
}
}  // namespace

MemoryHighWater::MemoryHighWater() : base(PrivateBytes()) {
  sampler = std::thread([this] {
    while (!done) {
      const std::size_t now = PrivateBytes();
      if (now > base) highest = std::max(highest.load(), now - base);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
}

std::size_t MemoryHighWater::Finish() {
  done = true;
  if (sampler.joinable()) sampler.join();
  return highest;
}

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
  StopServer();
  // Every read and write record ends with its last completion, which a destroyed server has
  // run: one left over is a leak, or a completion still to come into freed memory.
  EXPECT_EQ(Pipes::LiveOperationCount(), 0u) << "read or write records outlived their server";
  Pipes::pipeLogger.reset();
  Pipes::PipeApi() = Pipes::Win32PipeApi{};
  Pipes::InjectedAllocationFaults() = Pipes::AllocationFaults{};
}

std::uint64_t NamedPipeServerTest::ConnectClient(Client& client) {
  const std::size_t before = host.Connected().size();
  EXPECT_TRUE(client.Open(name));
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
