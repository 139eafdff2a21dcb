// Faults of the server that only show when the platform or the allocator behaves as it may
// but rarely does: a completion that runs after its client has gone, memory that runs out on
// the way to one client, clients that never read, and a stream of actions from another
// thread that leaves no wait free for the completions.

#include "AllocationFaults.h"
#include "NamedPipeServer.h"
#include "PipeAsyncCommunication.h"
#include "PipeTestSupport.h"
#include "Win32PipeApi.h"

#include <gtest/gtest.h>
#include <psapi.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace PipeTests;
namespace Pipes = Sorvane::Windows::IPC::NamedPipes::v0_1;
using Sorvane::Testing::GiveAnythingMoreTimeToArrive;
using namespace std::string_literals;

std::string Id(std::uint64_t client) { return std::to_string(client); }

// ---- the pipe behind each client, and a completion held back -------------------------------

// One completion of one pipe that the platform has delivered but whose routine is held back,
// as happens when a wait reports an event first and leaves the completions for a later wait.
// The test then lets it run on the connection thread, as a later alertable wait would.
struct HeldCompletion {
  std::atomic<HANDLE> pipe{nullptr};
  std::atomic<bool> readSide{false};
  std::atomic<bool> armed{false};
  std::atomic<bool> held{false};
  std::atomic<bool> ran{false};
  DWORD error = 0;
  DWORD bytes = 0;
  LPOVERLAPPED overlapped = nullptr;
  bool wasRead = false;
  Sorvane::Win32::UniqueHandle thread;
} g_held;

// Which pipe each overlapped record was last issued on, for the routines, which see only the
// record. Touched on the connection thread alone; a fixed table, so that the hooks allocate
// nothing.
struct IssuedOn {
  LPOVERLAPPED overlapped = nullptr;
  HANDLE pipe = nullptr;
};
std::array<IssuedOn, 1024> g_issued{};
std::size_t g_nextIssued = 0;

void NoteIssued(LPOVERLAPPED overlapped, HANDLE pipe) {
  for (IssuedOn& entry : g_issued) {
    if (entry.overlapped == overlapped) {
      entry.pipe = pipe;
      return;
    }
  }
  g_issued[g_nextIssued++ % g_issued.size()] = {overlapped, pipe};
}

HANDLE IssuedPipe(LPOVERLAPPED overlapped) {
  for (const IssuedOn& entry : g_issued) {
    if (entry.overlapped == overlapped) return entry.pipe;
  }
  return nullptr;
}

// Bytes the server has read from the pipe in `countReadsOn`.
std::atomic<HANDLE> g_countReadsOn{nullptr};
std::atomic<std::size_t> g_bytesRead{0};

void HoldOrRun(bool read, DWORD error, DWORD bytes, LPOVERLAPPED overlapped) {
  const HANDLE pipe = IssuedPipe(overlapped);
  if (read && error == ERROR_SUCCESS && pipe == g_countReadsOn) {
    g_bytesRead += bytes;
  }
  if (error == ERROR_SUCCESS && pipe == g_held.pipe && g_held.readSide == read && g_held.armed.exchange(false)) {
    g_held.error = error;
    g_held.bytes = bytes;
    g_held.overlapped = overlapped;
    g_held.wasRead = read;
    HANDLE thread = nullptr;
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &thread, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    g_held.thread.Reset(thread);
    g_held.held = true;
    return;
  }
  (read ? &Pipes::NamedPipeReadCompleted : &Pipes::NamedPipeServerWriteCompleted)(error, bytes, overlapped);
}

void CALLBACK HoldingReadCompleted(DWORD error, DWORD bytes, LPOVERLAPPED overlapped) {
  HoldOrRun(true, error, bytes, overlapped);
}

void CALLBACK HoldingWriteCompleted(DWORD error, DWORD bytes, LPOVERLAPPED overlapped) {
  HoldOrRun(false, error, bytes, overlapped);
}

