// Bursts and fan-out through the installed service, each against a floor measured in the
// same run:
// - a burst: one client writes 10,000 "Get Current State" requests in one write and reads
//   the 10,000 answers, against the bare echo server, which reads a chunk and writes it all
//   back in one call; rounds alternate, so that drift in the machine's load hits both alike;
// - fan-out: 32 clients each write 200 requests in one write, and every answer reaches every
//   client, in deliveries (answers received) per second, against a floor that writes the
//   same bytes to the same number of clients, one blocking write of up to 64 KiB at a time.
//
// Installs the service from this program's folder with the install script, starts it, and
// stops and uninstalls it at the end: scripts/bench burst_bench

#include "EchoServer.h"
#include "InstalledServiceBench.h"
#include "OverlappedPipeClient.h"
#include "ServiceHarness.h"
#include "tools/servicecheck/ServicePipeCheck.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace E2e;
using namespace std::chrono_literals;
using Sorvane::Bench::BenchClient;
using Sorvane::Bench::Command;
using Sorvane::Bench::ConnectToService;
using Sorvane::Bench::IsType;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

constexpr int kBurst = 10000;
// A burst lasts a few hundredths of a second, so that one unlucky turn of the scheduler moves a
// round by half: the median of seven. More (--rounds N) keep the service busy long enough to
// profile.
constexpr int kRounds = 7;
constexpr int kFanOutClients = 32;
constexpr int kFanOutRequests = 200;

std::string Repeated(const std::string& message, int count) {
  std::string bytes;
  bytes.reserve((message.size() + 1) * count);
  for (int i = 0; i < count; ++i) {
    bytes.append(message);
    bytes.push_back('\0');
  }
  return bytes;
}

