// The pipe server measured from real clients against floors measured in the same run:
// an echo server built like ours (one thread, completion routines, no queue, everything one
// read brought written back in one call) for round trips, pipelined throughput and a large
// message, and plain synchronous writes to 64 instances for the fan-out of one broadcast. Run under Wine: <tree>/wine-run <tree>/bin/pipe_server_bench.exe

#include "CallCountMarker.h"
#include "CompletionEcho.h"
#include "EchoServer.h"
#include "NamedPipeServer.h"
#include "OverlappedPipeClient.h"
#include "Waiting.h"
#include "platform/win32/UniqueHandle.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using BenchClient = Sorvane::Testing::OverlappedPipeClient;
using Sorvane::Windows::IPC::NamedPipes::v0_1::Server;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::wstring PipeName(const std::wstring& what) {
  return L"\\\\.\\pipe\\sorvane-bench-" + what + L"-" + std::to_wstring(GetCurrentProcessId());
}

double Micros(Clock::duration duration) { return std::chrono::duration<double, std::micro>(duration).count(); }

double Median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

// The server as the service uses it for this purpose: every message goes back out.
struct EchoingServer {
  explicit EchoingServer(const std::wstring& name) {
    Server::Callbacks callbacks;
    callbacks.onMessage = [this](std::string_view message, std::uint64_t) { server->Broadcast(std::string(message)); };
    server = Server::Create(name, std::move(callbacks), {});
  }
  std::unique_ptr<Server> server;
};

// The library's server and the echo, each with a client connected: the two sides of every
// comparison here.
struct Contenders {
  explicit Contenders(const std::wstring& what)
      : ours(PipeName(what)),
        echo(Bench::CompletionEcho::Start(PipeName(what + L"-echo"))),
        ourClient(BenchClient::Connect(PipeName(what))),
        echoClient(BenchClient::Connect(PipeName(what + L"-echo"))) {}
  bool Ready() const { return ours.server && echo && ourClient && echoClient; }

  EchoingServer ours;
  std::unique_ptr<Bench::CompletionEcho> echo;
  std::unique_ptr<BenchClient> ourClient;
  std::unique_ptr<BenchClient> echoClient;
};

// Median microseconds of one message out and its echo back; negative on a lost or wrong echo.
double RoundTripUs(BenchClient& client, const std::string& message, int iterations) {
  std::vector<double> samples;
  for (int i = 0; i < iterations + iterations / 10; ++i) {
    const auto start = Clock::now();
    // A message larger than the pipe buffers is written from a second thread: the echo
    // server echoes as it reads, so a client that only wrote would block it and itself.
    std::atomic<bool> sent{true};
    std::thread writer;
    if (message.size() > 32 * 1024) {
      writer = std::thread([&] { sent = client.Send(message); });
    } else {
      sent = client.Send(message);
    }
    const auto echo = client.Next();
    if (writer.joinable()) writer.join();
    if (!sent || !echo || *echo != message) return -1;
    if (i >= iterations / 10) samples.push_back(Micros(Clock::now() - start));
  }
  return Median(samples);
}

