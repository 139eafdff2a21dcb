// Hostile and heavy clients against the installed service, one case per fresh start of
// the service, with a table of what each did to it: peak memory, replies expected and
// received, time, whether it still served afterwards, and whether it then stopped cleanly.
//
// Installs the service from this program's folder with the install script, and stops and
// uninstalls it at the end: scripts/stress. `sorvane-stress <case>...` runs some cases only;
// `sorvane-stress --soak <minutes>` runs them mixed, at once, for that long instead.

#include "ProcessCounters.h"
#include "Soak.h"
#include "StressClients.h"
#include "Waiting.h"
#include "ZeroByteFlood.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <atomic>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Sorvane::Testing::IsDisconnected;
using Sorvane::Testing::OverlappedPipeClient;

constexpr std::size_t kMiB = 1024 * 1024;
using Stress::AwaitReplyOfKind;
using Stress::CommandText;
using Stress::CommandType;
using Stress::MessageType;
using Stress::Connect;
using Stress::IsReplyOfKind;
using Stress::kErrorReply;
using Stress::Registered;
using Stress::RoundTrip;

struct Outcome {
  // How many replies a sound service gives; kOpen where no number is right (a stop).
  static constexpr std::size_t kOpen = static_cast<std::size_t>(-1);
  std::size_t expected = 0;
  std::size_t received = 0;
  std::string note;
};

struct Row {
  std::string name;
  double peakMiB = 0;
  Outcome outcome;
  double seconds = 0;
  bool survived = false;
  bool cleanStop = false;
};

// One start of the service: its process, its memory, its stop.
class ServiceRun {
 public:
  bool Start() {
    if (!E2e::StartInstalledService()) return false;
    const auto status = E2e::WaitForState(SERVICE_RUNNING, 30s);
    if (!status || status->dwCurrentState != SERVICE_RUNNING) return false;
    processId = status->dwProcessId;
    process.Reset(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION | PROCESS_TERMINATE, FALSE, processId));
    return process.IsValid();
  }

  // The process's own peak, asked while it still runs (the stop asks last).
  double PeakMiB() {
    if (const auto memory = E2e::QueryProcessMemory(processId)) {
      peakMiB = std::max(peakMiB, static_cast<double>(memory->peak) / kMiB);
    }
    return peakMiB;
  }

  // Private bytes now, which is what a backlog left behind shows in.
  double PrivateMiB() const {
    const auto counters = Stress::SampleProcess(processId);
    return counters ? static_cast<double>(counters->privateBytes) / kMiB : -1;
  }

  bool Alive() const { return process && WaitForSingleObject(process.Get(), 0) == WAIT_TIMEOUT; }

  // Stopped through the service manager and exited with 0 in time; otherwise it is ended
  // so that the next case starts afresh.
  bool Stop() {
    PeakMiB();
    SERVICE_STATUS status{};
    bool clean = E2e::SendControl(SERVICE_CONTROL_STOP, &status);
    const auto stopped = E2e::WaitForState(SERVICE_STOPPED, 30s);
    clean = clean && stopped && stopped->dwCurrentState == SERVICE_STOPPED;
    DWORD exitCode = 1;
    clean = clean && WaitForSingleObject(process.Get(), 30000) == WAIT_OBJECT_0 &&
            GetExitCodeProcess(process.Get(), &exitCode) && exitCode == 0;
    if (Alive()) {
      TerminateProcess(process.Get(), 255);
      WaitForSingleObject(process.Get(), 10000);
      E2e::WaitForState(SERVICE_STOPPED, 30s);
    }
    return clean;
  }

 private:
  DWORD processId = 0;
  Sorvane::Win32::UniqueHandle process;
  double peakMiB = -1;
};

// ---- the cases ------------------------------------------------------------------------------

// A document nested 100,000 levels deep; the sender and a bystander must both get the
// error reply and then be answered as before.
Outcome DeepNesting() {
  Outcome outcome;
  auto sender = Connect();
  auto bystander = Connect();
  if (!sender || !bystander) return {0, 0, "could not connect"};
  constexpr std::size_t kDepth = 100000;
  const std::string deep = "{\"details\":" + std::string(kDepth, '[') + std::string(kDepth, ']') + ",\"messageType\":7}";
  outcome.expected = 4;
  if (sender->Send(deep)) {
    for (OverlappedPipeClient* client : {sender.get(), bystander.get()}) {
      const auto reply = client->Next(30s);
      outcome.received += reply && *reply == kErrorReply ? 1 : 0;
    }
  }
  outcome.received += RoundTrip(*sender) ? 1 : 0;
  outcome.received += RoundTrip(*bystander) ? 1 : 0;
  return outcome;
}

