#include "NamedPipeServer.h"
#include "PipeTestSupport.h"
#include "Win32PipeApi.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace PipeTests;
namespace Pipes = Sorvane::Windows::IPC::NamedPipes::v0_1;
using Sorvane::Testing::GiveAnythingMoreTimeToArrive;
using namespace std::string_literals;

// Runs of broadcasts several times longer than the most actions the connection thread carries
// out before reads and connects get their turn.
constexpr int kFlood = 4000;
// The bursts test's requests per client: the checked build allocates every block page by page,
// so it runs the same batches of reads and coalesced writes (each burst still spans more than
// one 64 KiB read) in fewer rounds.
#ifdef SORVANE_CHECKED_BUILD
constexpr int kBurstRequests = 2000;
#else
constexpr int kBurstRequests = 10000;
#endif

// Handles whose writes fail to start, for the tests that need a broken write.
std::atomic<HANDLE> g_failWritesTo{nullptr};

BOOL WINAPI WriteFileExFailingForOneClient(HANDLE pipe, LPCVOID data, DWORD size,
                                           LPOVERLAPPED overlapped,
                                           LPOVERLAPPED_COMPLETION_ROUTINE routine) {
  if (pipe == g_failWritesTo.load()) {
    SetLastError(ERROR_NO_DATA);
    return FALSE;
  }
  return WriteFileEx(pipe, data, size, overlapped, routine);
}

BOOL WINAPI ConnectNamedPipeThatCannotStart(HANDLE, LPOVERLAPPED) {
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}

// ---- framing of what clients write ----------------------------------------------------

struct WireCase {
  const char* name;
  std::vector<std::string> writes;  // each one WriteFile call, read by the server before the next
  std::vector<std::string> messages;
  int minimumReads;
};

void PrintTo(const WireCase& c, std::ostream* out) { *out << c.name; }

class ServerFramingTest : public NamedPipeServerTest,
                          public testing::WithParamInterface<WireCase> {};

TEST_P(ServerFramingTest, DeliversEveryMessageWholeAndInOrder) {
  const WireCase& c = GetParam();
  Start();
  Client client;
  const std::uint64_t id = ConnectClient(client);
  std::size_t written = 0;
  for (const std::string& bytes : c.writes) {
    ASSERT_TRUE(client.Write(bytes));
    written += bytes.size();
    // Each write arrives in reads of its own, so that messages straddle them.
    ASSERT_TRUE(WaitUntil([&] { return BytesReadFrom(id) >= written; }));
  }
  ASSERT_TRUE(WaitUntil([&] { return host.MessagesFrom(id).size() >= c.messages.size(); }));
  GiveAnythingMoreTimeToArrive();
  const auto messages = host.MessagesFrom(id);
  ASSERT_EQ(messages.size(), c.messages.size());
  EXPECT_EQ(BytesReadFrom(id), written);
  for (std::size_t i = 0; i < messages.size(); ++i) {
    EXPECT_TRUE(messages[i] == c.messages[i]) << "message " << i << " differs, size "
                                              << messages[i].size();
  }
  EXPECT_GE(logger->CountContaining(Pointer(id) + ": Read complete with code 0 and length"), c.minimumReads);
}

std::vector<std::string> InPiecesOf(const std::string& bytes, std::size_t piece) {
  std::vector<std::string> pieces;
  for (std::size_t offset = 0; offset < bytes.size(); offset += piece) {
    pieces.push_back(bytes.substr(offset, piece));
  }
  return pieces;
}

INSTANTIATE_TEST_SUITE_P(
    Wire, ServerFramingTest,
    testing::Values(
        WireCase{"TwoMessagesAndTheStartOfAThirdInOneWrite", {"one\0two\0thr"s, "ee\0"s},
                 {"one", "two", "three"}, 2},
        WireCase{"ClientWritingFourKiBPieces", InPiecesOf(Payload(20 * 1024, 1) + '\0', 4096),
                 {Payload(20 * 1024, 1)}, 3},
        WireCase{"MessageLargerThan128KiB", {Payload(200 * 1024, 2) + '\0' + "tail" + '\0'},
                 {Payload(200 * 1024, 2), "tail"}, 3},
        WireCase{"ZeroByteFirstAndTwoInARowGiveEmptyMessages", {"\0a\0\0b\0"s}, {"", "a", "", "b"}, 1}),
    [](const testing::TestParamInfo<WireCase>& wire) { return wire.param.name; });

TEST_F(NamedPipeServerTest, ClientClosingInTheMiddleOfAMessageIsDisconnectedWithoutAPartialMessage) {
  Start();
  Client client;
  const std::uint64_t id = ConnectClient(client);
  ASSERT_TRUE(client.Write("whole\0part"s));
  ASSERT_TRUE(host.WaitForCount("message " + std::to_string(id) + " whole", 1));
  client.Close();
  ASSERT_TRUE(host.WaitForCount("disconnected " + std::to_string(id), 1));
  ASSERT_TRUE(logger->WaitForLine("Client " + std::to_string(id) + " disconnected"));
  GiveAnythingMoreTimeToArrive();
  EXPECT_EQ(host.MessagesFrom(id), std::vector<std::string>{"whole"});
  EXPECT_GE(logger->Find(Self() + ": Disconnecting client " + fmt::format("{:#X}", id) + " on error"), 0);
  const int line = logger->Find("Client " + std::to_string(id) + " disconnected");
  ASSERT_GE(line, 0);
  EXPECT_EQ(logger->Lines()[line].level, Tessik::v0_2::LogLevel::Info);
}