// Seconds until `count` messages written back to back (or all in one write, a burst) are all
// echoed, in order.
double PipelinedSeconds(BenchClient& client, int count, bool inOneWrite = false) {
  std::vector<std::string> messages;
  std::string burst;
  for (int i = 0; i < count; ++i) {
    messages.push_back("{\"details\":{\"command\":7,\"sequence\":" + std::to_string(i) + "},\"messageType\":1}");
    burst.append(messages.back());
    burst.push_back('\0');
  }
  const auto start = Clock::now();
  std::atomic<bool> writeFailed{false};
  std::thread writer([&] {
    if (inOneWrite) {
      writeFailed = !client.Write(burst);
      return;
    }
    for (const std::string& message : messages) {
      if (!client.Send(message)) {
        writeFailed = true;
        return;
      }
    }
  });
  bool inOrder = true;
  for (int i = 0; i < count && inOrder; ++i) {
    const auto echo = client.Next();
    inOrder = echo && *echo == messages[i];
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  writer.join();
  return inOrder && !writeFailed ? seconds : -1;
}

struct Pair {
  double server;
  double floor;
};

bool Report(const char* what, const char* unit, Pair values, double goal, bool lowerIsBetter) {
  if (values.server < 0 || values.floor < 0) {
    std::printf("  %-34s FAILED (lost, wrong or out-of-order messages)\n", what);
    return false;
  }
  const double ratio = values.server / values.floor;
  std::printf("  %-34s server %10.1f %-6s floor %10.1f %-6s ratio %.2f", what, values.server, unit,
              values.floor, unit, ratio);
  if (goal > 0) std::printf("  (goal %s %.2f)", lowerIsBetter ? "<=" : ">=", goal);
  std::printf("\n");
  return true;
}

Pair RoundTrips(const std::string& message, int iterations) {
  Contenders contenders(L"rt");
  if (!contenders.Ready()) return {-1, -1};
  // Alternate the two so that drift in the machine's load hits both alike.
  std::vector<double> ours, floor;
  for (int round = 0; round < 3; ++round) {
    ours.push_back(RoundTripUs(*contenders.ourClient, message, iterations));
    floor.push_back(RoundTripUs(*contenders.echoClient, message, iterations));
  }
  return {Median(ours), Median(floor)};
}

Pair Pipelined(int count) {
  Contenders contenders(L"pl");
  if (!contenders.Ready()) return {-1, -1};
  std::vector<double> ours, floor;
  for (int round = 0; round < 2; ++round) {
    const double a = PipelinedSeconds(*contenders.ourClient, count);
    const double b = PipelinedSeconds(*contenders.echoClient, count);
    if (a < 0 || b < 0) return {-1, -1};
    ours.push_back(count / a);
    floor.push_back(count / b);
  }
  return {Median(ours), Median(floor)};
}

// A burst in one write through the library alone, against the echo that writes back each read
// in one call: what the library costs per message in a burst, without the service's own work.
Pair Burst(int count) {
  EchoingServer ours(PipeName(L"bu"));
  auto coalescing = Bench::EchoServer::Start(PipeName(L"bu-echo"));
  auto ourClient = BenchClient::Connect(PipeName(L"bu"));
  auto echoClient = BenchClient::Connect(PipeName(L"bu-echo"));
  if (!ours.server || !coalescing || !ourClient || !echoClient) return {-1, -1};
  std::vector<double> server, floor;
  for (int round = 0; round < 3; ++round) {
    const double a = PipelinedSeconds(*ourClient, count, true);
    const double b = PipelinedSeconds(*echoClient, count, true);
    if (a < 0 || b < 0) return {-1, -1};
    server.push_back(count / a);
    floor.push_back(count / b);
  }
  return {Median(server), Median(floor)};
}

// Microseconds per client from one 1 KiB broadcast until all 64 clients hold it.
Pair FanOut(int clients, int rounds) {
  const std::string message(1024, 'b');
  std::atomic<int> connected{0};
  Server::Callbacks callbacks;
  callbacks.onClientConnected = [&](std::uint64_t) { ++connected; };
  auto server = Server::Create(PipeName(L"fan"), std::move(callbacks), {});
  if (!server) return {-1, -1};
  std::vector<std::unique_ptr<BenchClient>> ours;
  for (int i = 0; i < clients; ++i) {
    ours.push_back(BenchClient::Connect(PipeName(L"fan")));
    if (!ours.back()) return {-1, -1};
  }
  if (!Sorvane::Testing::WaitUntil([&] { return connected == clients; })) return {-1, -1};

  // Floor: the same bytes written with one plain WriteFile per instance.
  const std::wstring bareName = PipeName(L"fan-bare");
  std::vector<Sorvane::Win32::UniqueFileHandle> instances;
  std::vector<std::unique_ptr<BenchClient>> bareClients;
  for (int i = 0; i < clients; ++i) {
    instances.emplace_back(CreateNamedPipeW(bareName.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT,
                                            PIPE_UNLIMITED_INSTANCES, 65536, 65536, 50, nullptr));
    bareClients.push_back(BenchClient::Connect(bareName));
    if (!instances.back() || !bareClients.back()) return {-1, -1};
  }

  std::vector<double> ourSamples, floorSamples;
  bool ok = true;
  for (int round = 0; round < rounds && ok; ++round) {
    auto start = Clock::now();
    server->Broadcast(message);
    for (auto& client : ours) {
      const auto received = client->Next();
      ok = ok && received && *received == message;
    }
    ourSamples.push_back(Micros(Clock::now() - start) / clients);

    start = Clock::now();
    for (const auto& instance : instances) {
      DWORD written = 0;
      ok = ok && WriteFile(instance.Get(), message.c_str(), static_cast<DWORD>(message.size() + 1), &written, nullptr);
    }
    for (auto& client : bareClients) {
      const auto received = client->Next();
      ok = ok && received && *received == message;
    }
    floorSamples.push_back(Micros(Clock::now() - start) / clients);
  }
  bareClients.clear();
  instances.clear();
  if (!ok) return {-1, -1};
  return {Median(ourSamples), Median(floorSamples)};
}

}  // namespace