BOOL WINAPI ReadFileExWatched(HANDLE pipe, LPVOID data, DWORD size, LPOVERLAPPED overlapped,
                              LPOVERLAPPED_COMPLETION_ROUTINE) {
  NoteReadStarted(pipe);
  NoteIssued(overlapped, pipe);
  return ReadFileEx(pipe, data, size, overlapped, &HoldingReadCompleted);
}

BOOL WINAPI WriteFileExWatched(HANDLE pipe, LPCVOID data, DWORD size, LPOVERLAPPED overlapped,
                               LPOVERLAPPED_COMPLETION_ROUTINE) {
  NoteIssued(overlapped, pipe);
  return WriteFileEx(pipe, data, size, overlapped, &HoldingWriteCompleted);
}

void CALLBACK RunHeldCompletion(ULONG_PTR) {
  HoldOrRun(g_held.wasRead, g_held.error, g_held.bytes, g_held.overlapped);
  g_held.ran = true;
}

// Lets the held routine run on the connection thread at its next alertable wait.
bool ReleaseHeldCompletion() {
  if (!g_held.held.exchange(false)) {
    return false;
  }
  const bool queued = QueueUserAPC(&RunHeldCompletion, g_held.thread.Get(), 0) != 0;
  g_held.thread.Reset();
  return queued;
}

class ServerFaultTest : public NamedPipeServerTest {
 protected:
  void SetUp() override {
    NamedPipeServerTest::SetUp();
    g_held.pipe = nullptr;
    g_held.armed = false;
    g_held.held = false;
    g_held.ran = false;
    g_issued = {};
    g_countReadsOn = nullptr;
    g_bytesRead = 0;
    Pipes::PipeApi().readFileEx = &ReadFileExWatched;
    Pipes::PipeApi().writeFileEx = &WriteFileExWatched;
  }

  void TearDown() override {
    // A routine still held back would keep the server's shutdown waiting for it.
    ReleaseHeldCompletion();
    NamedPipeServerTest::TearDown();
  }

  HANDLE PipeOf(std::uint64_t client) const { return host.PipeOf(client); }
};

// ---- a completion that outlives its client --------------------------------------------------

struct StaleCase {
  const char* name;
  bool read;
  std::uint8_t maxInstances;
};

void PrintTo(const StaleCase& c, std::ostream* out) { *out << c.name; }

class StaleCompletionTest : public ServerFaultTest, public testing::WithParamInterface<StaleCase> {};

// Handle values are reused at once, and with an instance limit the departed client's instance
// itself serves the next client. A read or write of the departed client whose completion had
// already happened, but whose routine had not run, must then touch nothing.
TEST_P(StaleCompletionTest, NeverReachesTheNextClientOnTheSamePipe) {
  const StaleCase& c = GetParam();
  Server::Options options;
  options.maxInstances = c.maxInstances;
  Start(options);
  Client departing;
  const std::uint64_t departingId = ConnectClient(departing);
  const HANDLE pipe = PipeOf(departingId);
  ASSERT_NE(pipe, nullptr);
  g_held.readSide = c.read;
  g_held.pipe = pipe;
  g_held.armed = true;
  if (c.read) {
    ASSERT_TRUE(departing.Send("last words"));
    ASSERT_TRUE(WaitUntil([] { return g_held.held.load(); }));
  } else {
    server->Broadcast("first");
    ASSERT_TRUE(WaitUntil([] { return g_held.held.load(); }));
    // Queued behind the write whose completion is held back.
    server->Broadcast("stale one");
    server->Broadcast("stale two");
    ASSERT_TRUE(WaitUntil([&] { return logger->CountContaining("Pushing message to message queue of") == 2; }));
  }
  server->Disconnect(departingId);
  ASSERT_TRUE(host.WaitForCount("disconnected " + Id(departingId), 1));
  // With the instance limit the newcomer is served on the departed client's instance; without
  // it, the handle value goes to whatever handle of the process is made next.
  Client newcomer;
  const std::uint64_t newcomerId = ConnectClient(newcomer);
  if (c.maxInstances == 1) {
    EXPECT_EQ(PipeOf(newcomerId), pipe);
  }
  ASSERT_TRUE(ReleaseHeldCompletion());
  ASSERT_TRUE(WaitUntil([] { return g_held.ran.load(); }));

  // Both ways through the newcomer's pipe still carry exactly what was sent: a message in two
  // pieces that arrive in reads of their own (a second read chain would take one of them),
  // and a broadcast (a stale write would go in front of it).
  g_countReadsOn = PipeOf(newcomerId);
  ASSERT_TRUE(newcomer.Write("hel"));
  ASSERT_TRUE(WaitUntil([&] { return g_bytesRead >= 3; }));
  ASSERT_TRUE(newcomer.Write("lo\0"s));
  ASSERT_TRUE(WaitUntil([&] { return !host.MessagesFrom(newcomerId).empty(); }));
  server->Broadcast("welcome");
  EXPECT_EQ(newcomer.Next(), "welcome");
  GiveAnythingMoreTimeToArrive();
  EXPECT_EQ(host.MessagesFrom(newcomerId), std::vector<std::string>{"hello"});
  EXPECT_EQ(host.MessagesFrom(departingId), std::vector<std::string>{})
      << "a message read for a client that had gone was delivered";
  EXPECT_FALSE(newcomer.Next(100ms)) << "the newcomer got more than was sent to it";
}