// ---- delivery to clients ----------------------------------------------------------------

TEST_F(NamedPipeServerTest, BroadcastsQueuedBehindAWriteInFlightReachEveryClientOnceInOrder) {
  Start();
  Client clients[3];
  std::uint64_t ids[3];
  for (int i = 0; i < 3; ++i) {
    ids[i] = ConnectClient(clients[i]);
  }
  // Each message takes several writes of at most 65535 bytes, so a write is still in
  // flight when the next broadcast is handled, whatever the pipe buffers.
  constexpr int kCount = 40;
  std::vector<std::string> sent;
  for (int i = 0; i < kCount; ++i) {
    sent.push_back(std::to_string(i) + ":" + Payload(100 * 1024, static_cast<char>(i)));
    server->Broadcast(sent.back());
  }
  for (int c = 0; c < 3; ++c) {
    for (int i = 0; i < kCount; ++i) {
      const auto message = clients[c].Next();
      ASSERT_TRUE(message) << "client " << c << " message " << i;
      ASSERT_TRUE(*message == sent[i]) << "client " << c << " message " << i;
    }
    EXPECT_FALSE(clients[c].Next(100ms)) << "client " << c << " got more than was sent";
  }
  for (const std::uint64_t id : ids) {
    const int started = logger->Count(Self() + ": Starting new write for client " + Pointer(id));
    const int queued = logger->Count(Self() + ": Pushing message to message queue of " + Pointer(id));
    EXPECT_GE(queued, 1) << "started " << started;
    EXPECT_EQ(started + queued, kCount);
  }
  // Every queue has run dry, so the next message starts a fresh write again.
  server->Broadcast("after");
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(clients[c].Next(), "after");
  }
  for (const std::uint64_t id : ids) {
    EXPECT_GE(logger->CountContaining(Self() + ": Starting new write for client " + Pointer(id)), 2);
  }
}

// Bursts: every client writes all its requests in one write, and every request is echoed to
// every client. Each client must receive every echo, each sender's in the order sent, and
// nothing else.
TEST_F(NamedPipeServerTest, BurstsFromSeveralClientsReachEveryClientWholeAndInOrder) {
  constexpr int kClients = 4;
  constexpr int kRequests = kBurstRequests;
  host.onMessage = [this](const std::string& message, std::uint64_t) { server->Broadcast(message); };
  Start();
  Client clients[kClients];
  for (Client& client : clients) {
    ConnectClient(client);
  }
  std::vector<std::thread> writers;
  std::atomic<int> writesFailed{0};
  for (int c = 0; c < kClients; ++c) {
    writers.emplace_back([&, c] {
      std::string burst;
      for (int i = 0; i < kRequests; ++i) {
        burst += std::to_string(c) + ":" + std::to_string(i) + ":" + Payload(40, static_cast<char>(i)) + '\0';
      }
      writesFailed += clients[c].Write(burst) ? 0 : 1;
    });
  }
  // In a function of its own, so that a failed assertion still joins the writers below.
  const auto readEverything = [&] {
    for (int c = 0; c < kClients; ++c) {
      int next[kClients] = {};
      for (int received = 0; received < kClients * kRequests; ++received) {
        const auto message = clients[c].Next();
        ASSERT_TRUE(message) << "client " << c << " after " << received << " messages";
        const std::size_t colon = message->find(':');
        ASSERT_NE(colon, std::string::npos) << *message;
        const int sender = std::stoi(message->substr(0, colon));
        ASSERT_TRUE(sender >= 0 && sender < kClients) << *message;
        const int i = next[sender]++;
        ASSERT_EQ(*message, std::to_string(sender) + ":" + std::to_string(i) + ":" + Payload(40, static_cast<char>(i)))
            << "client " << c << ", from client " << sender;
      }
      EXPECT_FALSE(clients[c].Next(100ms)) << "client " << c << " got more than was sent";
    }
  };
  readEverything();
  if (HasFatalFailure()) {
    StopServer();  // ends the writes still pending
  }
  for (std::thread& writer : writers) {
    writer.join();
  }
  EXPECT_EQ(writesFailed.load(), 0);
}

TEST_F(NamedPipeServerTest, BroadcastFromInsideOnMessageIsDeliveredWhole) {
  host.onMessage = [this](const std::string& message, std::uint64_t) { server->Broadcast(message); };
  Start();
  Client client;
  ConnectClient(client);
  const std::string big = Payload(1024 * 1024, 3);
  for (const std::string& message : {"small"s, big, ""s}) {
    ASSERT_TRUE(client.Send(message));
    const auto echoed = client.Next();
    ASSERT_TRUE(echoed);
    EXPECT_TRUE(*echoed == message) << "echo of " << message.size() << " bytes differs";
  }
}