// Messages per second for `count` requests written in one write until all are answered (the
// echo server answers each with itself); negative on a lost answer.
double BurstRate(BenchClient& client, const std::string& request, int answerType, int count) {
  const std::string burst = Repeated(request, count);
  const auto start = Clock::now();
  std::atomic<bool> written{true};
  std::thread writer([&] { written = client.Write(burst.data(), burst.size()); });
  int answers = 0;
  while (answers < count) {
    auto message = client.Next(60s);
    if (!message) break;
    if (answerType < 0 ? *message == request : IsType(*message, answerType)) ++answers;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  writer.join();
  return answers == count && written ? count / seconds : -1;
}

// Threads made before the clock starts and let go together. Making a thread under Wine takes
// a tenth of a millisecond or more, so that 32 of them made inside the timed part would add a
// few milliseconds to a fan-out of a few tens.
class StartLine {
 public:
  // Waited on, not spun on: 64 threads spinning would take the processors from the others.
  StartLine() : event(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  bool IsValid() const { return event.IsValid(); }
  void Wait() const { WaitForSingleObject(event.Get(), INFINITE); }
  // The moment the threads were let go.
  Clock::time_point Release() {
    const auto now = Clock::now();
    SetEvent(event.Get());
    return now;
  }

 private:
  Sorvane::Win32::UniqueHandle event;
};

// Every client reads, from the moment `line` lets go, until it has `expected` messages of
// `answerType`; seconds from then until the last has them all, negative if one fell short.
// The service's clients and the floor's look at each message alike, so that the readers' own
// work weighs the same on both.
double ReadAll(std::vector<std::unique_ptr<BenchClient>>& clients, int answerType, std::size_t expected,
               StartLine& line) {
  std::atomic<int> short_{0};
  std::vector<std::thread> readers;
  const Sorvane::Bench::IsOfType counts(answerType);
  for (auto& client : clients) {
    readers.emplace_back([&, pipe = client.get()] {
      line.Wait();
      if (!pipe->CountMessages(expected, counts, 300s)) ++short_;
    });
  }
  const auto start = line.Release();
  for (auto& reader : readers) reader.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return short_ == 0 ? seconds : -1;
}

// Deliveries per second through the service: every client writes its requests in one write;
// every answer goes to every client.
double ServiceFanOut(std::string& answer) {
  std::vector<std::unique_ptr<BenchClient>> clients;
  for (int i = 0; i < kFanOutClients; ++i) {
    clients.push_back(ConnectToService());
    if (!clients.back()) return -1;
  }
  // Every client registered before the first request: each has the acknowledgement of its
  // own "Stop Scan" (which changes nothing while no scan runs); the others' acknowledgements
  // are skipped like any message that is not an answer.
  for (auto& client : clients) {
    if (!client->Send(Command(2))) return -1;
    for (;;) {
      auto message = client->Next(30s);
      if (!message) return -1;
      if (IsType(*message, 4)) break;
    }
  }
  // One answer, to write the floor's bytes with; every client reads it.
  if (!clients[0]->Send(Command(12))) return -1;
  for (auto& listener : clients) {
    for (;;) {
      auto message = listener->Next(30s);
      if (!message) return -1;
      if (IsType(*message, 12)) {
        answer = *message;
        break;
      }
    }
  }
  const std::string requests = Repeated(Command(12), kFanOutRequests);
  StartLine line;
  if (!line.IsValid()) return -1;
  std::vector<std::thread> writers;
  std::atomic<bool> written{true};
  for (auto& client : clients) {
    writers.emplace_back([&, pipe = client.get()] {
      line.Wait();
      if (!pipe->Write(requests.data(), requests.size())) written = false;
    });
  }
  const double seconds = ReadAll(clients, 12, static_cast<std::size_t>(kFanOutClients) * kFanOutRequests, line);
  for (auto& writer : writers) writer.join();
  const double deliveries = static_cast<double>(kFanOutClients) * kFanOutClients * kFanOutRequests;
  return seconds > 0 && written ? deliveries / seconds : -1;
}

// The floor: a server thread per client that writes it the bytes the service writes it (every
// client's answers), in blocking writes of up to 64 KiB, as fast as the pipe takes them.
double FloorFanOut(const std::string& answer) {
  const std::wstring name = L"\\\\.\\pipe\\sorvane-bench-fanout-" + std::to_wstring(GetCurrentProcessId());
  const std::string bytes = Repeated(answer, kFanOutClients * kFanOutRequests);
  std::vector<Sorvane::Win32::UniqueFileHandle> instances;
  for (int i = 0; i < kFanOutClients; ++i) {
    instances.emplace_back(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                                            PIPE_UNLIMITED_INSTANCES, 65536, 65536, 0, nullptr));
    if (!instances.back()) return -1;
  }
  StartLine line;
  if (!line.IsValid()) return -1;
  std::vector<std::thread> servers;
  for (auto& instance : instances) {
    servers.emplace_back([&, pipe = instance.Get()] {
      if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return;
      line.Wait();
      for (std::size_t offset = 0; offset < bytes.size();) {
        DWORD written = 0;
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(65536, bytes.size() - offset));
        if (!WriteFile(pipe, bytes.data() + offset, piece, &written, nullptr)) return;
        offset += written;
      }
      FlushFileBuffers(pipe);
    });
  }
  std::vector<std::unique_ptr<BenchClient>> clients;
  for (int i = 0; i < kFanOutClients; ++i) {
    clients.push_back(BenchClient::Connect(name));
    if (!clients.back()) break;
  }
  double seconds = -1;
  if (clients.size() == static_cast<std::size_t>(kFanOutClients)) {
    seconds = ReadAll(clients, 12, static_cast<std::size_t>(kFanOutClients) * kFanOutRequests, line);
  }
  line.Release();
  clients.clear();
  for (auto& server : servers) server.join();
  const double deliveries = static_cast<double>(kFanOutClients) * kFanOutClients * kFanOutRequests;
  return seconds > 0 ? deliveries / seconds : -1;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

int Fail(const char* what) {
  std::fprintf(stderr, "burst_bench: %s\n", what);
  RunScript(L"uninstall-service.cmd");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // --rounds N keeps the service busy long enough to profile; --only burst or --only fan-out
  // leaves the other at one round, so that a profile of many rounds is the one's.
  int rounds = kRounds;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (option == "--only" && i + 1 < argc && (std::string(argv[i + 1]) == "burst" || std::string(argv[i + 1]) == "fan-out")) {
      only = argv[++i];
    } else {
      std::fprintf(stderr, "usage: burst_bench [--rounds N] [--only burst|fan-out]\n");
      return 2;
    }
  }
  if (const std::string failure = Sorvane::Bench::InstallAndStartService(); !failure.empty()) {
    return Fail(failure.c_str());
  }

  auto client = ConnectToService();
  if (!client) return Fail("cannot connect to the service, or another process serves its pipe");
  const std::wstring echoName = L"\\\\.\\pipe\\sorvane-bench-burst-echo-" + std::to_wstring(GetCurrentProcessId());
  auto echo = Bench::EchoServer::Start(echoName);
  if (!echo) return Fail("cannot start the echo server");
  auto echoClient = BenchClient::Connect(echoName);
  if (!echoClient) return Fail("cannot connect to the echo server");

  const std::string request = Command(12);
  std::vector<double> service, bare;
  const int burstRounds = only == "fan-out" ? 1 : rounds;
  for (int round = 0; round < burstRounds; ++round) {
    const double ours = BurstRate(*client, request, 12, kBurst);
    const double floor = BurstRate(*echoClient, request, -1, kBurst);
    if (ours < 0 || floor < 0) return Fail("an answer to a burst was lost");
    service.push_back(ours);
    bare.push_back(floor);
  }
  std::printf("%d \"Get Current State\" in one write: service %8.0f msg/s   coalescing echo %8.0f msg/s   ratio (median of %d) %.3f  (goal >= 0.5)\n",
              kBurst, Median(service), Median(bare), burstRounds, Median(service) / Median(bare));
  echoClient.reset();
  echo.reset();
  client.reset();

  std::vector<double> fanOut, floor;
  const int fanOutRounds = only == "burst" ? 1 : rounds;
  for (int round = 0; round < fanOutRounds; ++round) {
    std::string answer;
    const double ours = ServiceFanOut(answer);
    if (ours < 0) return Fail("a client missed an answer in the fan-out");
    const double raw = FloorFanOut(answer);
    if (raw < 0) return Fail("the fan-out floor failed");
    fanOut.push_back(ours);
    floor.push_back(raw);
  }
  std::printf("%d clients x %d requests, every answer to every client: service %9.0f deliveries/s   raw writes %9.0f deliveries/s   ratio (median of %d) %.3f  (goal >= 0.9)\n",
              kFanOutClients, kFanOutRequests, Median(fanOut), Median(floor), fanOutRounds, Median(fanOut) / Median(floor));

  RunScript(L"uninstall-service.cmd");
  return 0;
}
