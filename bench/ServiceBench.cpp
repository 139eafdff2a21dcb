// The whole service with the simulated engine, measured from real pipe clients: round trips
// of two commands against an echo server built like ours (one thread, completion routines)
// in the same run, with an echo that waits for each of its operations beside it, and a
// scan's progress reaching 64 clients against the same scan reaching one.
//
// Installs the service from this program's folder with the install script, starts it, and
// stops and uninstalls it at the end: scripts/bench service_bench

#include "CallCountMarker.h"
#include "CompletionEcho.h"
#include "EchoProcess.h"
#include "EchoServer.h"
#include "InstalledServiceBench.h"
#include "OverlappedPipeClient.h"
#include "ServiceHarness.h"
#include "tools/servicecheck/ServicePipeCheck.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using namespace E2e;
using namespace std::chrono_literals;
using Sorvane::Bench::BenchClient;
using Sorvane::Bench::Command;
using Sorvane::Bench::IsType;

std::unique_ptr<BenchClient> ConnectToService() { return Sorvane::Bench::ConnectToService(10s); }
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

struct Timing {
  double medianUs = 0;
  double meanUs = 0;
};

Timing Summarise(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  Timing timing;
  timing.medianUs = samples[samples.size() / 2];
  double sum = 0;
  for (double sample : samples) sum += sample;
  timing.meanUs = sum / samples.size();
  return timing;
}

