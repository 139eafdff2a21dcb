// An hour of mixed load: what a leak or a stuck thread needs to show itself. Requesters,
// connect and close churn, malformed and oversized messages, clients that never read and a
// scan, a sleep and a wake every few seconds, all at once against one start of the service,
// which is sampled once a minute from outside.

#include "Soak.h"

#include "ProcessCounters.h"
#include "StressClients.h"
#include "Waiting.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace Stress {
namespace {

using Clock = std::chrono::steady_clock;
using Sorvane::Testing::IsDisconnected;

constexpr std::size_t kMiB = 1024 * 1024;

// The mix. Paced so that an hour of it keeps about two cores busy under Wine: the point is
// time under every kind of traffic, not throughput.
constexpr int kRequesters = 8;
constexpr auto kRequestPause = 50ms;
constexpr auto kChurnPause = 20ms;
constexpr int kHalfMessageEvery = 10;  // churned connections that leave half a message behind
constexpr auto kMalformedPause = 20ms;
constexpr auto kOversizedPause = 5s;  // between clients that send 2 MiB without a zero byte
constexpr auto kNeverReaderPause = 20s;
constexpr std::size_t kBacklogLimit = 64 * kMiB;  // the service's outgoing backlog per client
constexpr auto kScanCyclePause = 5s;
// Forty programs with long names and paths: a scan takes about a second, and the full program
// information (also on every program-status event) is large enough that a client that never
// reads reaches the backlog limit within a few dozen replies.
constexpr std::size_t kCataloguePrograms = 40;
constexpr std::size_t kCataloguePadding = 1500;
constexpr char kSleeper[] = "generated-1";

// The verdict. The first minutes warm up (heap arenas, pipe instances, the engine's state);
// from then on a sample may exceed the warm-up's highest by at most these.
constexpr int kWarmUpMinutes = 5;
constexpr std::size_t kPrivateBytesMargin = 32 * kMiB;
constexpr DWORD kHandleMargin = 64;
constexpr DWORD kThreadMargin = 4;
// A mutex of this toolchain's thread library makes its event at its first contention and keeps
// it as long as the mutex lives: a long-lived mutex that first met contention during the run,
// not in the warm-up, leaves one event more, once, however long the run. Runs of 3, 15 and 60
// minutes each ended with exactly one. Anything past this, or of another kind, is left behind.
constexpr DWORD kLateMutexEvents = 2;

// What the clients did, and what went wrong for them.
class Tally {
 public:
  std::atomic<std::uint64_t> requests{0};
  std::atomic<std::uint64_t> answers{0};
  std::atomic<std::uint64_t> churned{0};
  std::atomic<std::uint64_t> malformed{0};
  std::atomic<std::uint64_t> oversized{0};
  std::atomic<std::uint64_t> neverReadersCut{0};
  std::atomic<std::uint64_t> scanCycles{0};

  void Problem(const std::string& what) {
    std::lock_guard lock(mutex);
    ++problemCount;
    if (problems.size() < 20) problems.push_back(what);
  }
  std::size_t ProblemCount() {
    std::lock_guard lock(mutex);
    return problemCount;
  }
  std::vector<std::string> Problems() {
    std::lock_guard lock(mutex);
    return problems;
  }

 private:
  std::mutex mutex;
  std::size_t problemCount = 0;
  std::vector<std::string> problems;
};

// Sleeps for `pause` or until the run is over, whichever comes first.
void PauseUnlessOver(const std::atomic<bool>& over, std::chrono::milliseconds pause) {
  const auto until = Clock::now() + pause;
  while (!over && Clock::now() < until) {
    std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(pause, 100ms));
  }
}