TEST_F(NamedPipeServerTest, WritesCarryAtMost65535BytesEach) {
  Start();
  Client client;
  const std::uint64_t id = ConnectClient(client);
  const std::string fits = Payload(65534, 4);   // with its zero byte: one write of 65535
  const std::string spills = Payload(65535, 5); // needs 65535, then 1
  server->Broadcast(fits);
  EXPECT_TRUE(client.Next() == fits);
  server->Broadcast(spills);
  EXPECT_TRUE(client.Next() == spills);
  const std::string prefix = Pointer(id) + ": Write complete with code 0 and length ";
  std::vector<std::string> completions;
  WaitUntil([&] {
    completions.clear();
    for (const LoggedLine& line : logger->Lines()) {
      if (line.message.rfind(prefix, 0) == 0) {
        completions.push_back(line.message.substr(prefix.size()));
      }
    }
    return completions.size() >= 3;
  });
  EXPECT_EQ(completions, (std::vector<std::string>{"65535", "65535", "1"}));
}

TEST_F(NamedPipeServerTest, BroadcastWithNoClientConnectedIsNotKept) {
  // Made on the connection thread as the only client leaves, the broadcast is carried out
  // before that thread takes in the next client: it is sure to find nobody.
  // Shared, because the client closing at the end of the test still calls this.
  auto broadcastOnLeaving = std::make_shared<std::atomic<bool>>(true);
  host.onDisconnected = [this, broadcastOnLeaving](std::uint64_t) {
    if (broadcastOnLeaving->exchange(false)) {
      server->Broadcast("nobody hears this");
    }
  };
  Start();
  Client leaving;
  const std::uint64_t leavingId = ConnectClient(leaving);
  leaving.Close();
  ASSERT_TRUE(logger->WaitForLine("Client " + std::to_string(leavingId) + " disconnected"));
  ASSERT_EQ(logger->Count(Self() + ": Broadcasting message"), 1);
  Client client;
  ConnectClient(client);
  server->Broadcast("later");
  EXPECT_EQ(client.Next(), "later");
}

TEST_F(NamedPipeServerTest, ServerWithNoCallbacksConnectsDeliversAndDisconnects) {
  server = Server::Create(name, {}, {});
  ASSERT_TRUE(server);
  Client first, second;
  ASSERT_TRUE(first.Open(name));
  ASSERT_TRUE(first.Send("nobody listens"));
  ASSERT_TRUE(WaitUntil([&] { return logger->CountContaining("Extracted full message with length 14") == 1; }));
  first.Close();
  ASSERT_TRUE(WaitUntil([&] { return logger->CountContaining("disconnected") == 1; }));
  ASSERT_TRUE(second.Open(name));
  ASSERT_TRUE(WaitUntil([&] { return logger->CountContaining("New connection") == 2; }));
  server->Broadcast("still serving");
  EXPECT_EQ(second.Next(), "still serving");
}

// ---- errors -------------------------------------------------------------------------------

// The replies of one batch go out in one write per client at its end. A write that cannot
// start there disconnects its client ahead of every action after it, and a second disconnect
// of the client does nothing.
TEST_F(NamedPipeServerTest, AWriteThatCannotStartDisconnectsItsClientAheadOfWhatFollowsAndASecondDisconnectDoesNothing) {
  Pipes::PipeApi().writeFileEx = &WriteFileExFailingForOneClient;
  Start();
  Client a, b;
  const std::uint64_t idA = ConnectClient(a);
  const std::uint64_t idB = ConnectClient(b);
  g_failWritesTo = host.PipeOf(idB);
  host.onMessage = [&](const std::string& message, std::uint64_t) {
    if (message == "go") {
      server->Broadcast("m1");
      server->Broadcast("m2");
    } else if (message == "again") {
      server->Disconnect(idB);
      server->Broadcast("m3");
    }
  };
  ASSERT_TRUE(a.Send("go"));
  EXPECT_EQ(a.Next(), "m1");
  EXPECT_EQ(a.Next(), "m2");
  ASSERT_TRUE(host.WaitForCount("disconnected " + std::to_string(idB), 1));
  ASSERT_TRUE(logger->WaitForLine("Client " + std::to_string(idB) + " disconnected"));
  ASSERT_TRUE(a.Send("again"));
  EXPECT_EQ(a.Next(), "m3");
  GiveAnythingMoreTimeToArrive();

  EXPECT_EQ(host.CountOf("disconnected " + std::to_string(idB)), 1);
  EXPECT_EQ(host.CountOf("disconnected " + std::to_string(idA)), 0);
  EXPECT_EQ(logger->Count("Client " + std::to_string(idB) + " disconnected"), 1);
  EXPECT_EQ(logger->Count(Self() + ": Could not start asynchronous write, disconnecting"), 1);
  EXPECT_EQ(logger->Count(Self() + ": Disconnecting client " + fmt::format("{:#X}", idB) + " on error"), 1);
  // B was handed m1 and m2, for the one write that could not start; m3 found it gone.
  EXPECT_EQ(logger->Count(Self() + ": Starting new write for client " + Pointer(idB)), 1);
  EXPECT_EQ(logger->Count(Self() + ": Pushing message to message queue of " + Pointer(idB)), 1);
  const int gone = logger->Find("Client " + std::to_string(idB) + " disconnected");
  int sendsToA = 0;
  int thirdSendToA = -1;
  const auto lines = logger->Lines();
  for (std::size_t i = 0; i < lines.size() && thirdSendToA < 0; ++i) {
    const std::string& text = lines[i].message;
    if (text == Self() + ": Starting new write for client " + Pointer(idA) ||
        text == Self() + ": Pushing message to message queue of " + Pointer(idA)) {
      if (++sendsToA == 3) {
        thirdSendToA = static_cast<int>(i);
      }
    }
  }
  EXPECT_LT(gone, thirdSendToA);
  EXPECT_FALSE(b.Next(200ms));
}