// Round trips of `request` until the answer of `answerType` is back, each one's microseconds
// added to `samples`; false on a lost answer.
bool TimeRoundTrips(BenchClient& client, const std::string& request, int answerType, int iterations,
                    std::vector<double>& samples) {
  for (int i = 0; i < iterations; ++i) {
    const auto start = Clock::now();
    if (!client.Send(request)) return false;
    for (;;) {
      auto message = client.Next(10s);
      if (!message) return false;
      if (answerType < 0 || IsType(*message, answerType)) break;
    }
    samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  return true;
}

// Seconds until `count` requests written back to back (or all in one write, a burst) have all
// been answered (the echo server answers each with itself); negative on a lost answer.
double PipelinedSeconds(BenchClient& client, const std::string& request, int answerType, int count,
                        bool inOneWrite = false) {
  std::string burst;
  if (inOneWrite) {
    burst.reserve((request.size() + 1) * count);
    for (int i = 0; i < count; ++i) {
      burst.append(request);
      burst.push_back('\0');
    }
  }
  const auto start = Clock::now();
  std::atomic<bool> writeFailed{false};
  std::thread writer([&] {
    if (inOneWrite) {
      writeFailed = !client.Write(burst.data(), burst.size());
      return;
    }
    for (int i = 0; i < count && !writeFailed; ++i) {
      if (!client.Send(request)) writeFailed = true;
    }
  });
  int answers = 0;
  while (answers < count) {
    auto message = client.Next(30s);
    if (!message) break;
    if (answerType < 0 ? *message == request : IsType(*message, answerType)) ++answers;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  writer.join();
  return answers == count && !writeFailed ? seconds : -1;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct FanOut {
  double totalMs = 0;        // command sent until every client has the acknowledgement
  std::size_t progress = 0;  // progress messages each client received
  bool complete = false;     // every client got the same stream
};

FanOut ScanToClients(std::size_t clientCount) {
  std::vector<std::unique_ptr<BenchClient>> clients;
  for (std::size_t i = 0; i < clientCount; ++i) {
    clients.push_back(ConnectToService());
    if (!clients.back()) return {};
  }
  const std::string acknowledgement = R"({"details":{"command":1,"ignore":false,"programID":"Empty"},"messageType":4})";
  std::vector<std::size_t> progress(clientCount, 0);
  std::vector<Clock::time_point> done(clientCount);
  std::atomic<int> failed{0};
  const auto start = Clock::now();
  if (!clients[0]->Send(Command(1))) return {};
  std::vector<std::thread> readers;
  for (std::size_t i = 0; i < clientCount; ++i) {
    readers.emplace_back([&, i] {
      for (;;) {
        auto message = clients[i]->Next(120s);
        if (!message) {
          failed.fetch_add(1);
          return;
        }
        if (IsType(*message, 5)) ++progress[i];
        if (*message == acknowledgement) break;
      }
      done[i] = Clock::now();
    });
  }
  for (auto& reader : readers) reader.join();
  FanOut result;
  result.totalMs = std::chrono::duration<double, std::milli>(*std::max_element(done.begin(), done.end()) - start).count();
  result.progress = progress[0];
  result.complete = failed.load() == 0 && std::all_of(progress.begin(), progress.end(),
                                                       [&](std::size_t n) { return n == progress[0] && n > 0; });
  return result;
}

int Fail(const char* what) {
  std::fprintf(stderr, "service_bench: %s\n", what);
  RunScript(L"uninstall-service.cmd");
  return 1;
}

}  // namespace

// Round trips of "Get Current State" between two marks, for counting the calls of the service
// and of the echo servers under the relay trace (scripts/bench): "echo" is the one built like
// the service, "overlapped-echo" the one that waits for each operation.
int CountCalls(BenchClient& client, BenchClient& echoClient, BenchClient& overlappedClient) {
  constexpr int kRoundTrips = 200;
  const std::string request = Command(12);
  for (auto [target, name, answerType] : {std::tuple{&client, "service", 12}, std::tuple{&echoClient, "echo", -1},
                                          std::tuple{&overlappedClient, "overlapped-echo", -1}}) {
    std::vector<double> warmUp;
    if (!TimeRoundTrips(*target, request, answerType, 50, warmUp)) return Fail("an answer was lost");
    Bench::MarkCallCount(name, "begin", kRoundTrips);
    for (int i = 0; i < kRoundTrips; ++i) {
      if (!target->Send(request)) return Fail("a request was not sent");
      for (;;) {
        auto message = target->Next(10s);
        if (!message) return Fail("an answer was lost");
        if (answerType < 0 || IsType(*message, answerType)) break;
      }
    }
    Bench::MarkCallCount(name, "end", kRoundTrips);
  }
  // The same for requests written back to back, per answer.
  constexpr int kPipelined = 2000;
  for (auto [target, name, answerType] :
       {std::tuple{&client, "service-pipelined", 12}, std::tuple{&echoClient, "echo-pipelined", -1}}) {
    Bench::MarkCallCount(name, "begin", kPipelined);
    if (PipelinedSeconds(*target, request, answerType, kPipelined) < 0) return Fail("a pipelined answer was lost");
    Bench::MarkCallCount(name, "end", kPipelined);
  }
  // And for a burst: every request in one write.
  constexpr int kBurst = 10000;
  for (auto [target, name, answerType] :
       {std::tuple{&client, "service-burst", 12}, std::tuple{&echoClient, "echo-burst", -1},
        std::tuple{&overlappedClient, "overlapped-echo-burst", -1}}) {
    Bench::MarkCallCount(name, "begin", kBurst);
    if (PipelinedSeconds(*target, request, answerType, kBurst, true) < 0) return Fail("an answer to the burst was lost");
    Bench::MarkCallCount(name, "end", kBurst);
  }
  RunScript(L"uninstall-service.cmd");
  return 0;
}

int main(int argc, char** argv) {
  if (const int served = Bench::ServeEchoIfAsked(); served >= 0) return served;
  const bool countCalls = argc > 1 && std::string(argv[1]) == "--calls";
  constexpr int kIterations = 3000;
  if (const std::string failure = Sorvane::Bench::InstallAndStartService(); !failure.empty()) {
    return Fail(failure.c_str());
  }

  auto client = ConnectToService();
  if (!client) return Fail("cannot connect to the service, or another process serves its pipe");

  // The floor answers from a process of its own, as the service does; the same echo on a thread
  // of this program is measured beside it, to show what crossing between processes costs.
  const std::wstring echoName = L"\\\\.\\pipe\\sorvane-bench-echo-" + std::to_wstring(GetCurrentProcessId());
  auto echo = Bench::EchoProcess::Start(echoName);
  if (!echo) return Fail("cannot start the echo process");
  auto echoClient = BenchClient::Connect(echoName);
  if (!echoClient) return Fail("cannot connect to the echo process");
  const std::wstring localEchoName = echoName + L"-in-process";
  auto localEcho = Bench::CompletionEcho::Start(localEchoName);
  if (!localEcho) return Fail("cannot start the echo server");
  auto localEchoClient = BenchClient::Connect(localEchoName);
  if (!localEchoClient) return Fail("cannot connect to the echo server");
  const std::wstring overlappedName =
      L"\\\\.\\pipe\\sorvane-bench-overlapped-echo-" + std::to_wstring(GetCurrentProcessId());
  auto overlapped = Bench::EchoServer::Start(overlappedName);
  if (!overlapped) return Fail("cannot start the overlapped echo server");
  auto overlappedClient = BenchClient::Connect(overlappedName);
  if (!overlappedClient) return Fail("cannot connect to the overlapped echo server");
  if (countCalls) return CountCalls(*client, *echoClient, *overlappedClient);

  std::printf("Round trips, %d each after warm-up, in 5 rounds taken in turn; microseconds (median / mean)\n", kIterations);
  struct Case {
    const char* name;
    int command;
    int answerType;
  };
  // Rounds go round the four in turn, so that drift in the machine's load hits them alike.
  constexpr int kRoundTripRounds = 5;
  for (const Case& c : {Case{"Get Current State", 12, 12}, Case{"Get Status", 7, 8}}) {
    const std::string request = Command(c.command);
    // The echo servers answer with the request itself: the same bytes each way as the
    // smaller of the two service messages, so the ratio is the service's own cost.
    struct Target {
      BenchClient* client;
      int answerType;
      std::vector<double> samples;
    };
    Target targets[] = {{client.get(), c.answerType, {}}, {echoClient.get(), -1, {}}, {localEchoClient.get(), -1, {}},
                        {overlappedClient.get(), -1, {}}};
    for (Target& target : targets) {
      std::vector<double> warmUp;
      if (!TimeRoundTrips(*target.client, request, target.answerType, kIterations / 10, warmUp)) {
        return Fail("an answer was lost");
      }
    }
    for (int round = 0; round < kRoundTripRounds; ++round) {
      for (Target& target : targets) {
        if (!TimeRoundTrips(*target.client, request, target.answerType, kIterations / kRoundTripRounds,
                            target.samples)) {
          return Fail("an answer was lost");
        }
      }
    }
    const Timing service = Summarise(targets[0].samples);
    const Timing bare = Summarise(targets[1].samples);
    const Timing local = Summarise(targets[2].samples);
    const Timing waiting = Summarise(targets[3].samples);
    std::printf("  %-18s service %8.1f / %8.1f   completion echo, own process %8.1f / %8.1f   ratio (median) %.2f%s"
                "   completion echo, this process %8.1f / %8.1f   overlapped echo, this process %8.1f / %8.1f\n",
                c.name, service.medianUs, service.meanUs, bare.medianUs, bare.meanUs, service.medianUs / bare.medianUs,
                c.command == 12 ? "  (goal <= 1.1)" : "", local.medianUs, local.meanUs, waiting.medianUs,
                waiting.meanUs);
  }

  // Rounds alternate between the two, so that drift in the machine's load hits both alike.
  constexpr int kPipelined = 10000;
  const std::string current = Command(12);
  std::vector<double> service, bare;
  for (int round = 0; round < 3; ++round) {
    const double ours = PipelinedSeconds(*client, current, 12, kPipelined);
    const double floor = PipelinedSeconds(*echoClient, current, -1, kPipelined);
    if (ours < 0 || floor < 0) return Fail("a pipelined answer was lost");
    service.push_back(kPipelined / ours);
    bare.push_back(kPipelined / floor);
  }
  std::printf("  %d \"Get Current State\" pipelined: service %8.0f msg/s   completion echo %8.0f msg/s   ratio (median) %.2f\n",
              kPipelined, Median(service), Median(bare), Median(service) / Median(bare));
  overlappedClient.reset();
  overlapped.reset();
  localEchoClient.reset();
  localEcho.reset();
  echoClient.reset();
  echo.reset();
  client.reset();

  std::printf("A scan's progress to many clients; milliseconds from Start Scan to the last acknowledgement\n");
  const FanOut one = ScanToClients(1);
  const FanOut many = ScanToClients(64);
  if (!one.complete || !many.complete) return Fail("a client missed part of the scan");
  std::printf("  1 client   %8.1f ms, %zu progress messages\n", one.totalMs, one.progress);
  std::printf("  64 clients %8.1f ms, %zu progress messages each   ratio %.2f\n", many.totalMs, many.progress,
              many.totalMs / one.totalMs);

  RunScript(L"uninstall-service.cmd");
  return 0;
}
