// The connection thread's loop: its waits, the completions let in between actions, and the
// turns in which parked reads hand their messages over, so that neither one client's flood nor a
// long run of actions keeps the stop, a connect or the other clients waiting.

#include "NamedPipeServer.h"

#include "ConnectionThread.h"
#include "ConnectionThreadData.h"
#include "PipeAsyncCommunication.h"
#include "PipeLog.h"
#include "Win32PipeApi.h"

#include "platform/win32/CleanupCall.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <mutex>
#include <utility>

namespace Sorvane::Windows::IPC::NamedPipes::v0_1 {

namespace {

// Completions run between two actions, at most this many waits of them at a time. A read's
// completion only parks the read, so no completion queues another and each wait ends.
constexpr int kMaxCompletionsBetweenActions = 64;
// After this many actions without a run of completions, completions, connects and a stop get
// their turn; a zero-time wait costs a round trip to the kernel, too much to pay after every
// action. Counted across waits: a thread that keeps a few actions queued whenever this one
// waits keeps the action event set at every wait, and a wait that finds an event set may run
// no completion at all.
constexpr int kActionsBetweenCompletionRuns = 8;
// Actions are carried out in batches: all the replies to what one read brought in are queued
// before anything goes to the system, and then each client gets one write for all of them.
// A batch ends when the queue is empty or after this many, so that completions, connects and
// a stop still get their turn within a long run.
constexpr int kActionsPerBatch = 1024;
// Clients' messages are handed over only while the action queue holds less than a batch and
// less than this many bytes: a client that writes faster than its messages are handled waits
// in its own pipe, not in our memory. One message may bring more (the largest reply is
// megabytes); the next waits until it has been handled.
constexpr std::size_t kMaxQueuedActions = kActionsPerBatch;
// Reads served inside one main wait that may start their client's next read there too, so that
// a request that has already arrived is answered in the same wait; past this many the next read
// waits for the wait to return, so that a client that keeps writing cannot keep it running and
// the loop's turn (the stop, connects, other threads' actions) comes after every second request
// of a client at the latest.
constexpr int kReadsChainedPerWait = 1;
constexpr std::size_t kMaxQueuedActionBytes = 4 * 1024 * 1024;
// Messages one read hands over in one turn. The queue's bound alone would let one client fill
// it at every turn, and a request of another client would then wait behind a whole queue of
// its replies, each broadcast to everyone: with a short turn it waits for a few messages of
// each client ahead of it in the round.
constexpr int kMessagesPerTurn = 16;
// A client alone has nobody to be fair to, and short turns cut its burst in two: the main wait
// took its share of turns of a read's messages and wrote their replies, and the rest went out
// after the wait in a second write for every read. So its turn ends only where the queue's room
// does, while what waits behind its write in flight is less than this. A client that falls
// behind on its replies, as a flooder does, keeps short turns: with long ones, a stop under one
// client's flood of empty messages took a second instead of a few milliseconds.
constexpr std::size_t kLoneTurnBacklog = 64 * 1024;
// Reads' turns taken inside one main wait. Every completion that the wait runs would otherwise
// serve the reads, and a wait that runs the completions of hundreds of clients would not return
// before all of them had had their turns: the stop, a connect and other threads' actions would
// wait for the whole round. Past this the completions only park their reads, and the turns go on
// once the wait has returned, where the stop and connects are looked at between them.
constexpr int kTurnsPerWait = 8;
// How often a look at a connect reads its event as well as its record (ConnectCame): after a
// wait while several clients are connected, or after a long run of actions, every this many,
// and never after a wait while one client alone is (SignalledWithoutWaiting says why); in a
// round of turns, every kTurnsPerConnectEvent; inside a wait, before its third serving.
constexpr int kLooksPerConnectEvent = 8;
constexpr int kTurnsPerConnectEvent = 64;

// Lets the completion routines already queued for this thread run. A wait that finds an
// event set may report the event without running them, so a run of queued actions that
// keeps the action event set would otherwise starve every read and write. The platform
// promises nothing on how many routines one zero-time alertable wait runs, hence the loop.
void LetQueuedCompletionsRun() {
  ON_SOME_CONNECTION_THREAD();
  for (int run = 0; run < kMaxCompletionsBetweenActions; ++run) {
    if (SleepEx(0, TRUE) != WAIT_IO_COMPLETION) {
      return;
    }
  }
}

}  // namespace

// Asked before every message a client's read hands over, so it takes no lock: the shared queue
// as it stood at its last change, and the thread's own. Another thread may queue more the moment
// after, with or without a lock, so a locked look would bound nothing more tightly.
bool Server::ActionQueueHasRoom() {
  ON_CONNECTION_THREAD();
  return sharedActionCount.load(std::memory_order_relaxed) + ownActions.size() < kMaxQueuedActions &&
         sharedActionBytes.load(std::memory_order_relaxed) + ownActionsHeldBytes < kMaxQueuedActionBytes;
}

DWORD Server::SignalledWithoutCompletions(bool withActions) const {
  ON_CONNECTION_THREAD();
  const HANDLE events[] = {stopEvent.Get(), connectEvent.Get(), actionEvent.Get()};
  return WaitForMultipleObjectsEx(withActions ? 3 : 2, events, FALSE, 0, FALSE);
}

// A look at the events after every wait that ran completions cost a system call each time: two
// per round trip. The stop and the action event are ours to set, so their flags say as much as
// the events; a connect is the system's (ConnectCame).
DWORD Server::SignalledWithoutWaiting(const ConnectionThreadData& data, bool withActions) {
  ON_CONNECTION_THREAD();
  if (stopRequested.load(std::memory_order_acquire)) {
    return WAIT_OBJECT_0;
  }
  // A wait that served more than twice ran the completions of several clients (one client's
  // requests are served at most twice in one wait), the case where the record lags, and a wait
  // whose serving found the connect says so; after any other the event is read every few looks,
  // but for a wait while one client alone is connected, which is every wait of a plain round
  // trip, one request or two in it. Behind a wait the record lags only until this thread's next
  // wait, which takes the system's news before it runs any completion, so the look after that
  // wait finds the connect in the record: the event would cost a call on every few round trips
  // to learn of it one wait sooner. Where no wait comes for long, in a long run of actions or of
  // turns, the event is still read.
  const bool loneClientsWait = withActions && clients.size() == 1;
  const bool readEvent = servesInWait > 2 || connectSeenInWait ||
                         (!loneClientsWait && ++connectLooks % kLooksPerConnectEvent == 0);
  servesInWait = 0;
  connectSeenInWait = false;
  if (ConnectCame(data, readEvent)) {
    const DWORD signalled = SignalledWithoutCompletions(withActions);
    if (signalled != WAIT_TIMEOUT) {
      return signalled;
    }
  }
  if (withActions) {
    std::lock_guard lock(actionsMutex);
    if (actionEventSet) {
      return WAIT_OBJECT_0 + 2;
    }
  }
  return WAIT_TIMEOUT;
}

// Only the table can keep a read for its client, and a read whose client has gone ends at its
// completion, so the client is found; the read is dropped should it not be.
void Server::ParkRead(ClientId client, std::unique_ptr<ReadOperation, ParkedReadDeleter> read) {
  ON_CONNECTION_THREAD();
  const auto found = clients.find(client);
  SORVANE_RULE(found != clients.end(), "a parked read belongs to a client in the table");
  if (found != clients.end()) {
    found->second.parkedRead = std::move(read);
    readsParked = true;
  }
}

// The turns go round the clients from the one after the last served, so that a client whose
// messages fill the queue at every turn cannot keep the others' turns from coming.
void Server::ContinueParkedReads(bool startNext) {
  ON_CONNECTION_THREAD();
  // Round after round, while the queue has room and the last round handed something over: a
  // client alone with its burst still fills the queue before the thread looks at anything else,
  // in short turns, so that a read found waiting meanwhile is next in the round.
  int turns = 0;
  bool handedOver = true;
  while (readsParked && handedOver) {
    readsParked = false;
    handedOver = false;
    auto entry = clients.upper_bound(lastReadTurn);
    for (std::size_t visited = 0; visited < clients.size(); ++visited, ++entry) {
      if (entry == clients.end()) {
        entry = clients.begin();
      }
      ClientRecord& record = entry->second;
      if (!record.parkedRead || record.queue->disconnecting) {
        continue;  // reading, or about to be swept with its read
      }
      // The rest of the round waits for the stop or a connect, or for the next wait's share.
      const bool yield = !ActionQueueHasRoom() || stopRequested.load(std::memory_order_acquire) ||
                         (servingInWait && turnsLeftInWait == 0) ||
                         (turns > 0 && ConnectCame(*connectionData, turns % kTurnsPerConnectEvent == 0));
      if (yield) {
        readsParked = true;
        return;
      }
      ++turns;
      if (servingInWait) {
        --turnsLeftInWait;
      }
      lastReadTurn = entry->first;
      const MessageQueue& queue = *record.queue;
      const bool keepsUpAlone =
          clients.size() == 1 && queue.unwrittenBytes - std::min(queue.unwrittenBytes, queue.inFlightBytes) < kLoneTurnBacklog;
      const int turnLength = keepsUpAlone ? std::numeric_limits<int>::max() : kMessagesPerTurn;
      messagesLeftInTurn = turnLength;
      // Its messages only queue actions and mark clients: the table holds still meanwhile.
      record.parkedRead = ContinueAsyncRead(std::move(record.parkedRead), startNext);
      handedOver = handedOver || messagesLeftInTurn < turnLength;
      readsParked = readsParked || record.parkedRead != nullptr;
    }
  }
}

// A request and its reply then cost one wait, the read and the write, as a server that writes
// back from its read's completion does: the write is issued inside the wait, and the system runs
// its completion before the wait returns; the next read too, so that a request already there is
// answered in the same wait. After the first such turn in one wait the next reads are started
// once it has returned, so a client that keeps writing cannot keep the wait from returning. Nothing
// here waits, so no completion runs inside another; a host's callback that waits alertably
// finds no serving set.
void Server::ServeInWait(ConnectionThreadData& data) {
  ON_CONNECTION_THREAD();
  // The wait returns sooner without serving: for the stop, once its share of turns is taken,
  // and for a connect, which is looked at before every serving but a wait's first (its event
  // before the third only, which no single client's requests reach), so that a client's
  // requests and replies cost no look.
  if (stopRequested.load(std::memory_order_acquire) || turnsLeftInWait == 0) {
    return;
  }
  if (servesInWait > 0 && ConnectCame(data, servesInWait == 2)) {
    connectSeenInWait = true;
    return;
  }
  ++servesInWait;
  const ServingInWait serving = std::exchange(t_servingInWait, ServingInWait{});
  servingInWait = true;
  DisconnectLeavingClients(data);
  ContinueParkedReads(false);
  DisconnectLeavingClients(data);
  for (int batch = 0; batch < kActionsPerBatch && HandleNextAction(data); ++batch) {
    DisconnectLeavingClients(data);
    if (WritesOfCutOffClientsInFlight()) {
      // Their cancellations complete in this wait once we return, and the thread carries out
      // the rest after it, as the rest of any batch waits for them.
      break;
    }
  }
  StartQueuedWrites();
  // The next reads after the writes, as a server that reads once it has written does: the
  // later they start, the likelier the client's next request is there already.
  if (++readsServedInWait <= kReadsChainedPerWait) {
    ContinueParkedReads(true);
    DisconnectLeavingClients(data);
  }
  servingInWait = false;
  t_servingInWait = serving;
}

// The connect's record costs nothing to read, but it can still read pending after the event is
// set: under Wine it is written only when this thread next takes the system's news of the
// connect, while the event is already set. A connect missed that way waits for a wait that
// reports it, which a steady run of completions may put off. The event, always right, costs a
// system call, which after every wait came to one more on every round trip (3.95 calls of the
// thread per round trip against 3.00): the callers read it (`readEvent`) where a lag is likely,
// after a wait that ran the completions of several clients, and every so often elsewhere.
bool Server::ConnectCame(const ConnectionThreadData& data, bool readEvent) {
  ON_CONNECTION_THREAD();
  using Connect = ConnectionThreadData::Connect;
  if (data.connect == Connect::None) {
    return false;
  }
  if (data.connect == Connect::SignalledHere || HasOverlappedIoCompleted(data.connectOverlapped.get())) {
    return true;
  }
  return readEvent && ConnectWaiting();
}

bool Server::ConnectWaiting() const {
  ON_CONNECTION_THREAD();
  return WaitForSingleObjectEx(connectEvent.Get(), 0, FALSE) == WAIT_OBJECT_0;
}

void Server::ConnectionThread(Callbacks callbacks, Options options,
                              Win32::UniqueFileHandle firstInstance) {
  t_connectionThreadOf = this;
  connectionThreadId.store(GetCurrentThreadId(), std::memory_order_relaxed);
  ConnectionThreadData data{options, std::move(callbacks), nullptr, std::move(firstInstance),
                            connectEvent.Get()};
  connectionData = &data;
  PIPE_LOG(Info, "{}: Connecting first client", fmt::ptr(this));
  if (!ConnectNextClient(data)) {
    PIPE_LOG(Error, "{}: Unrecoverable error when attempting to connect first client.",
             fmt::ptr(this));
    data.callbacks.onUnrecoverableError();
    stopRequested.store(true, std::memory_order_release);
    SORVANE_CLEANUP(SetEvent(stopEvent.Get()));
  }

  const HANDLE events[] = {stopEvent.Get(), connectEvent.Get(), actionEvent.Get()};
  int actionsSinceCompletions = 0;
  for (;;) {
    DisconnectLeavingClients(data);
    ContinueParkedReads();
    // A turn may have ended in a failed read, or in a message past the client's limits.
    DisconnectLeavingClients(data);
    // Actions this thread queued for itself are taken on as if the action event had woken
    // it, without a wait. Before any wait, the batch just handled goes out.
    const bool ownWaiting = OwnActionsWaiting();
    if (!ownWaiting) {
      StartQueuedWrites();
    }
    DWORD result = WAIT_OBJECT_0 + 2;
    if (!ownWaiting) {
      t_servingInWait = {[](void* server, void* threadData) {
                           static_cast<Server*>(server)->ServeInWait(*static_cast<ConnectionThreadData*>(threadData));
                         },
                         this, &data};
      readsServedInWait = 0;
      servesInWait = 0;
      turnsLeftInWait = kTurnsPerWait;
      result = PipeApi().waitForMultipleObjectsEx(3, events, FALSE, INFINITE, TRUE);
      t_servingInWait = ServingInWait{};
    }
    if (result == WAIT_OBJECT_0 + 2 && actionsSinceCompletions >= kActionsBetweenCompletionRuns) {
      // Many actions, however they came, and no completion since: the queued completions let
      // in without waiting, and a look at stop and connect.
      actionsSinceCompletions = 0;
      StartQueuedWrites();
      LetQueuedCompletionsRun();
      const DWORD signalled = SignalledWithoutWaiting(data, false);
      if (signalled != WAIT_TIMEOUT) {
        result = signalled;
      }
    } else if (result == WAIT_IO_COMPLETION) {
      // A wait that ran completions may not have looked at the events at all: the platform
      // does not say which it serves first when both are ready.
      actionsSinceCompletions = 0;
      const DWORD signalled = SignalledWithoutWaiting(data, true);
      if (signalled != WAIT_TIMEOUT) {
        result = signalled;
      }
    }
    if (result == WAIT_OBJECT_0 || result == WAIT_FAILED) {
      break;
    }
    // The completions that just ran may have marked clients to go; they go before anything
    // is sent to them. The reads among them take their turn before the next batch, not after
    // it: a request that arrived during a long run is handed over while the run goes on.
    DisconnectLeavingClients(data);
    ContinueParkedReads();
    DisconnectLeavingClients(data);
    if (result == WAIT_OBJECT_0 + 1) {
      HandleNewConnection(data);
    } else if (result == WAIT_OBJECT_0 + 2) {
      for (int batch = 0; batch < kActionsPerBatch && HandleNextAction(data); ++batch) {
        ++actionsSinceCompletions;
        DisconnectLeavingClients(data);
        if (WritesOfCutOffClientsInFlight()) {
          // What they hold is counted as freed already, but is freed only when their
          // cancellations complete: the rest of the batch would otherwise pile up on top of it.
          LetQueuedCompletionsRun();
          actionsSinceCompletions = 0;
        }
      }
    }
  }

  DisconnectEveryoneAtShutdown(data);
  connectionData = nullptr;
  // The system may give the id to a thread started after this one ends, which may be the one
  // that destroys the server.
  connectionThreadId.store(0, std::memory_order_relaxed);
}

}  // namespace Sorvane::Windows::IPC::NamedPipes::v0_1