INSTANTIATE_TEST_SUITE_P(
    Pipes, StaleCompletionTest,
    testing::Values(StaleCase{"ReadWithTheInstanceReused", true, 1},
                    StaleCase{"ReadWithTheHandleValueReused", true, 255},
                    StaleCase{"WriteWithTheInstanceReused", false, 1},
                    StaleCase{"WriteWithTheHandleValueReused", false, 255}),
    [](const testing::TestParamInfo<StaleCase>& stale) { return stale.param.name; });

// ---- memory running out on the way to one client --------------------------------------------

struct AllocationCase {
  const char* name;
  Pipes::AllocationPoint point;
  // Whether the victim has to pass its backlog limit first, which is where the point lies.
  bool atBacklogLimit;
};

void PrintTo(const AllocationCase& c, std::ostream* out) { *out << c.name; }

std::atomic<std::uint64_t> g_victim{0};
std::atomic<Pipes::AllocationPoint> g_failingPoint{Pipes::AllocationPoint::Recipient};

bool FailsForTheVictim(Pipes::AllocationPoint point, Pipes::ClientId client) noexcept {
  return point == g_failingPoint.load() && client == g_victim.load();
}

class AllocationFailureTest : public ServerFaultTest, public testing::WithParamInterface<AllocationCase> {};

// The victim is the client served first, so that a failure that ended the whole delivery
// would show at the others.
TEST_P(AllocationFailureTest, CostsTheOneClientItsConnectionAndNobodyElseAMessage) {
  const AllocationCase& c = GetParam();
  constexpr int kMessages = 24;
  Server::Options options;
  options.maxOutgoingBacklog = 256 * 1024;
  Start(options);
  Client clients[3];
  std::uint64_t ids[3];
  for (int i = 0; i < 3; ++i) {
    ids[i] = ConnectClient(clients[i]);
  }
  const int victim = static_cast<int>(std::min_element(ids, ids + 3) - ids);
  g_victim = ids[victim];
  g_failingPoint = c.point;
  Pipes::InjectedAllocationFaults().fails = &FailsForTheVictim;

  // The others read each message before the next goes out, as clients waiting for answers
  // do, so that only the victim's backlog grows.
  std::vector<std::string> sent;
  for (int i = 0; i < kMessages; ++i) {
    // Messages of 64 KiB take a client that never reads past its limit within a few; small
    // ones leave everyone well within it.
    sent.push_back(std::to_string(i) + ":" + (c.atBacklogLimit ? Payload(64 * 1024, static_cast<char>(i)) : "m"));
    server->Broadcast(sent.back());
    for (int other = 0; other < 3; ++other) {
      if (other == victim) continue;
      const auto message = clients[other].Next();
      ASSERT_TRUE(message) << "client " << other << " message " << i;
      ASSERT_TRUE(*message == sent[i]) << "client " << other << " message " << i;
    }
  }
  for (int other = 0; other < 3; ++other) {
    if (other != victim) {
      EXPECT_FALSE(clients[other].Next(100ms)) << "client " << other << " got more than was sent";
    }
  }
  EXPECT_TRUE(host.WaitForCount("disconnected " + Id(ids[victim]), 1)) << "the victim stayed connected";
  for (int other = 0; other < 3; ++other) {
    if (other != victim) {
      EXPECT_EQ(host.CountOf("disconnected " + Id(ids[other])), 0);
    }
  }
  // Whatever reached the victim before it went is the start of the stream, with no gap.
  int received = 0;
  while (const auto message = clients[victim].Next(500ms)) {
    ASSERT_LT(received, kMessages);
    ASSERT_TRUE(*message == sent[received]) << "victim's message " << received;
    ++received;
  }
  EXPECT_LT(received, kMessages);
}