// Every reply goes to every client, and a client that stops reading while the puller below
// draws megabytes a second is past its backlog limit within a second or two and rightly cut
// off. So a client that is to stay connected reads through its pauses as the desktop client
// does, discarding what comes. False when the pipe failed meanwhile.
bool PauseReading(const std::atomic<bool>& over, OverlappedPipeClient& client, std::chrono::milliseconds pause) {
  const auto until = Clock::now() + pause;
  while (!over) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left <= 0ms) return true;
    if (!client.Next(std::min<std::chrono::milliseconds>(left, 100ms)) && client.LastReadError() != WAIT_TIMEOUT) {
      return false;
    }
  }
  return true;
}

bool IsAcknowledgementOf(const std::string& message, CommandType command) {
  return message == Sorvane::Testing::Acknowledgement(command);
}

// Asks "Get Current State" every few dozen milliseconds on one connection for the whole run
// while its own thread reads everything that comes. Every reply goes to every client, so it
// must see at least as many current states as it asked for.
void Requester(const std::atomic<bool>& over, Tally& tally) {
  auto client = Connect(GENERIC_READ | GENERIC_WRITE, 30s);
  if (!client) return tally.Problem("a requester could not connect");
  std::atomic<std::uint64_t> sent{0};
  std::atomic<bool> sending{true};
  std::atomic<std::uint64_t> seen{0};
  std::thread reader([&] {
    auto lastMessage = Clock::now();
    while (sending || seen < sent) {
      const auto message = client->Next(1s);
      if (message) {
        lastMessage = Clock::now();
        seen += IsReplyOfKind(*message, MessageType::CurrentState) ? 1 : 0;
      } else if (client->LastReadError() != WAIT_TIMEOUT || Clock::now() - lastMessage > 60s) {
        tally.Problem("a requester got nothing for 60 s or lost its pipe (error " +
                      std::to_string(client->LastReadError()) + "), having seen " + std::to_string(seen.load()) +
                      " current states for its " + std::to_string(sent.load()) + " requests");
        return;
      }
    }
  });
  while (!over) {
    if (!client->Send(CommandText(CommandType::GetCurrentState))) {
      tally.Problem("a requester could not send (error " + std::to_string(client->LastWriteError()) + ")");
      break;
    }
    ++sent;
    ++tally.requests;
    PauseUnlessOver(over, kRequestPause);
  }
  sending = false;
  reader.join();
  tally.answers += std::min<std::uint64_t>(seen, sent);  // its own share: every client sees all
}

// Connections opened and closed at once; every tenth writes half a message before it goes.
void Churn(const std::atomic<bool>& over, Tally& tally) {
  const std::string half = CommandText(CommandType::GetStatus).substr(0, CommandText(CommandType::GetStatus).size() / 2);
  for (std::uint64_t i = 0; !over; ++i) {
    auto client = Connect(GENERIC_READ | GENERIC_WRITE, 30s);
    if (!client) {
      tally.Problem("a churning client could not connect within 30 s");
      continue;
    }
    if (i % kHalfMessageEvery == 0) client->Write(half.data(), half.size());
    ++tally.churned;
    client.reset();
    PauseUnlessOver(over, kChurnPause);
  }
}

// A client of its own sends `oversized` without a zero byte. The pipe's buffer may take it
// all before the service cuts the sender off, and everyone's traffic reaches the sender
// meanwhile: the disconnect is awaited behind whatever comes.
bool SentOversizedAndWasDisconnected(const std::string& oversized) {
  auto big = Connect(GENERIC_READ | GENERIC_WRITE, 30s);
  if (!big) return false;
  if (!big->Write(oversized.data(), oversized.size())) return IsDisconnected(big->LastWriteError());
  const auto deadline = Clock::now() + 60s;
  while (Clock::now() < deadline) {
    if (!big->Next(1s) && big->LastReadError() != WAIT_TIMEOUT) return IsDisconnected(big->LastReadError());
  }
  return false;
}