TEST_F(NamedPipeServerTest, SecondServerOnTheSameNameIsRefused) {
  Start();
  Host otherHost;
  EXPECT_FALSE(Server::Create(name, otherHost.Callbacks(), {}));
  // The first one still serves.
  host.onMessage = [this](const std::string& message, std::uint64_t) { server->Broadcast(message); };
  Client client;
  ConnectClient(client);
  ASSERT_TRUE(client.Send("still here"));
  EXPECT_EQ(client.Next(), "still here");
}

TEST_F(NamedPipeServerTest, FirstConnectThatCannotStartStopsTheThreadAndTheServerCanStillBeDestroyed) {
  Pipes::PipeApi().connectNamedPipe = &ConnectNamedPipeThatCannotStart;
  Start();
  const std::string self = Self();
  ASSERT_TRUE(WaitUntil([&] { return logger->Find(self + ": All clients disconnected") >= 0; }));
  EXPECT_EQ(host.Events(), std::vector<std::string>{"unrecoverable"});
  const int error = logger->Find(self + ": Unrecoverable error when attempting to connect first client.");
  ASSERT_GE(error, 0);
  EXPECT_EQ(logger->Lines()[error].level, Tessik::v0_2::LogLevel::Error);
  server->Broadcast("never sent");
  StopServer();
  EXPECT_EQ(host.Events(), std::vector<std::string>{"unrecoverable"});
  EXPECT_GE(logger->Find(self + ": Stopped named pipe server"), 0);
}

// ---- bounds on what one client can make the server hold ------------------------------------

TEST_F(NamedPipeServerTest, ClientWhoseMessagePassesTheSizeLimitIsDisconnectedAndNobodyElseNotices) {
  Server::Options options;
  options.maxIncomingMessageSize = 1000;
  host.onMessage = [this](const std::string& message, std::uint64_t) { server->Broadcast("echo " + message); };
  Start(options);
  Client sender, other;
  const std::uint64_t senderId = ConnectClient(sender);
  ConnectClient(other);

  // A message exactly at the limit still passes.
  ASSERT_TRUE(sender.Send(Payload(1000, 6)));
  EXPECT_EQ(other.Next(), "echo " + Payload(1000, 6));
  // Then one that never ends, in pieces, while the other client keeps talking.
  ASSERT_TRUE(sender.Write(Payload(600, 7)));
  ASSERT_TRUE(other.Send("before"));
  EXPECT_EQ(other.Next(), "echo before");
  ASSERT_TRUE(sender.Write(Payload(600, 8)));
  ASSERT_TRUE(host.WaitForCount("disconnected " + std::to_string(senderId), 1));
  ASSERT_TRUE(other.Send("after"));
  EXPECT_EQ(other.Next(), "echo after");

  EXPECT_EQ(host.MessagesFrom(senderId), std::vector<std::string>{Payload(1000, 6)});
  const std::string warning = Pointer(senderId) + ": Message of 1200 bytes so far is longer than the limit of 1000, disconnecting";
  const int line = logger->Find(warning);
  ASSERT_GE(line, 0);
  EXPECT_EQ(logger->Lines()[line].level, Tessik::v0_2::LogLevel::Warning);
  EXPECT_EQ(logger->CountContaining("longer than the limit"), 1);
  EXPECT_EQ(logger->Count(Self() + ": Disconnecting client " + fmt::format("{:#X}", senderId) + " on error"), 1);
  // Its read, and the partial message with it, are gone: the other client's read is the
  // only operation left.
  EXPECT_TRUE(WaitUntil([] { return Pipes::LiveOperationCount() == 1; }));
  // Its end of the pipe is broken, not silent.
  EXPECT_FALSE(sender.Send("too late"));
}