INSTANTIATE_TEST_SUITE_P(
    Points, AllocationFailureTest,
    testing::Values(AllocationCase{"RecipientsShare", Pipes::AllocationPoint::Recipient, false},
                    AllocationCase{"WriteRecordAfterTheBytesWereCounted", Pipes::AllocationPoint::WriteRecord, false},
                    AllocationCase{"FreeingTheQueueOfAClientPastItsLimit", Pipes::AllocationPoint::ReleaseQueue, true},
                    AllocationCase{"AskingForTheDisconnectOfAClientPastItsLimit",
                                   Pipes::AllocationPoint::DisconnectRequest, true}),
    [](const testing::TestParamInfo<AllocationCase>& point) { return point.param.name; });

// ---- clients that never read ----------------------------------------------------------------

std::size_t WorkingSet() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof(counters);
  return GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters)) ? counters.WorkingSetSize : 0;
}

// Every client that never reads waits for the same messages; they must cost the server one
// copy of each, not one per client.
TEST_F(ServerFaultTest, ClientsThatNeverReadShareOneCopyOfEachMessage) {
  constexpr int kIdle = 8;
  constexpr std::size_t kReply = 256 * 1024;
  constexpr int kReplies = 48;  // 12 MiB for each client
  std::vector<std::string> replies;
  for (int i = 0; i < kReplies; ++i) {
    replies.push_back(std::to_string(i) + ":" + Payload(kReply, static_cast<char>(i)));
  }
  std::atomic<int> asked{0};
  host.onMessage = [&](const std::string&, std::uint64_t) { server->Broadcast(replies[asked++]); };
  Start();
  Client idle[kIdle];
  for (Client& client : idle) {
    ConnectClient(client);
  }
  Client reader;
  ConnectClient(reader);
  const std::size_t before = WorkingSet();
  for (int i = 0; i < kReplies; ++i) {
    ASSERT_TRUE(reader.Send("next"));
    const auto reply = reader.Next();
    ASSERT_TRUE(reply) << "reply " << i;
    ASSERT_TRUE(*reply == replies[i]) << "reply " << i;
  }
  const std::size_t grown = WorkingSet() - std::min(before, WorkingSet());
  // One copy of the stream is 12 MiB; a copy per idle client would be eight times that.
  EXPECT_LT(grown, 3 * kReplies * kReply) << "grew by " << grown << " bytes";
  EXPECT_EQ(logger->CountContaining("disconnecting"), 0) << "nobody is past a limit";
  StopServer();  // before the replies that onMessage refers to
}