// Round trips of a small message between two marks, through the library's server and through
// the echo, for counting the calls of each under the relay trace (scripts/bench).
int CountCalls() {
  constexpr int kRoundTrips = 200;
  const std::string small = "{\"details\":{\"command\":12,\"ignore\":false,\"programID\":\"\"},\"messageType\":1}";
  Contenders contenders(L"calls");
  if (!contenders.Ready()) return 1;
  BenchClient* const ourClient = contenders.ourClient.get();
  BenchClient* const echoClient = contenders.echoClient.get();
  for (auto [client, name] : {std::pair{ourClient, "library"}, std::pair{echoClient, "echo"}}) {
    if (RoundTripUs(*client, small, 50) < 0) return 1;
    Bench::MarkCallCount(name, "begin", kRoundTrips);
    for (int i = 0; i < kRoundTrips; ++i) {
      if (!client->Send(small) || client->Next() != small) return 1;
    }
    Bench::MarkCallCount(name, "end", kRoundTrips);
  }
  // The same for messages written back to back, per message echoed.
  constexpr int kPipelined = 2000;
  for (auto [client, name] : {std::pair{ourClient, "library-pipelined"}, std::pair{echoClient, "echo-pipelined"}}) {
    Bench::MarkCallCount(name, "begin", kPipelined);
    if (PipelinedSeconds(*client, kPipelined) < 0) return 1;
    Bench::MarkCallCount(name, "end", kPipelined);
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--calls") return CountCalls();
  std::printf("pipe server against an echo built like it (completion routines), same run\n");
  bool ok = true;
  const std::string small = "{\"details\":{\"command\":7,\"ignore\":false,\"programID\":\"\"},\"messageType\":1}";
  ok &= Report("round trip, small message", "us", RoundTrips(small, 300), 1.3, true);
  ok &= Report("10000 pipelined, echoed in order", "msg/s", Pipelined(10000), 0.9, false);
  ok &= Report("10000 in one write, coalescing floor", "msg/s", Burst(10000), 0, false);
  ok &= Report("1 KiB broadcast to 64 clients", "us/cl", FanOut(64, 20), 0, true);
  std::string big(1024 * 1024, 'm');
  for (std::size_t i = 0; i < big.size(); i += 97) big[i] = static_cast<char>('a' + i % 26);
  ok &= Report("1 MiB message in and out", "us", RoundTrips(big, 10), 0, true);
  return ok ? 0 : 1;
}