TEST_F(NamedPipeServerTest, ClientThatNeverReadsIsDisconnectedAtTheBacklogLimitWhileAReaderGetsEverything) {
  constexpr std::size_t kLimit = 1024 * 1024;
  constexpr int kRounds = 60;  // 60 replies of 64 KiB: well past the limit
  Server::Options options;
  options.maxOutgoingBacklog = kLimit;
  std::vector<std::string> replies;
  for (int i = 0; i < kRounds; ++i) {
    replies.push_back(std::to_string(i) + ":" + Payload(64 * 1024, static_cast<char>(i)));
  }
  std::atomic<int> asked{0};
  host.onMessage = [&](const std::string&, std::uint64_t) { server->Broadcast(replies[asked++]); };
  Start(options);
  Client stuck, reader;
  const std::uint64_t stuckId = ConnectClient(stuck);
  const std::uint64_t readerId = ConnectClient(reader);

  // The reader asks for each reply once it has the previous one, as a client waiting for
  // answers does; the stuck client's share piles up behind its full pipe.
  for (int i = 0; i < kRounds; ++i) {
    ASSERT_TRUE(reader.Send("next"));
    const auto reply = reader.Next();
    ASSERT_TRUE(reply) << "reply " << i;
    ASSERT_TRUE(*reply == replies[i]) << "reply " << i << " out of order or damaged";
  }
  EXPECT_FALSE(reader.Next(100ms)) << "the reader got more than was sent";
  ASSERT_TRUE(host.WaitForCount("disconnected " + std::to_string(stuckId), 1));
  EXPECT_EQ(host.CountOf("disconnected " + std::to_string(readerId)), 0);

  const std::string prefix = Self() + ": Client " + Pointer(stuckId) + " has ";
  int warnings = 0;
  for (const LoggedLine& line : logger->Lines()) {
    if (line.message.rfind(prefix, 0) == 0) {
      ++warnings;
      EXPECT_EQ(line.level, Tessik::v0_2::LogLevel::Warning);
      EXPECT_NE(line.message.find("past the limit of 1048576, disconnecting"), std::string::npos) << line.message;
    }
  }
  EXPECT_EQ(warnings, 1);
  EXPECT_EQ(logger->CountContaining("past the limit"), 1) << "only the stuck client went past it";

  // What the stuck client did get is the start of the stream, in order, with no gap, and
  // then its pipe ends. (A disconnect discards what its pipe buffer held, so that start
  // may be empty.)
  int received = 0;
  while (const auto message = stuck.Next(500ms)) {
    ASSERT_LT(received, kRounds);
    ASSERT_TRUE(*message == replies[received]) << "message " << received;
    ++received;
  }
  EXPECT_LT(received, kRounds);
  // Its queue and write are gone with it: only the reader's read is left.
  EXPECT_TRUE(WaitUntil([] { return Pipes::LiveOperationCount() == 1; }));
  StopServer();  // before the replies that onMessage refers to
}

// ---- instances ------------------------------------------------------------------------------

TEST_F(NamedPipeServerTest, AtTheInstanceLimitTheNextClientWaitsAndIsServedOnTheDepartedInstance) {
  Server::Options options;
  options.maxInstances = 2;
  host.onMessage = [this](const std::string& message, std::uint64_t) { server->Broadcast(message); };
  Start(options);
  Client a, b, c;
  const std::uint64_t idA = ConnectClient(a);
  ConnectClient(b);
  ASSERT_TRUE(host.WaitForCount("busy", 1));
  EXPECT_FALSE(c.Open(name, 300ms));

  a.Close();
  ASSERT_TRUE(host.WaitForCount("disconnected " + std::to_string(idA), 1));
  // C is served on A's instance, under an id of its own: ids are never reused.
  const std::uint64_t idC = ConnectClient(c);
  EXPECT_EQ(host.PipeOf(idC), host.PipeOf(idA));
  EXPECT_NE(idC, idA);
  // C took the last free instance, so the limit is met again.
  EXPECT_TRUE(host.WaitForCount("busy", 2));
  ASSERT_TRUE(c.Send("hello"));
  EXPECT_EQ(c.Next(), "hello");
  EXPECT_EQ(b.Next(), "hello");
}

// The platform's limit is left at 255, which on Windows is none: only the library's own count
// keeps the third client out.
TEST_F(NamedPipeServerTest, AtTheClientBoundNoInstanceListensUntilAClientLeaves) {
  Server::Options options;
  options.maxClients = 2;
  host.onMessage = [this](const std::string& message, std::uint64_t client) { server->SendToClient(message, client); };
  Start(options);
  const std::string boundLine = Self() + ": 2 clients are connected, the limit of clients at once; the next waits until one leaves";
  std::unique_ptr<Client> held[2] = {std::make_unique<Client>(), std::make_unique<Client>()};
  std::uint64_t ids[2] = {ConnectClient(*held[0]), ConnectClient(*held[1])};
  // Logged after the choice not to listen, so from here the choice is made.
  EXPECT_TRUE(WaitUntil([&] { return logger->Count(boundLine) == 1; }));

  // The bound met again and again: by the client that takes the place given back each time.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    auto next = std::make_unique<Client>();
    EXPECT_EQ(next->TryOpen(name), static_cast<DWORD>(ERROR_PIPE_BUSY));
    EXPECT_FALSE(WaitNamedPipeW(name.c_str(), 200)) << "no place comes free while both stay";
    std::atomic<bool> placeFree{false};
    std::thread waiter([&] { placeFree = WaitNamedPipeW(name.c_str(), 10000) != FALSE; });
    const int leaving = round % 2;
    held[leaving]->Close();
    ASSERT_TRUE(host.WaitForCount("disconnected " + std::to_string(ids[leaving]), 1));
    waiter.join();
    EXPECT_TRUE(placeFree) << "a client waiting for the pipe is let in when one leaves";
    ids[leaving] = ConnectClient(*next);
    held[leaving] = std::move(next);
    const std::string text = "round " + std::to_string(round);
    ASSERT_TRUE(held[leaving]->Send(text));
    EXPECT_EQ(held[leaving]->Next(), text);
  }

  // Both gone, so the server is below the bound by two: it makes a new instance for the second
  // newcomer, and stops again at the bound.
  for (int i = 0; i < 2; ++i) {
    held[i]->Close();
    ASSERT_TRUE(host.WaitForCount("disconnected " + std::to_string(ids[i]), 1));
  }
  Client c, d, e;
  ConnectClient(c);
  ConnectClient(d);
  EXPECT_FALSE(e.Open(name, 300ms));
  ASSERT_TRUE(d.Send("still served"));
  EXPECT_EQ(d.Next(), "still served");

  // One line for the bound however often it is met; the platform never refused an instance.
  EXPECT_EQ(logger->Count(boundLine), 1);
  EXPECT_EQ(host.CountOf("busy"), 0);
}