// Past the bound on the bytes held for all clients together, the client with the largest
// backlog goes first: it frees the most, and it is the one furthest from reading.
TEST_F(ServerFaultTest, PastTheTotalBoundTheLargestBacklogIsDisconnectedAndTheReaderGetsEverything) {
  constexpr std::size_t kPiece = 64 * 1024 - 1;  // 64 KiB with its zero byte
  constexpr int kRounds = 10;
  Server::Options options;
  options.maxOutgoingTotal = 1024 * 1024;
  Start(options);
  Client idle[3];
  std::uint64_t idleIds[3];
  for (int i = 0; i < 3; ++i) {
    idleIds[i] = ConnectClient(idle[i]);
  }
  Client reader;
  const std::uint64_t readerId = ConnectClient(reader);
  // Each round, idle client i is sent i + 1 pieces of its own, the reader one short message,
  // which it reads before the next round.
  for (int round = 0; round < kRounds; ++round) {
    for (int i = 0; i < 3; ++i) {
      for (int piece = 0; piece <= i; ++piece) {
        server->SendToClient(Payload(kPiece, static_cast<char>(round + piece)), idleIds[i]);
      }
    }
    server->SendToClient("round " + std::to_string(round), readerId);
    const auto message = reader.Next();
    ASSERT_TRUE(message) << "round " << round;
    ASSERT_EQ(*message, "round " + std::to_string(round));
  }
  EXPECT_FALSE(reader.Next(100ms));
  // With one piece of each client in its pipe's buffer, 1 MiB is passed in the fourth round,
  // when the third client holds 512 KiB, and again in the seventh, when the second holds
  // 704 KiB; the first never comes near it.
  ASSERT_TRUE(host.WaitForCount("disconnected " + Id(idleIds[1]), 1));
  const auto events = host.Events();
  const auto third = std::find(events.begin(), events.end(), "disconnected " + Id(idleIds[2]));
  const auto second = std::find(events.begin(), events.end(), "disconnected " + Id(idleIds[1]));
  EXPECT_LT(third, second) << "the largest backlog goes first";
  EXPECT_EQ(host.CountOf("disconnected " + Id(idleIds[0])), 0);
  EXPECT_EQ(host.CountOf("disconnected " + Id(readerId)), 0);
  EXPECT_EQ(logger->CountContaining("past the total limit of 1048576"), 2);
}

// A reader whose only unwritten bytes are those of the write in flight is reading. Past the total
// bound the client with the most queued behind its write goes, and only that one: its write in
// flight is freed only when its cancellation completes, and choosing again before that would
// cut off a second client for the same bytes.
TEST_F(ServerFaultTest, PastTheTotalBoundAReaderWithOnlyAWriteInFlightStaysAndOneClientGoes) {
  Server::Options options;
  options.maxOutgoingTotal = 1024 * 1024;
  Start(options);
  Client idle, reader;
  const std::uint64_t idleId = ConnectClient(idle);
  const std::uint64_t readerId = ConnectClient(reader);
  const std::string reply = Payload(700 * 1024, 1);
  server->SendToClient(reply, readerId);
  // The reader reads nothing yet: its one message stays in flight, past what its pipe holds.
  ASSERT_TRUE(logger->WaitForLine("Starting asynchronous write to named pipe client " + Pointer(readerId) + "."));
  for (int piece = 0; piece < 8; ++piece) {
    server->SendToClient(Payload(64 * 1024 - 1, static_cast<char>(piece)), idleId);
  }
  ASSERT_TRUE(host.WaitForCount("disconnected " + Id(idleId), 1));
  const auto received = reader.Next();
  ASSERT_TRUE(received) << "the reader lost its reply";
  EXPECT_TRUE(*received == reply);
  server->SendToClient("after", readerId);
  EXPECT_EQ(reader.Next(), "after");
  EXPECT_EQ(host.CountOf("disconnected " + Id(readerId)), 0);
  EXPECT_EQ(logger->CountContaining("past the total limit of 1048576"), 1);
}