// 1 GiB without a zero byte from one client while another asks and is answered, one
// request after the other; the table counts the bystander's answers.
Outcome FloodWithoutZeroByte() {
  Outcome outcome;
  auto flooder = Connect();
  auto bystander = Connect();
  if (!flooder || !bystander) return {0, 0, "could not connect"};
  std::atomic<bool> over{false};
  DWORD error = 0;
  std::size_t sent = 0;
  std::thread flood([&] {
    const std::string piece(kMiB, 'x');
    for (; sent < 1024 * kMiB; sent += piece.size()) {
      if (!flooder->Write(piece.data(), piece.size())) {
        error = flooder->LastWriteError();
        break;
      }
    }
    over = true;
  });
  double slowestMs = 0;
  while (!over || outcome.expected < 5) {
    const auto start = Clock::now();
    ++outcome.expected;
    if (RoundTrip(*bystander, 30s)) ++outcome.received;
    slowestMs = std::max(slowestMs, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  flood.join();
  char note[160];
  std::snprintf(note, sizeof note, "flooder %s after %zu MiB; slowest answer %.0f ms",
                IsDisconnected(error) ? "disconnected" : (error ? "stopped" : "sent all"), sent / kMiB, slowestMs);
  outcome.note = note;
  return outcome;
}

// One client writes zero bytes for 20 s, each an empty message that the service answers with
// the error reply to every client, reading what comes back; a bystander asks "Get Current
// State" one request after the other, reading through everyone's error replies.
Outcome FloodOfEmptyMessages() {
  Outcome outcome;
  auto flooder = Connect();
  auto bystander = Connect();
  if (!flooder || !bystander) return {0, 0, "could not connect"};
  Sorvane::Testing::ZeroByteFlood flood(*flooder, 20s);
  double slowestMs = 0;
  while (flood.Flooding() || outcome.expected < 5) {
    const auto start = Clock::now();
    ++outcome.expected;
    if (RoundTrip(*bystander, 30s)) ++outcome.received;
    slowestMs = std::max(slowestMs, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  const auto ended = flood.Stop();
  char note[160];
  std::snprintf(note, sizeof note, "%zu KiB of zero bytes; flood %s; slowest answer %.0f ms", flood.BytesWritten() / 1024,
                ended == Sorvane::Testing::ZeroByteFlood::Ended::Deadline ? "ran its 20 s" : "was cut off", slowestMs);
  outcome.note = note;
  return outcome;
}

// The same flood, and after 3 s the service is told to stop: the stop must end while the flood
// goes on, cutting the flooder off.
Outcome StopUnderAFlood(ServiceRun& run, bool& cleanStop) {
  auto flooder = Connect();
  if (!flooder) return {0, 0, "could not connect"};
  Sorvane::Testing::ZeroByteFlood flood(*flooder, 120s);
  std::this_thread::sleep_for(3s);
  const std::size_t before = flood.BytesWritten();
  const auto asked = Clock::now();
  cleanStop = run.Stop();
  const double stopMs = std::chrono::duration<double, std::milli>(Clock::now() - asked).count();
  const auto ended = flood.Stop();
  Outcome outcome;
  outcome.expected = Outcome::kOpen;
  outcome.received = before > 0 ? 1 : 0;
  char note[160];
  std::snprintf(note, sizeof note, "%zu KiB flooded before the stop; stop took %.0f ms; flooder %s", before / 1024, stopMs,
                ended == Sorvane::Testing::ZeroByteFlood::Ended::CutOff ? "cut off by it" : "NOT CUT OFF");
  outcome.note = note;
  if (ended != Sorvane::Testing::ZeroByteFlood::Ended::CutOff) cleanStop = false;
  return outcome;
}

// The worst mix for the bound on what all clients hold together: empty messages, and the
// largest fan-out. 254 clients open the pipe for reading only and never read; one more writes
// zero bytes, so that every error reply waits for all 255. The peak is compared with the
// service's size once all are connected, before the first message, plus what the bounds let
// it hold: what a connection costs whatever it does (its read buffer, its records) is
// measured, not counted by any bound.
Outcome WorstMix(ServiceRun& run) {
  constexpr int kStuck = 254;
  // The total bound and the action queue's, as docs/reliability.md gives them.
  constexpr double kBoundsMiB = 96 + 4;
  const double before = run.PeakMiB();
  std::vector<std::unique_ptr<OverlappedPipeClient>> stuck;
  for (int i = 0; i < kStuck; ++i) {
    stuck.push_back(Connect(GENERIC_READ, 30s));
    if (!stuck.back()) return {0, 0, "could not connect never-reading client " + std::to_string(i)};
  }
  auto flooder = Connect(GENERIC_WRITE, 30s);
  if (!flooder) return {0, 0, "could not connect the flooder"};
  // An instance listens only once the connection before it is set up, so every never-reading
  // client has its read by now.
  const double connected = run.PeakMiB();
  std::size_t written = 0;
  const std::string zeros(4096, '\0');
  const auto giveUpAt = Clock::now() + 60s;
  int cut = 0;
  while (Clock::now() < giveUpAt && flooder->Write(zeros, 10s)) {
    written += zeros.size();
    if (written % (256 * 1024) == 0) {
      run.PeakMiB();
    }
  }
  for (auto& client : stuck) {
    client->Drain(50ms);
    cut += IsDisconnected(client->LastReadError()) ? 1 : 0;
  }
  const double peak = run.PeakMiB();
  Outcome outcome;
  outcome.expected = Outcome::kOpen;
  outcome.received = static_cast<std::size_t>(cut);
  char note[260];
  std::snprintf(note, sizeof note,
                "%zu KiB of zero bytes; %d of %d never-reading clients disconnected; before %.1f MiB, connected %.1f MiB "
                "(%.0f KiB each) + bounds %.0f MiB = %.1f MiB, %s",
                written / 1024, cut, kStuck, before, connected, (connected - before) * 1024 / (kStuck + 1), kBoundsMiB,
                connected + kBoundsMiB, peak <= connected + kBoundsMiB ? "peak within" : "PEAK PAST IT");
  outcome.note = note;
  return outcome;
}

// A client that opens the pipe for reading only and never reads, while another pulls
// 300 MiB of the largest reply there is, the full program information of 10,000 programs.
Outcome NeverReads(std::size_t& largestReply) {
  Outcome outcome;
  auto puller = Connect();
  if (!puller) return {0, 0, "could not connect"};
  auto stuck = Connect(GENERIC_READ);
  if (!stuck) return {0, 0, "could not connect"};
  // The one reply the never-reading client reads shows that every later one goes to it too.
  if (!Registered(*puller, *stuck)) return {0, 0, "the never-reading client was not registered"};
  std::size_t pulled = 0;
  while (pulled < 300 * kMiB) {
    ++outcome.expected;
    if (!puller->Send(CommandText(CommandType::GetFullProgramDetails))) break;
    const auto reply = puller->Next(120s);
    if (!reply || !IsReplyOfKind(*reply, MessageType::FullProgramDetails)) break;
    largestReply = std::max(largestReply, reply->size());
    pulled += reply->size();
    ++outcome.received;
  }
  const std::size_t drained = stuck->Drain(3s);
  const bool cut = IsDisconnected(stuck->LastReadError());
  char note[160];
  std::snprintf(note, sizeof note, "reply %.2f MiB; never-reading client %s after %.1f MiB",
                static_cast<double>(largestReply) / kMiB, cut ? "disconnected" : "still connected",
                static_cast<double>(drained) / kMiB);
  outcome.note = note;
  return outcome;
}

// Many clients that open the pipe for reading only and never read, while another pulls
// 300 MiB of full program information. They all wait for the same messages, which the service
// must hold once, not once for each of them: its peak is to stay within the total bound on
// what it holds for its clients plus what it took before the case began.
Outcome ManyNeverRead(ServiceRun& run) {
  constexpr int kStuck = 50;
  constexpr double kTotalBoundMiB = 96;  // the service's bound on what all clients hold
  const double before = run.PeakMiB();
  Outcome outcome;
  auto puller = Connect();
  if (!puller) return {0, 0, "could not connect"};
  std::vector<std::unique_ptr<OverlappedPipeClient>> stuck;
  for (int i = 0; i < kStuck; ++i) {
    stuck.push_back(Connect(GENERIC_READ, 30s));
    if (!stuck.back()) return {0, 0, "could not connect never-reading client " + std::to_string(i)};
    // A client the service has not taken in yet misses the acknowledgement: ask again.
    bool registered = false;
    for (int attempt = 0; attempt < 5 && !registered; ++attempt) {
      if (!puller->Send(CommandText(CommandType::StopScan))) break;
      registered = AwaitReplyOfKind(*stuck.back(), MessageType::Acknowledgement, 3s);
      if (!AwaitReplyOfKind(*puller, MessageType::Acknowledgement)) break;
    }
    if (!registered) {
      return {0, 0, "never-reading client " + std::to_string(i) + " was not registered"};
    }
  }
  std::size_t pulled = 0;
  std::size_t largestReply = 0;
  while (pulled < 300 * kMiB) {
    ++outcome.expected;
    if (!puller->Send(CommandText(CommandType::GetFullProgramDetails))) break;
    const auto reply = puller->Next(120s);
    if (!reply || !IsReplyOfKind(*reply, MessageType::FullProgramDetails)) break;
    largestReply = std::max(largestReply, reply->size());
    pulled += reply->size();
    ++outcome.received;
  }
  int cut = 0;
  for (auto& client : stuck) {
    client->Drain(100ms);
    cut += IsDisconnected(client->LastReadError()) ? 1 : 0;
  }
  const double peak = run.PeakMiB();
  char note[200];
  std::snprintf(note, sizeof note,
                "reply %.2f MiB; %d of %d never-reading clients disconnected; before %.1f MiB + bound %.0f MiB = %.1f MiB, %s",
                static_cast<double>(largestReply) / kMiB, cut, kStuck, before, kTotalBoundMiB, before + kTotalBoundMiB,
                peak <= before + kTotalBoundMiB ? "peak within" : "PEAK PAST IT");
  outcome.note = note;
  return outcome;
}

// 200 clients each send 100 requests; every reply goes to every client.
Outcome ManyClients() {
  constexpr int kClients = 200;
  constexpr int kRequests = 100;
  Outcome outcome;
  outcome.expected = static_cast<std::size_t>(kClients) * kClients * kRequests;
  std::vector<std::unique_ptr<OverlappedPipeClient>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(Connect(GENERIC_READ | GENERIC_WRITE, 30s));
    if (!clients.back()) return {outcome.expected, 0, "could not connect client " + std::to_string(i)};
  }
  // Every client registered before the first request, or it misses replies; the
  // acknowledgements this leaves in the others' pipes are not replies they count.
  for (int i = 0; i < kClients; ++i) {
    if (!Registered(*clients[i], *clients[i])) {
      return {outcome.expected, 0, "client " + std::to_string(i) + " was not registered"};
    }
  }
  std::atomic<std::size_t> received{0};
  std::vector<std::thread> threads;
  for (auto& client : clients) {
    threads.emplace_back([&, pipe = client.get()] {
      std::thread sender([pipe] {
        for (int i = 0; i < kRequests; ++i) {
          if (!pipe->Send(CommandText(CommandType::GetCurrentState))) return;
        }
      });
      std::size_t mine = 0;
      while (mine < static_cast<std::size_t>(kClients) * kRequests) {
        const auto message = pipe->Next(60s);
        if (!message) break;
        mine += IsReplyOfKind(*message, MessageType::CurrentState) ? 1 : 0;
      }
      sender.join();
      received += mine;
    });
  }
  for (auto& thread : threads) thread.join();
  outcome.received = received;
  return outcome;
}

// `attempts` short-lived clients, each doing what `attempt` does (false when it could not),
// while a bystander is asked every `every` of them.
template <typename Attempt>
Outcome ShortLivedClients(int attempts, int every, const char* failures, Attempt attempt) {
  Outcome outcome;
  auto bystander = Connect();
  if (!bystander) return {0, 0, "could not connect"};
  std::size_t failed = 0;
  for (int i = 1; i <= attempts; ++i) {
    failed += attempt() ? 0 : 1;
    if (i % every == 0) {
      ++outcome.expected;
      outcome.received += RoundTrip(*bystander) ? 1 : 0;
    }
  }
  if (failed) outcome.note = std::to_string(failed) + failures;
  return outcome;
}

// Connections opened and closed at once; a bystander is asked every 500.
Outcome ConnectCloseCycles() {
  return ShortLivedClients(5000, 500, " connects failed",
                           [] { return Connect(GENERIC_READ | GENERIC_WRITE, 10s) != nullptr; });
}

// Clients that write half a message and leave; a bystander is asked every 200.
Outcome HalfMessages() {
  const std::string half = CommandText(CommandType::GetStatus).substr(0, CommandText(CommandType::GetStatus).size() / 2);
  return ShortLivedClients(2000, 200, " clients could not write", [&] {
    auto client = Connect(GENERIC_READ | GENERIC_WRITE, 10s);
    return client && client->Write(half.data(), half.size());
  });
}

// 10,000 malformed messages, each to be answered with the error reply: random bytes,
// invalid UTF-8, wrong types, numbers out of range, and a few 50 MB documents, each of
// those from a client of its own (answered, or its sender disconnected for its size).
Outcome Malformed() {
  constexpr int kTotal = 10000;
  constexpr int kHuge = 5;
  Outcome outcome;
  outcome.expected = kTotal;
  auto sender = Connect();
  if (!sender) return {kTotal, 0, "could not connect"};
  std::mt19937 random(8);
  std::size_t wrongAnswers = 0;
  for (int i = 0; i < kTotal - kHuge; ++i) {
    const std::string message = Stress::MalformedMessage(random, i);
    if (!sender->Send(message)) break;
    const auto reply = sender->Next(10s);
    if (reply && *reply == kErrorReply) {
      ++outcome.received;
    } else {
      ++wrongAnswers;
      if (!reply) break;
    }
  }
  std::size_t disconnected = 0;
  for (int i = 0; i < kHuge; ++i) {
    auto big = Connect();
    if (!big) break;
    const std::string document = "{\"details\":\"" + std::string(50 * 1000 * 1000, 'a') + "\",\"messageType\":1}";
    if (!big->Send(document) && IsDisconnected(big->LastWriteError())) {
      ++disconnected;
      ++outcome.received;
      continue;
    }
    const auto reply = big->Next(60s);
    if (reply && *reply == kErrorReply) {
      ++outcome.received;
    } else if (!reply && IsDisconnected(big->LastReadError())) {
      ++disconnected;
      ++outcome.received;
    }
  }
  char note[160];
  std::snprintf(note, sizeof note, "%zu wrong or missing answers; %zu of %d 50 MB senders disconnected", wrongAnswers,
                disconnected, kHuge);
  outcome.note = note;
  return outcome;
}

// 50 clients asking as fast as they are answered while the service is told to stop.
Outcome StopUnderLoad(ServiceRun& run, bool& cleanStop) {
  constexpr int kClients = 50;
  Outcome outcome;
  outcome.expected = Outcome::kOpen;
  std::vector<std::unique_ptr<OverlappedPipeClient>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(Connect());
    if (!clients.back()) return {0, 0, "could not connect"};
  }
  std::atomic<std::size_t> answered{0};
  std::atomic<int> busy{0};  // clients that have been answered at least once
  std::atomic<int> endedByDisconnect{0};
  std::vector<std::thread> threads;
  for (auto& client : clients) {
    threads.emplace_back([&, pipe = client.get()] {
      for (bool first = true;; first = false) {
        if (!pipe->Send(CommandText(CommandType::GetCurrentState))) {
          endedByDisconnect += 1;
          return;
        }
        bool mine = false;
        while (!mine) {
          const auto message = pipe->Next(30s);
          if (!message) {
            endedByDisconnect += IsDisconnected(pipe->LastReadError()) ? 1 : 0;
            return;
          }
          answered += 1;
          mine = IsReplyOfKind(*message, MessageType::CurrentState);
        }
        busy += first ? 1 : 0;
      }
    });
  }
  // The stop goes in once every client is in its loop of asking and being answered.
  Sorvane::Testing::WaitUntil([&] { return busy == kClients; });
  cleanStop = run.Stop();
  for (auto& thread : threads) thread.join();
  outcome.received = answered;
  char note[160];
  std::snprintf(note, sizeof note, "%d of %d clients saw the pipe close", endedByDisconnect.load(), kClients);
  outcome.note = note;
  return outcome;
}

// The first program of the list, as the service reports it.
std::string FirstProgramId(OverlappedPipeClient& client) {
  if (!client.Send(CommandText(CommandType::GetProgramList))) return {};
  for (;;) {
    const auto message = client.Next(30s);
    if (!message) return {};
    if (IsReplyOfKind(*message, MessageType::ProgramList)) {
      const auto list = nlohmann::json::parse(*message).at("details").at("ProgramList");
      return list.empty() ? std::string() : list.front().at("id").get<std::string>();
    }
  }
}

// Private bytes once they have stopped falling: sampled every 500 ms until two samples agree
// within 1 MiB, for 30 s at most.
double SettledPrivateMiB(const ServiceRun& run) {
  double last = run.PrivateMiB();
  for (int i = 0; i < 60; ++i) {
    std::this_thread::sleep_for(500ms);
    const double now = run.PrivateMiB();
    if (std::abs(now - last) < 1.0) return now;
    last = now;
  }
  return last;
}

// One client pipelines "Sleep Program" and "Wake Program" for one program for 20 s, as fast as
// the pipe takes them, reading everything (or nothing); then it leaves. What the service took on
// must not stay behind: its memory once it has settled, and what a client that connects then
// still receives of the backlog.
Outcome PipelinedSleepAndWake(ServiceRun& run, bool reading) {
  Outcome outcome;
  outcome.expected = Outcome::kOpen;
  auto asker = Connect();
  if (!asker) return {0, 0, "could not connect"};
  const std::string id = FirstProgramId(*asker);
  if (id.empty()) return {0, 0, "no program to sleep and wake"};
  asker.reset();
  const double idle = SettledPrivateMiB(run);
  auto client = Connect();
  if (!client) return {0, 0, "could not connect"};
  std::atomic<bool> over{false};
  std::atomic<std::size_t> acknowledged{0}, refused{0}, statuses{0};
  std::thread reader;
  if (reading) {
    reader = std::thread([&] {
      while (!over) {
        const auto message = client->Next(200ms);
        if (!message) {
          if (IsDisconnected(client->LastReadError())) return;
          continue;
        }
        acknowledged += IsReplyOfKind(*message, MessageType::Acknowledgement) ? 1 : 0;
        refused += *message == kErrorReply ? 1 : 0;
        statuses += IsReplyOfKind(*message, MessageType::ProgramStatus) ? 1 : 0;
      }
    });
  }
  // Many commands to one write, as a pipelining client writes them.
  std::string batch;
  for (int i = 0; i < 64; ++i) {
    batch += CommandText(i % 2 == 0 ? CommandType::SleepProgram : CommandType::WakeProgram, id) + '\0';
  }
  std::size_t sent = 0;
  bool cut = false;
  const auto until = Clock::now() + 20s;
  while (Clock::now() < until) {
    if (!client->Write(batch, 2s)) {
      if (IsDisconnected(client->LastWriteError())) {
        cut = true;
        break;
      }
      continue;
    }
    sent += 64;
  }
  const double atEnd = run.PrivateMiB();
  over = true;
  if (reader.joinable()) reader.join();
  client.reset();
  const double after = SettledPrivateMiB(run);
  // A client that connects now must hear nothing of the flood: a backlog still worked off
  // would reach it as program-status messages.
  std::size_t late = 0;
  if (auto watcher = Connect()) {
    const auto quietUntil = Clock::now() + 3s;
    while (Clock::now() < quietUntil) {
      const auto message = watcher->Next(500ms);
      late += message && IsReplyOfKind(*message, MessageType::ProgramStatus) ? 1 : 0;
    }
  }
  outcome.received = reading ? acknowledged.load() : sent;
  char note[320];
  std::snprintf(note, sizeof note,
                "%zu commands written%s; %zu acknowledged, %zu refused, %zu program statuses; private %.1f MiB idle, "
                "%.1f MiB at 20 s, %.1f MiB settled after (+%.1f); %zu program statuses to a later client",
                sent, cut ? ", then cut off" : "", acknowledged.load(), refused.load(), statuses.load(), idle, atEnd,
                after, after - idle, late);
  outcome.note = note;
  return outcome;
}

// 254 clients each leave a 1 MiB message unfinished, written in 16 writes of 65,535 bytes and
// one of 16, the largest the limit lets through; the growth of private bytes against the same
// clients idle, and how many the total bound on unfinished messages cut off.
Outcome HalfFinishedMegabytes(ServiceRun& run) {
  constexpr int kClients = 254;
  std::vector<std::unique_ptr<OverlappedPipeClient>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(Connect(GENERIC_READ | GENERIC_WRITE, 30s));
    if (!clients.back()) return {0, 0, "could not connect client " + std::to_string(i)};
  }
  const double idle = SettledPrivateMiB(run);
  const std::string piece(65535, 'x');
  int cut = 0;
  for (auto& client : clients) {
    bool written = true;
    for (int i = 0; i < 16 && written; ++i) written = client->Write(piece, 30s);
    written = written && client->Write(std::string(16, 'x'), 30s);
    cut += written ? 0 : 1;
  }
  const double held = SettledPrivateMiB(run);
  // Those the bound cut off learn it when they next read.
  for (auto& client : clients) {
    client->Drain(20ms);
  }
  cut = 0;
  for (auto& client : clients) cut += IsDisconnected(client->LastReadError()) ? 1 : 0;
  Outcome outcome;
  outcome.expected = Outcome::kOpen;
  outcome.received = static_cast<std::size_t>(kClients - cut);
  char note[240];
  std::snprintf(note, sizeof note,
                "private %.1f MiB with %d idle clients, %.1f MiB with their messages unfinished: +%.1f MiB, %.2f MiB "
                "a client still connected; %d cut off",
                idle, kClients, held, held - idle, kClients - cut > 0 ? (held - idle) / (kClients - cut) : 0.0, cut);
  outcome.note = note;
  return outcome;
}

// `flooders` clients write 64 KiB of zero bytes at a time, each an empty message answered with
// the error reply to everyone, reading everything; `readers` more only read. A bystander asks
// "Get Current State" one request after the other for 20 s: its slowest answer.
Outcome BystanderAmongFlooders(int flooders, int readers) {
  Outcome outcome;
  std::vector<std::unique_ptr<OverlappedPipeClient>> clients;
  for (int i = 0; i < flooders + readers; ++i) {
    clients.push_back(Connect(GENERIC_READ | GENERIC_WRITE, 30s));
    if (!clients.back()) return {0, 0, "could not connect client " + std::to_string(i)};
  }
  auto bystander = Connect(GENERIC_READ | GENERIC_WRITE, 30s);
  if (!bystander) return {0, 0, "could not connect the bystander"};
  std::atomic<bool> over{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < flooders + readers; ++i) {
    OverlappedPipeClient* pipe = clients[static_cast<std::size_t>(i)].get();
    threads.emplace_back([&over, pipe] {
      while (!over) {
        pipe->Drain(20ms);
        if (IsDisconnected(pipe->LastReadError())) return;
      }
    });
    if (i < flooders) {
      threads.emplace_back([&over, pipe] {
        const std::string zeros(64 * 1024, '\0');
        while (!over) {
          if (!pipe->Write(zeros, 500ms) && IsDisconnected(pipe->LastWriteError())) return;
        }
      });
    }
  }
  double slowestMs = 0;
  const auto until = Clock::now() + 20s;
  while (Clock::now() < until || outcome.expected < 5) {
    const auto start = Clock::now();
    ++outcome.expected;
    if (RoundTrip(*bystander, 60s)) ++outcome.received;
    slowestMs = std::max(slowestMs, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  over = true;
  for (auto& thread : threads) thread.join();
  char note[160];
  std::snprintf(note, sizeof note, "%d flooders, %d readers; bystander's slowest answer %.0f ms", flooders, readers, slowestMs);
  outcome.note = note;
  return outcome;
}

// 200 clients each write "Get Current State" one byte per write, over and over. A bystander
// connects, asks once and is answered; then the service is told to stop.
Outcome TricklingClients(ServiceRun& run, bool& cleanStop) {
  constexpr int kClients = 200;
  std::vector<std::unique_ptr<OverlappedPipeClient>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(Connect(GENERIC_READ | GENERIC_WRITE, 30s));
    if (!clients.back()) return {0, 0, "could not connect client " + std::to_string(i)};
  }
  std::atomic<bool> over{false};
  std::vector<std::thread> threads;
  const std::string request = CommandText(CommandType::GetCurrentState) + '\0';
  for (auto& client : clients) {
    OverlappedPipeClient* pipe = client.get();
    threads.emplace_back([&over, &request, pipe] {
      for (std::size_t at = 0; !over; at = (at + 1) % request.size()) {
        if (!pipe->Write(request.data() + at, 1, 2s) && IsDisconnected(pipe->LastWriteError())) return;
        if (at + 1 == request.size()) pipe->Drain(1ms);
      }
    });
  }
  // Let the trickle settle in before the bystander comes.
  std::this_thread::sleep_for(5s);
  Outcome outcome;
  outcome.expected = 1;
  const auto connectStart = Clock::now();
  auto bystander = Connect(GENERIC_READ | GENERIC_WRITE, 60s);
  const double connectMs = std::chrono::duration<double, std::milli>(Clock::now() - connectStart).count();
  double answerMs = -1;
  if (bystander) {
    const auto askStart = Clock::now();
    if (RoundTrip(*bystander, 60s)) {
      ++outcome.received;
      answerMs = std::chrono::duration<double, std::milli>(Clock::now() - askStart).count();
    }
  }
  const auto stopStart = Clock::now();
  cleanStop = run.Stop();
  const double stopMs = std::chrono::duration<double, std::milli>(Clock::now() - stopStart).count();
  over = true;
  for (auto& thread : threads) thread.join();
  char note[200];
  std::snprintf(note, sizeof note, "%d trickling clients; bystander connected in %.0f ms, answered in %.0f ms; stop took %.0f ms",
                kClients, connectMs, answerMs, stopMs);
  outcome.note = note;
  return outcome;
}

// ---- the table ------------------------------------------------------------------------------

struct Case {
  const char* name;
  std::size_t catalogue;  // programs of a generated catalogue; 0: the built-in ones
  std::function<Outcome(ServiceRun&, bool& stoppedCleanly, bool& stopped)> run;
};

void PrintRow(const Row& row) {
  const std::string expected =
      row.outcome.expected == Outcome::kOpen ? "-" : std::to_string(row.outcome.expected);
  std::printf("| %-34s | %9.1f | %9s | %9zu | %7.1f | %-8s | %-10s | %s |\n", row.name.c_str(), row.peakMiB,
              expected.c_str(), row.outcome.received, row.seconds, row.survived ? "yes" : "NO",
              row.cleanStop ? "yes" : "NO", row.outcome.note.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t largestReply = 0;
  const std::vector<Case> cases = {
      {"deep nesting (100,000 levels)", 0, [](ServiceRun&, bool&, bool&) { return DeepNesting(); }},
      {"flood without a zero byte (1 GiB)", 0, [](ServiceRun&, bool&, bool&) { return FloodWithoutZeroByte(); }},
      {"client that never reads", 10000,
       [&](ServiceRun&, bool&, bool&) { return NeverReads(largestReply); }},
      {"50 clients that never read", 1000,
       [](ServiceRun& run, bool&, bool&) { return ManyNeverRead(run); }},
      {"200 clients x 100 requests", 0, [](ServiceRun&, bool&, bool&) { return ManyClients(); }},
      {"5,000 connect/close cycles", 0, [](ServiceRun&, bool&, bool&) { return ConnectCloseCycles(); }},
      {"2,000 half messages", 0, [](ServiceRun&, bool&, bool&) { return HalfMessages(); }},
      {"10,000 malformed messages", 0, [](ServiceRun&, bool&, bool&) { return Malformed(); }},
      {"flood of empty messages (20 s)", 0, [](ServiceRun&, bool&, bool&) { return FloodOfEmptyMessages(); }},
      {"stop under a flood of empty messages", 0,
       [](ServiceRun& run, bool& clean, bool& stopped) {
         stopped = true;
         return StopUnderAFlood(run, clean);
       }},
      {"worst mix: 255 clients, empty messages", 0, [](ServiceRun& run, bool&, bool&) { return WorstMix(run); }},
      {"stop under 50 busy clients", 0,
       [](ServiceRun& run, bool& clean, bool& stopped) {
         stopped = true;
         return StopUnderLoad(run, clean);
       }},
      {"pipelined sleep and wake, reading", 0,
       [](ServiceRun& run, bool&, bool&) { return PipelinedSleepAndWake(run, true); }},
      {"pipelined sleep and wake, not reading", 0,
       [](ServiceRun& run, bool&, bool&) { return PipelinedSleepAndWake(run, false); }},
      {"254 half-finished 1 MiB messages", 0, [](ServiceRun& run, bool&, bool&) { return HalfFinishedMegabytes(run); }},
      {"bystander among 250 flooders", 0, [](ServiceRun&, bool&, bool&) { return BystanderAmongFlooders(250, 0); }},
      {"bystander among 50 flooders, 200 readers", 0,
       [](ServiceRun&, bool&, bool&) { return BystanderAmongFlooders(50, 200); }},
      {"200 trickling clients, then a stop", 0,
       [](ServiceRun& run, bool& clean, bool& stopped) {
         stopped = true;
         return TricklingClients(run, clean);
       }},
  };
  std::vector<std::string> only;
  int soakMinutes = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--soak" && i + 1 < argc) {
      soakMinutes = std::atoi(argv[++i]);
      if (soakMinutes <= 0) {
        std::fprintf(stderr, "--soak takes a number of minutes\n");
        return 2;
      }
    } else {
      only.emplace_back(argv[i]);
    }
  }

  E2e::RunScript(L"uninstall-service.cmd");
  if (E2e::RunScript(L"install-service.cmd") != std::optional<DWORD>(0)) {
    std::fprintf(stderr, "could not install the service\n");
    return 2;
  }
  if (soakMinutes) {
    const int verdict = Stress::RunSoak(soakMinutes);
    E2e::RunScript(L"uninstall-service.cmd");
    return verdict;
  }
  std::printf("| %-34s | %9s | %9s | %9s | %7s | %-8s | %-10s | %s |\n", "case", "peak MiB", "expected", "received",
              "time s", "survived", "clean stop", "note");
  std::printf("|%s|%s|%s|%s|%s|%s|%s|%s|\n", std::string(36, '-').c_str(), std::string(11, '-').c_str(),
              std::string(11, '-').c_str(), std::string(11, '-').c_str(), std::string(9, '-').c_str(),
              std::string(10, '-').c_str(), std::string(12, '-').c_str(), std::string(6, '-').c_str());
  std::fflush(stdout);
  bool allWell = true;
  for (const Case& c : cases) {
    if (!only.empty() && std::none_of(only.begin(), only.end(),
                                      [&](const std::string& word) { return std::string(c.name).find(word) != std::string::npos; })) {
      continue;
    }
    Row row;
    row.name = c.name;
    if (c.catalogue) {
      E2e::InstallCatalogue(E2e::GeneratedCatalogue(c.catalogue));
    }
    ServiceRun run;
    if (!run.Start()) {
      row.outcome.note = "the service did not start";
      PrintRow(row);
      allWell = false;
      E2e::RemoveCatalogue();
      continue;
    }
    const auto start = Clock::now();
    bool cleanStop = false;
    bool stopped = false;
    row.outcome = c.run(run, cleanStop, stopped);
    row.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    row.peakMiB = run.PeakMiB();
    if (stopped) {
      // A stop was the case itself: it survived if it served until then.
      row.survived = row.outcome.received > 0;
    } else {
      auto probe = Connect(GENERIC_READ | GENERIC_WRITE, 10s);
      row.survived = run.Alive() && probe && RoundTrip(*probe);
      row.peakMiB = run.PeakMiB();
      probe.reset();
      cleanStop = run.Stop();
    }
    row.cleanStop = cleanStop;
    if (c.catalogue) {
      E2e::RemoveCatalogue();
    }
    PrintRow(row);
    allWell = allWell && row.survived && row.cleanStop && (row.outcome.expected == Outcome::kOpen || row.outcome.received == row.outcome.expected);
  }
  E2e::RunScript(L"uninstall-service.cmd");
  if (largestReply) {
    std::printf("\nlargest reply: full program information for 10,000 programs, %zu bytes (%.2f MiB)\n", largestReply,
                static_cast<double>(largestReply) / kMiB);
  }
  return allWell ? 0 : 1;
}