// Now and then a client that sends 2 MiB without a zero byte and must be disconnected for it.
// Each is a connection of its own, opened for the message, on a thread of its own: a client
// that waited for it would stop reading meanwhile.
void Oversized(const std::atomic<bool>& over, Tally& tally) {
  const std::string oversized(2 * kMiB, 'x');
  while (!over) {
    if (SentOversizedAndWasDisconnected(oversized)) {
      ++tally.oversized;
    } else {
      tally.Problem("a client that sent 2 MiB without a zero byte was not disconnected");
    }
    PauseUnlessOver(over, kOversizedPause);
  }
}

// Malformed messages one after the other, each to be answered with the error reply.
void Malformed(const std::atomic<bool>& over, Tally& tally) {
  auto sender = Connect(GENERIC_READ | GENERIC_WRITE, 30s);
  if (!sender) return tally.Problem("the malformed sender could not connect");
  std::mt19937 random(18);
  for (int i = 0; !over; ++i) {
    if (!sender->Send(MalformedMessage(random, i)) ||
        !AwaitMessage(*sender, [](const std::string& message) { return message == kErrorReply; }, 60s)) {
      tally.Problem("malformed message " + std::to_string(i) + " got no error reply (read error " +
                    std::to_string(sender->LastReadError()) + ", write error " +
                    std::to_string(sender->LastWriteError()) + ")");
      return;
    }
    ++tally.malformed;
    if (!PauseReading(over, *sender, kMalformedPause)) {
      tally.Problem("the malformed sender lost its pipe (error " + std::to_string(sender->LastReadError()) + ")");
      return;
    }
  }
}

// A client opens the pipe for reading only and never reads, while another pulls the full
// program information until well past the backlog limit; the first must then be gone. The
// sampler does not sample during a cycle: the backlog it builds is the service's to hold,
// and freed at once, so it would only blur the steady state.
void NeverReaders(const std::atomic<bool>& over, std::mutex& quietForSampling, Tally& tally) {
  auto puller = Connect(GENERIC_READ | GENERIC_WRITE, 30s);
  if (!puller) return tally.Problem("the puller could not connect");
  while (!over) {
    {
      std::lock_guard quiet(quietForSampling);
      auto stuck = Connect(GENERIC_READ, 30s);
      // Any message reaching it shows it is among the clients that every reply goes to.
      if (!stuck || !puller->Send(CommandText(CommandType::GetCurrentState)) || !stuck->Next(30s)) {
        tally.Problem("a never-reading client did not connect");
      } else {
        std::size_t pulled = 0;
        while (pulled < kBacklogLimit * 5 / 4) {
          std::size_t size = 0;
          if (!puller->Send(CommandText(CommandType::GetFullProgramDetails)) || !AwaitMessage(
                                                 *puller,
                                                 [&](const std::string& message) {
                                                   size = message.size();
                                                   return IsReplyOfKind(message, MessageType::FullProgramDetails);
                                                 },
                                                 120s)) {
            tally.Problem("the puller got no full program information");
            return;
          }
          pulled += size;
        }
        stuck->Drain(3s);
        if (IsDisconnected(stuck->LastReadError())) {
          ++tally.neverReadersCut;
        } else {
          tally.Problem("a never-reading client was still connected after " + std::to_string(pulled / kMiB) +
                        " MiB");
        }
      }
    }
    PauseUnlessOver(over, kNeverReaderPause);
  }
}

// A scan to its end, then one program put to sleep and woken again, every few seconds.
void ScanSleepWake(const std::atomic<bool>& over, Tally& tally) {
  auto client = Connect(GENERIC_READ | GENERIC_WRITE, 30s);
  if (!client) return tally.Problem("the scanning client could not connect");
  const auto acknowledged = [&](CommandType command) {
    return AwaitMessage(
        *client, [command](const std::string& message) { return IsAcknowledgementOf(message, command); }, 120s);
  };
  while (!over) {
    if (!client->Send(CommandText(CommandType::StartScan)) || !acknowledged(CommandType::StartScan) ||
        !client->Send(CommandText(CommandType::SleepProgram, kSleeper)) || !acknowledged(CommandType::SleepProgram) ||
        !client->Send(CommandText(CommandType::WakeProgram, kSleeper)) || !acknowledged(CommandType::WakeProgram)) {
      tally.Problem("a scan, sleep or wake was not acknowledged within 120 s (read error " +
                    std::to_string(client->LastReadError()) + ", write error " +
                    std::to_string(client->LastWriteError()) + ")");
      return;
    }
    ++tally.scanCycles;
    if (!PauseReading(over, *client, kScanCyclePause)) {
      tally.Problem("the scanning client lost its pipe (error " + std::to_string(client->LastReadError()) + ")");
      return;
    }
  }
}