// A backlog of short messages is mostly what each costs beside its bytes: the record its
// recipients share, the text's own heap block, its place in the queue. The bound counts those,
// so a client that never reads makes the process hold no more than the bound.
TEST_F(ServerFaultTest, ABacklogOfShortMessagesHoldsNoMoreMemoryThanItsBound) {
#ifdef SORVANE_CHECKED_BUILD
  GTEST_SKIP() << "the checked build's allocator gives every block pages of its own: it would measure itself";
#endif
  constexpr std::size_t kLimit = 8 * 1024 * 1024;
  Server::Options options;
  options.maxOutgoingBacklog = kLimit;
  Pipes::pipeLogger.reset();  // a line per message would be the test's memory, not the server's
  Start(options);
  Client idle, reader;
  const std::uint64_t idleId = ConnectClient(idle);
  const std::uint64_t readerId = ConnectClient(reader);
  // The service's error reply is 37 bytes.
  const std::string shortReply(37, 'e');
  MemoryHighWater memory;
  int sent = 0;
  bool disconnected = false;
  for (int round = 0; round < 1000 && !disconnected; ++round) {
    for (int i = 0; i < 1000; ++i, ++sent) {
      server->SendToClient(shortReply, idleId);
    }
    // Handed over before the next round, so that the action queue holds one round at most.
    server->SendToClient("mark", readerId);
    ASSERT_EQ(reader.Next(), "mark") << "round " << round;
    disconnected = host.CountOf("disconnected " + Id(idleId)) == 1;
  }
  const std::size_t grown = memory.Finish();
  ASSERT_TRUE(disconnected) << "never reached the backlog bound after " << sent << " messages";
  std::cout << sent << " messages of 37 bytes until the bound; the process grew by " << grown / 1024
            << " KiB, " << grown / std::max(sent, 1) << " bytes a message\n";
  EXPECT_LT(grown, kLimit + kLimit / 4) << "a backlog counted as " << kLimit << " bytes held " << grown;
}

// ---- a steady trickle of actions from another thread ----------------------------------------

// Queues a few actions from another thread each time the connection thread is about to wait,
// so that every wait finds the action event set. The connection thread carries out all that
// is queued before it waits again, so the queue runs dry between two waits.
struct ActionTrickle {
  Server* server = nullptr;
  std::atomic<bool> on{false};
  std::atomic<bool> stop{false};
  // Waits that reported the action event while the trickle was on.
  long wakes = 0;
  int batch = 0;
  Sorvane::Win32::UniqueHandle request{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  Sorvane::Win32::UniqueHandle done{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  std::thread thread;

  void Run() {
    while (!stop) {
      if (WaitForSingleObject(request.Get(), 20) == WAIT_OBJECT_0) {
        // One to eight actions for nobody: as cheap to handle as an action can be.
        const int count = 1 + batch++ % 8;
        for (int i = 0; i < count; ++i) {
          server->SendToClient("tick", 0);
        }
        SetEvent(done.Get());
      }
    }
  }
} g_trickle;

DWORD WINAPI WaitWithActionsTrickling(DWORD count, const HANDLE* handles, BOOL all, DWORD timeout, BOOL alertable) {
  const bool trickling = count == 3 && g_trickle.on;
  if (trickling) {
    SetEvent(g_trickle.request.Get());
    WaitForSingleObject(g_trickle.done.Get(), INFINITE);
  }
  const DWORD result = WaitForMultipleObjectsEx(count, handles, all, timeout, alertable);
  if (trickling && result == WAIT_OBJECT_0 + 2) {
    ++g_trickle.wakes;
  }
  return result;
}

TEST_F(ServerFaultTest, RepliesArriveWhileAnotherThreadKeepsAFewActionsQueuedAtEveryWait) {
  // The server is still answering while it is destroyed: the request that no completion let
  // in before is read at shutdown.
  std::atomic<Server*> answering{nullptr};
  host.onMessage = [&answering](const std::string& message, std::uint64_t) {
    if (message == "ask") {
      answering.load()->Broadcast("answer");
    }
  };
  Start();
  answering = server.get();
  Client client;
  ConnectClient(client);
  g_trickle.server = server.get();
  g_trickle.stop = false;
  g_trickle.thread = std::thread([] { g_trickle.Run(); });
  g_trickle.wakes = 0;
  Pipes::PipeApi().waitForMultipleObjectsEx = &WaitWithActionsTrickling;
  g_trickle.on = true;
  int answered = 0;
  for (int i = 0; i < 5; ++i) {
    if (!client.Send("ask")) break;
    const auto reply = client.Next();
    if (!reply) break;
    answered += *reply == "answer" ? 1 : 0;
  }
  g_trickle.on = false;
  // The server goes first: until then its thread may still ask the trickle for actions.
  StopServer();
  g_trickle.stop = true;
  g_trickle.thread.join();
  EXPECT_EQ(answered, 5);
  EXPECT_GT(g_trickle.wakes, 0) << "the trickle never ran";
}

}  // namespace