TEST_F(NamedPipeServerTest, DisconnectAllWithoutAListeningInstanceReusesTheLowestIdsInstance) {
  Server::Options options;
  options.maxInstances = 2;
  Start(options);
  Client a, b, c;
  const std::uint64_t idA = ConnectClient(a);
  const std::uint64_t idB = ConnectClient(b);
  ASSERT_TRUE(host.WaitForCount("busy", 1));
  server->DisconnectAll();
  ASSERT_TRUE(host.WaitForCount("disconnected " + std::to_string(idB), 1));
  ASSERT_TRUE(host.WaitForCount("disconnected " + std::to_string(idA), 1));
  for (const std::uint64_t id : {idA, idB}) {
    EXPECT_TRUE(WaitUntil([&] { return logger->Count("Client " + Pointer(id) + " disconnected") == 1; }))
        << "client " << id;
  }
  const std::uint64_t idC = ConnectClient(c);
  EXPECT_EQ(host.PipeOf(idC), host.PipeOf(std::min(idA, idB)));
  EXPECT_GT(idC, std::max(idA, idB));
}

TEST_F(NamedPipeServerTest, ClientThatLeavesAtOnceIsRegisteredAndRemoved) {
  Start();
  Client quick;
  const std::uint64_t id = [&] {
    EXPECT_TRUE(quick.Open(name));
    quick.Close();
    EXPECT_TRUE(host.WaitForConnected(1));
    return host.Connected()[0];
  }();
  ASSERT_TRUE(host.WaitForCount("disconnected " + std::to_string(id), 1));
  EXPECT_EQ(host.Events(), (std::vector<std::string>{"connected " + std::to_string(id),
                                                      "disconnected " + std::to_string(id)}));
  EXPECT_TRUE(WaitUntil([&] { return logger->Find("Client " + std::to_string(id) + " disconnected") >= 0; }));
}

TEST_F(NamedPipeServerTest, ClientWhoseRegistrationRunsOutOfMemoryIsDroppedTableEntryAndAll) {
  std::atomic<bool> failNext{true};
  host.onConnected = [&](std::uint64_t) {
    if (failNext.exchange(false)) {
      throw std::bad_alloc();
    }
  };
  Start();
  Client dropped, kept;
  const std::uint64_t droppedId = ConnectClient(dropped);
  EXPECT_FALSE(dropped.Next(500ms)) << "its instance is closed";
  const std::uint64_t keptId = ConnectClient(kept);
  server->Broadcast("to everyone left");
  EXPECT_EQ(kept.Next(), "to everyone left");
  GiveAnythingMoreTimeToArrive();
  // The dropped client left no table entry: the broadcast found one client only, and no
  // disconnect ever named the closed handle. (Its value may already name the next
  // instance, and so the kept client.)
  EXPECT_EQ(logger->CountContaining(Self() + ": Starting new write for client "), 1);
  EXPECT_EQ(logger->CountContaining(Self() + ": Pushing message to message queue of "), 0);
  EXPECT_EQ(host.CountOf("disconnected " + std::to_string(droppedId)), 0);
  EXPECT_EQ(host.CountOf("disconnected " + std::to_string(keptId)), 0);
  EXPECT_EQ(logger->CountContaining(" on error"), 0);
}

// ---- the connection thread ------------------------------------------------------------------

// Holds the connection thread at the first write it starts to one pipe, until the test says go
// and the system has completed the operation of `awaited`, or the tests' deadline passes. A run
// of actions hands its first writes to the system at the end of its first batch, with the rest of
// the run still queued: so whatever the test puts in place during the hold (a request in another
// client's pipe, a client at the listening instance) is there while the run is under way and
// before it can end, however fast either thread goes. The hold sleeps between looks and runs no
// completion, so nothing the test sends is taken in early. Everything it looks at is its own or
// the server's, so that a test that gives up early leaves it nothing to read of the test's.
struct FirstWriteHold {
  std::atomic<LPOVERLAPPED> awaited{nullptr};
  std::atomic<bool> go{false};
  std::atomic<bool> reached{false};
  std::atomic<bool> released{false};
  std::atomic<HANDLE> pipe{nullptr};

  void Arm(HANDLE writesTo, LPOVERLAPPED record) {
    awaited = record;
    go = false;
    reached = false;
    released = false;
    pipe = writesTo;
  }
  bool Ready() const { return go && HasOverlappedIoCompleted(awaited.load()); }
};
FirstWriteHold g_hold;