std::vector<std::thread> StartClients(const std::atomic<bool>& over, std::mutex& quietForSampling, Tally& tally) {
  std::vector<std::thread> clients;
  for (int i = 0; i < kRequesters; ++i) clients.emplace_back(Requester, std::cref(over), std::ref(tally));
  clients.emplace_back(Churn, std::cref(over), std::ref(tally));
  clients.emplace_back(Malformed, std::cref(over), std::ref(tally));
  clients.emplace_back(Oversized, std::cref(over), std::ref(tally));
  clients.emplace_back(NeverReaders, std::cref(over), std::ref(quietForSampling), std::ref(tally));
  clients.emplace_back(ScanSleepWake, std::cref(over), std::ref(tally));
  return clients;
}

struct Sample {
  double minute = 0;
  ProcessCounters counters;
};

void PrintSample(const Sample& sample, Tally& tally) {
  std::printf("| %6.1f | %11.1f | %7lu | %7lu | %8llu | %8llu | %9llu | %9llu | %8llu | %6llu | %8zu |\n", sample.minute,
              static_cast<double>(sample.counters.privateBytes) / kMiB,
              static_cast<unsigned long>(sample.counters.handles), static_cast<unsigned long>(sample.counters.threads),
              static_cast<unsigned long long>(tally.requests.load()), static_cast<unsigned long long>(tally.churned.load()),
              static_cast<unsigned long long>(tally.malformed.load()),
              static_cast<unsigned long long>(tally.oversized.load()),
              static_cast<unsigned long long>(tally.neverReadersCut.load()),
              static_cast<unsigned long long>(tally.scanCycles.load()), tally.ProblemCount());
  std::fflush(stdout);
}

// Samples until handles and threads have held still for a few seconds: what a started
// service settles at before anyone talks to it.
std::optional<ProcessCounters> SettledCounters(DWORD processId) {
  std::optional<ProcessCounters> last = SampleProcess(processId);
  int still = 0;
  for (int i = 0; i < 60 && last && still < 3; ++i) {
    std::this_thread::sleep_for(1s);
    const auto now = SampleProcess(processId);
    if (!now) return std::nullopt;
    still = now->handles == last->handles && now->threads == last->threads ? still + 1 : 0;
    last = now;
  }
  return last;
}

// Prints which kinds of handle a count that did not come back is made of. True when all that
// grew is a few events that mutexes made late (kLateMutexEvents).
bool OnlyLateMutexEventsGrew(const std::map<std::string, DWORD>& before, const std::map<std::string, DWORD>& after) {
  bool onlyEvents = true;
  for (const auto& [kind, count] : after) {
    const auto was = before.find(kind);
    const DWORD previous = was == before.end() ? 0 : was->second;
    if (count > previous) {
      std::printf("handles of kind %s: %lu before the run, %lu after it\n", kind.c_str(),
                  static_cast<unsigned long>(previous), static_cast<unsigned long>(count));
      onlyEvents = onlyEvents && kind == "Event" && count - previous <= kLateMutexEvents;
    }
  }
  return onlyEvents;
}

}  // namespace

int RunSoak(int minutes) {
  E2e::InstallCatalogue(E2e::GeneratedCatalogue(kCataloguePrograms, kCataloguePadding));
  std::optional<SERVICE_STATUS_PROCESS> status;
  if (E2e::StartInstalledService()) status = E2e::WaitForState(SERVICE_RUNNING, 60s);
  if (!status || status->dwCurrentState != SERVICE_RUNNING) {
    std::fprintf(stderr, "the service did not start\n");
    E2e::RemoveCatalogue();
    return 2;
  }
  const DWORD processId = status->dwProcessId;
  Sorvane::Win32::UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, processId));

  // What the service creates once and keeps (the engine is bound at the first request and
  // starts its thread at the first scan; a pipe instance stays listening) is not growth: the
  // mix runs once before the run, until every kind of client has had its turn, so that the
  // values before the run are those of a service that has served each of them.
  bool answered = false;
  {
    Tally warmUp;
    std::atomic<bool> over{false};
    std::mutex quietForSampling;
    std::vector<std::thread> clients = StartClients(over, quietForSampling, warmUp);
    answered = Sorvane::Testing::WaitUntil(
        [&] {
          return warmUp.requests > 0 && warmUp.churned > kHalfMessageEvery && warmUp.malformed > 0 &&
                 warmUp.oversized > 0 && warmUp.neverReadersCut > 0 && warmUp.scanCycles > 0;
        },
        300s);
    over = true;
    for (auto& client : clients) client.join();
    answered = answered && warmUp.ProblemCount() == 0;
    for (const auto& problem : warmUp.Problems()) std::printf("problem in the warm-up: %s\n", problem.c_str());
  }
  const auto before = answered ? SettledCounters(processId) : std::nullopt;
  if (!before) {
    std::fprintf(stderr, answered ? "the service's counters cannot be read\n" : "the warm-up did not go through\n");
    SERVICE_STATUS ignored{};
    E2e::SendControl(SERVICE_CONTROL_STOP, &ignored);
    E2e::RemoveCatalogue();
    return 2;
  }
  const std::map<std::string, DWORD> kindsBefore = HandleKinds(processId);
  std::printf("soak: %d minutes against process %lu; before the run: %.1f MiB private, %lu handles, %lu threads\n\n",
              minutes, static_cast<unsigned long>(processId), static_cast<double>(before->privateBytes) / kMiB,
              static_cast<unsigned long>(before->handles), static_cast<unsigned long>(before->threads));
  std::printf("| minute | private MiB | handles | threads | requests | churned | malformed | oversized | never-readers cut | scans | problems |\n");
  std::printf("|--------|-------------|---------|---------|----------|---------|-----------|-----------|-------------------|-------|----------|\n");
  std::fflush(stdout);

  Tally tally;
  std::atomic<bool> over{false};
  std::mutex quietForSampling;
  std::vector<std::thread> clients = StartClients(over, quietForSampling, tally);

  const auto start = Clock::now();
  std::vector<Sample> samples;
  bool sampled = true;
  for (int minute = 1; minute <= minutes && sampled; ++minute) {
    std::this_thread::sleep_until(start + std::chrono::minutes(minute));
    std::lock_guard quiet(quietForSampling);
    const auto counters = SampleProcess(processId);
    sampled = counters.has_value();
    if (!sampled) break;
    samples.push_back({std::chrono::duration<double>(Clock::now() - start).count() / 60, *counters});
    PrintSample(samples.back(), tally);
  }
  over = true;
  for (auto& client : clients) client.join();

  // Once every client has gone, the service's pipe instances, events and threads must be what
  // they were before.
  std::optional<ProcessCounters> after;
  Sorvane::Testing::WaitUntil(
      [&] {
        after = SampleProcess(processId);
        return after && after->handles <= before->handles && after->threads <= before->threads;
      },
      60s);
  const bool handlesBack =
      after && (after->handles <= before->handles || OnlyLateMutexEventsGrew(kindsBefore, HandleKinds(processId)));
  const bool alive = WaitForSingleObject(process.Get(), 0) == WAIT_TIMEOUT;
  SERVICE_STATUS stop{};
  const bool stopped = E2e::SendControl(SERVICE_CONTROL_STOP, &stop) &&
                       E2e::WaitForState(SERVICE_STOPPED, 60s).value_or(SERVICE_STATUS_PROCESS{}).dwCurrentState ==
                           SERVICE_STOPPED &&
                       WaitForSingleObject(process.Get(), 60000) == WAIT_OBJECT_0;
  E2e::RemoveCatalogue();

  std::printf("\n| counter | before | first | last | highest | warm-up highest (first %d min) | margin | after the clients left |\n",
              kWarmUpMinutes);
  std::printf("|---|---|---|---|---|---|---|---|\n");
  bool grew = false;
  const auto row = [&](const char* name, auto get, double margin, double scale, const char* format) {
    if (samples.empty()) return;
    double warmUpHigh = 0;
    double highest = 0;
    bool rowGrew = false;
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const double value = static_cast<double>(get(samples[i].counters));
      highest = std::max(highest, value);
      if (i < static_cast<std::size_t>(kWarmUpMinutes)) warmUpHigh = std::max(warmUpHigh, value);
      if (i >= static_cast<std::size_t>(kWarmUpMinutes) && value > warmUpHigh + margin) rowGrew = true;
    }
    grew = grew || rowGrew;
    char line[400];
    const auto cell = [&](double value) {
      char text[32];
      std::snprintf(text, sizeof text, format, value / scale);
      return std::string(text);
    };
    std::snprintf(line, sizeof line, "| %s | %s | %s | %s | %s | %s | %s | %s |%s\n", name,
                  cell(static_cast<double>(get(*before))).c_str(),
                  cell(static_cast<double>(get(samples.front().counters))).c_str(),
                  cell(static_cast<double>(get(samples.back().counters))).c_str(), cell(highest).c_str(),
                  cell(warmUpHigh).c_str(), cell(margin).c_str(),
                  after ? cell(static_cast<double>(get(*after))).c_str() : "-", rowGrew ? " GREW" : "");
    std::fputs(line, stdout);
  };
  row("private MiB", [](const ProcessCounters& c) { return c.privateBytes; }, kPrivateBytesMargin, kMiB, "%.1f");
  row("handles", [](const ProcessCounters& c) { return c.handles; }, kHandleMargin, 1, "%.0f");
  row("threads", [](const ProcessCounters& c) { return c.threads; }, kThreadMargin, 1, "%.0f");

  const bool settled = handlesBack && after->threads <= before->threads;
  std::printf("\n%llu requests, %llu current states seen for them, %llu connections churned, %llu malformed "
              "messages answered, %llu oversized senders and %llu never-reading clients disconnected, %llu "
              "scan-sleep-wake cycles\n",
              static_cast<unsigned long long>(tally.requests.load()),
              static_cast<unsigned long long>(tally.answers.load()),
              static_cast<unsigned long long>(tally.churned.load()),
              static_cast<unsigned long long>(tally.malformed.load()),
              static_cast<unsigned long long>(tally.oversized.load()),
              static_cast<unsigned long long>(tally.neverReadersCut.load()),
              static_cast<unsigned long long>(tally.scanCycles.load()));
  for (const auto& problem : tally.Problems()) std::printf("problem: %s\n", problem.c_str());
  const bool complete = samples.size() == static_cast<std::size_t>(minutes);
  std::printf("sampled every minute: %s; grew past a margin: %s; handles and threads back: %s; still running at the "
              "end: %s; stopped cleanly: %s; client problems: %zu\n",
              complete ? "yes" : "NO", grew ? "YES" : "no", settled ? "yes" : "NO", alive ? "yes" : "NO",
              stopped ? "yes" : "NO", tally.ProblemCount());
  return complete && !grew && settled && alive && stopped && tally.ProblemCount() == 0 ? 0 : 1;
}

}  // namespace Stress