BOOL WINAPI WriteFileExHeldAtTheFirstWriteToOnePipe(HANDLE pipe, LPCVOID data, DWORD size,
                                                    LPOVERLAPPED overlapped,
                                                    LPOVERLAPPED_COMPLETION_ROUTINE routine) {
  HANDLE held = pipe;
  if (pipe != nullptr && g_hold.pipe.compare_exchange_strong(held, nullptr)) {
    g_hold.reached = true;
    g_hold.released = WaitUntil([] { return g_hold.Ready(); });
  }
  return WriteFileEx(pipe, data, size, overlapped, routine);
}

// The records of the last read and the last connect the server started: the system marks each
// complete in place, which tells the hold that a request or a client has arrived, on Windows as
// soon as it has, under Wine once the waiting thread next asks the system anything.
std::atomic<LPOVERLAPPED> g_lastReadRecord{nullptr};
std::atomic<LPOVERLAPPED> g_lastConnectRecord{nullptr};

BOOL WINAPI ReadFileExNotingItsRecord(HANDLE pipe, LPVOID data, DWORD size, LPOVERLAPPED overlapped,
                                      LPOVERLAPPED_COMPLETION_ROUTINE routine) {
  g_lastReadRecord = overlapped;
  return ReadFileExNotingPipe(pipe, data, size, overlapped, routine);
}

BOOL WINAPI ConnectNamedPipeNotingItsRecord(HANDLE pipe, LPOVERLAPPED overlapped) {
  g_lastConnectRecord = overlapped;
  return ConnectNamedPipe(pipe, overlapped);
}

// How many of the run's sends to `client` the server has carried out so far.
int SendsCarriedOutTo(const RecordingLogger& logger, const std::string& self, std::uint64_t client) {
  return logger.Count(self + ": Pushing message to message queue of " + Pointer(client)) +
         logger.Count(self + ": Starting new write for client " + Pointer(client));
}

// Another thread's run of actions keeps the action event set from its first action to its last,
// and a wait that finds the event set need not run completions. A request that arrives while the
// run is under way must still be handed over before the run ends.
//
// The run is queued whole while the connection thread is held at the start of a main wait, so
// that the wait finds the action event set and the run's first batch is a full one, however the
// two threads' speeds compare.
std::atomic<bool> g_holdNextWait{false};
std::atomic<bool> g_waitHeld{false};
std::atomic<bool> g_runQueued{false};

DWORD WINAPI WaitHeldUntilTheRunIsQueued(DWORD count, const HANDLE* handles, BOOL all, DWORD timeout,
                                         BOOL alertable) {
  if (g_holdNextWait.exchange(false)) {
    g_waitHeld = true;
    (void)WaitUntil([] { return g_runQueued.load(); });
  }
  return WaitForMultipleObjectsEx(count, handles, all, timeout, alertable);
}

TEST_F(NamedPipeServerTest, ReadsCompleteWhileALongRunOfActionsKeepsTheActionEventSet) {
  Pipes::PipeApi().readFileEx = &ReadFileExNotingItsRecord;
  Pipes::PipeApi().writeFileEx = &WriteFileExHeldAtTheFirstWriteToOnePipe;
  Pipes::PipeApi().waitForMultipleObjectsEx = &WaitHeldUntilTheRunIsQueued;
  std::atomic<int> sendsSeenAtPing{-1};
  std::uint64_t idA = 0;
  host.onMessage = [&](const std::string& message, std::uint64_t) {
    if (message == "ping") {
      sendsSeenAtPing = SendsCarriedOutTo(*logger, Self(), idA);
    }
  };
  Start();
  Client a, b;
  idA = ConnectClient(a);
  const std::uint64_t idB = ConnectClient(b);
  // Neither client reads, and nothing has been written yet: B's first read is the last started.
  const LPOVERLAPPED pingRead = g_lastReadRecord.load();
  ASSERT_NE(pingRead, nullptr);
  g_runQueued = false;
  g_waitHeld = false;
  g_holdNextWait = true;
  // The thread may be in a wait that began before the hold was set: a message to B, which
  // neither counts for A nor brings in a read, takes it round to the next.
  server->SendToClient("wake", idB);
  ASSERT_TRUE(WaitUntil([] { return g_waitHeld.load(); }));
  g_hold.Arm(host.PipeOf(idA), pingRead);
  for (int i = 0; i < kFlood; ++i) {
    server->Broadcast("x");
  }
  g_runQueued = true;
  ASSERT_TRUE(WaitUntil([] { return g_hold.reached.load(); }));
  ASSERT_TRUE(b.Send("ping"));
  g_hold.go = true;
  ASSERT_TRUE(WaitUntil([&] { return sendsSeenAtPing >= 0; }, 60s));
  EXPECT_TRUE(g_hold.released) << "the ping's read never completed during the hold";
  EXPECT_LT(sendsSeenAtPing.load(), kFlood) << "the ping was handed over only once the run had ended";
}

// Replies sent from inside onMessage are carried out without a wake through the action event;
// a long run of them must still let in a client that arrives while it is under way, before it
// ends, and every reply must still arrive.
TEST_F(NamedPipeServerTest, ClientsConnectWhileALongRunOfRepliesIsUnderWay) {
  Pipes::PipeApi().connectNamedPipe = &ConnectNamedPipeNotingItsRecord;
  Pipes::PipeApi().writeFileEx = &WriteFileExHeldAtTheFirstWriteToOnePipe;
  std::atomic<std::uint64_t> idA{0};
  std::atomic<int> sendsSeenAtConnect{-1};
  host.onMessage = [&](const std::string& message, std::uint64_t) {
    if (message == "flood") {
      for (int i = 0; i < kFlood; ++i) {
        server->Broadcast("x" + std::to_string(i));
      }
    }
  };
  host.onConnected = [&](std::uint64_t client) {
    if (idA != 0 && client != idA) {
      sendsSeenAtConnect = SendsCarriedOutTo(*logger, Self(), idA);
    }
  };
  Start();
  Client a, late;
  idA = ConnectClient(a);
  // Every connect goes through one record. A's connect started the next instance's before the
  // connection thread could read A's flood, so by the hold the record is that connect's.
  const LPOVERLAPPED lateConnect = g_lastConnectRecord.load();
  ASSERT_NE(lateConnect, nullptr);
  g_hold.Arm(host.PipeOf(idA), lateConnect);
  ASSERT_TRUE(a.Send("flood"));
  ASSERT_TRUE(WaitUntil([] { return g_hold.reached.load(); }));
  ASSERT_TRUE(late.Open(name));
  g_hold.go = true;
  ASSERT_TRUE(WaitUntil([&] { return sendsSeenAtConnect >= 0; }, 60s));
  EXPECT_TRUE(g_hold.released) << "the late client's connect never completed during the hold";
  EXPECT_LT(sendsSeenAtConnect.load(), kFlood) << "the client was let in only once the run had ended";
  for (int i = 0; i < kFlood; ++i) {
    const auto reply = a.Next();
    ASSERT_TRUE(reply) << "reply " << i;
    ASSERT_EQ(*reply, "x" + std::to_string(i));
  }
}

// The destructor waits for the connection thread to end, so a callback that destroyed its
// server would wait for itself. The thread rule ends the process at the call, naming it.
TEST_F(NamedPipeServerTest, DestroyingTheServerFromItsOwnCallbackEndsTheProcessNamingTheRule) {
#ifndef SORVANE_RULE_CHECKS
  GTEST_SKIP() << "rule checks are off in this tree";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        host.onMessage = [this](const std::string&, std::uint64_t) { server.reset(); };
        Start();
        Client client;
        ConnectClient(client);
        client.Send("stop");
        client.Next();
      },
      "rule broken: never runs on the pipe server's own connection thread");
}

TEST_F(NamedPipeServerTest, ShutdownWithClientsConnectedDrainsEveryOperationSilently) {
  Start();
  Client a, b;
  ConnectClient(a);
  ConnectClient(b);
  // Writes in flight and messages queued behind them, plus a read pending per client.
  for (int i = 0; i < 8; ++i) {
    server->Broadcast(Payload(64 * 1024, static_cast<char>(i)));
  }
  ASSERT_TRUE(WaitUntil([&] { return logger->CountContaining("Pushing message to message queue of") == 14; }));
  // The writes start once the batch of broadcasts has been queued, a moment after the last
  // line above; a client that never reads keeps each write in flight from then on.
  EXPECT_TRUE(WaitUntil([] { return Pipes::LiveOperationCount() == 4u; })) << Pipes::LiveOperationCount();
  const std::string self = Self();
  StopServer();

  EXPECT_EQ(Pipes::LiveOperationCount(), 0u);
  EXPECT_EQ(host.CountOf("disconnected " + std::to_string(host.Connected()[0])), 0);
  EXPECT_EQ(host.CountOf("disconnected " + std::to_string(host.Connected()[1])), 0);
  const int disconnecting = logger->Find(self + ": Disconnecting all clients");
  const int disconnected = logger->Find(self + ": All clients disconnected");
  const int stopped = logger->Find(self + ": Stopped named pipe server");
  ASSERT_GE(disconnecting, 0);
  EXPECT_LT(disconnecting, disconnected);
  EXPECT_LT(disconnected, stopped);
  for (const LoggedLine& line : logger->Lines()) {
    EXPECT_NE(line.message.rfind("Client ", 0), 0u) << "no per-client line at shutdown: " << line.message;
  }
  EXPECT_EQ(logger->Categories(), std::set<std::string>{"Sorvane.Windows.IPC.NamedPipes"});
}

TEST_F(NamedPipeServerTest, LifecycleLinesNameTheServerAndTheInstance) {
  Start();
  const std::string self = Self();
  Client client;
  const std::uint64_t id = ConnectClient(client);
  StopServer();
  const auto lines = logger->Lines();
  ASSERT_GE(lines.size(), 3u);
  std::string utf8Name(name.begin(), name.end());  // the test's names are ASCII
  EXPECT_EQ(lines[0].message, "Creating named pipe server for " + utf8Name);
  EXPECT_EQ(lines[0].level, Tessik::v0_2::LogLevel::Info);
  EXPECT_GE(logger->Find(self + ": Connecting first client"), 0);
  EXPECT_GE(logger->Find(self + ": New connection " + Pointer(id)), 0);
  EXPECT_GE(logger->Find("Starting asynchronous read from named pipe server " + Pointer(id) + "."), 0);
  EXPECT_EQ(self.rfind("0x", 0), 0u);
}

}  // namespace
