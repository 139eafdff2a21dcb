#pragma once

// A multi-client named-pipe server. One connection thread per server accepts clients,
// reads their messages and writes to them; every pipe operation is issued and completes
// on that thread, so other threads only ever queue actions for it.

#include "QueuedMessage.h"
#include "logging/Logger.h"
#include "platform/win32/SlimMutex.h"
#include "platform/win32/UniqueHandle.h"

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

namespace Sorvane::Windows::IPC::NamedPipes::v0_1 {

// The library's logger, category "Sorvane.Windows.IPC.NamedPipes". The host fills it
// before it creates a server; while it is empty the library logs nothing.
extern std::shared_ptr<Tessik::v0_2::Logger> pipeLogger;

// Names one connected client. Never reused within a server's life: an id that has gone,
// or an operation of a client that has gone, can name nobody else. (Handle values, which
// once served as ids, are reused at once.)
using ClientId = std::uint64_t;

struct ReadOperation;
struct ParkedReadDeleter {
  void operator()(ReadOperation* read) const noexcept;
};

struct BroadcastAction {};

class Server {
 public:
  static constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max();

  struct Options {
    bool rejectRemoteClients = true;
    std::uint8_t maxInstances = 255;  // 255: no limit
    std::uint32_t inBufferSize = 65536;
    std::uint32_t outBufferSize = 65536;
    std::uint32_t defaultTimeout = 50;  // milliseconds
    SECURITY_ATTRIBUTES* securityAttributes = nullptr;
    // Any local program may connect, so what one client may make the server hold is
    // bounded here; past either bound the client is disconnected with a Warning line.
    // Longest message a client may send, its zero byte not counted.
    std::size_t maxIncomingMessageSize = kUnlimited;
    // Bytes handed to one client and not yet written to its pipe (zero bytes included).
    std::size_t maxOutgoingBacklog = kUnlimited;
    // Bytes held for all clients together and not yet written, each message counted once
    // however many clients it waits for.
    std::size_t maxOutgoingTotal = kUnlimited;
    // Bytes of the heap that the clients' unfinished messages hold together; past it the
    // client whose unfinished message holds the most goes.
    std::size_t maxUnfinishedTotal = kUnlimited;
    // Clients connected at once. At the bound no instance listens until one of them leaves, so
    // the next client finds the pipe busy, as it would at the platform's instance limit, and
    // may wait for it; a Warning line marks the first time the bound is reached. The
    // platform's limit (maxInstances) does not serve here: its 255 means no limit at all on
    // Windows, and each connection holds its buffers and records. kUnlimited: no bound of the
    // library's own. The first client is always accepted, since the first instance listens
    // from the start.
    std::size_t maxClients = kUnlimited;
  };

  // All run on the connection thread, never under a lock of the library, so each may
  // call Broadcast. None may destroy the server.
  struct Callbacks {
    std::function<void(std::uint64_t)> onClientConnected;
    // The message's bytes, lent for the call only: nothing is copied for a message that
    // arrived whole in one read.
    std::function<void(std::string_view, std::uint64_t)> onMessage;
    std::function<void(std::uint64_t)> onClientDisconnected;
    // The platform refused the next instance (its limit, maxInstances); not called at maxClients.
    std::function<void()> onAllInstancesBusy;
    std::function<void()> onUnrecoverableError;
  };

  // Outgoing messages of one client, and what its operations must know of it. Shared by
  // the client table and the client's read and write in flight, so that an operation can
  // finish safely after its client has been removed, and knows that it has.
  struct MessageQueue {
    // Shared with every other recipient of the same message.
    std::deque<QueuedMessage> messages;
    bool writeInProgress = false;
    // What the messages being written and those in `messages` cost (QueuedMessage::Cost),
    // until each has been written whole.
    std::size_t unwrittenBytes = 0;
    // The part of unwrittenBytes that the write in flight carries; it goes only once that write
    // completes or its cancellation does.
    std::size_t inFlightBytes = 0;
    // What the client's unfinished incoming message holds of the heap, as last counted into the
    // server's total.
    std::size_t unfinishedBytes = 0;
    // Set when the client is to go (past a limit, memory ran out for it, its I/O failed):
    // nothing more is queued for it, and the connection thread disconnects it before it
    // takes on anything else. Setting it allocates nothing.
    bool disconnecting = false;
    // Set when the client has left the table. Its pipe handle may already serve another
    // client, so its operations end at their next completion without touching the pipe.
    bool gone = false;
  };

  struct DisconnectAllAction {};

  enum class ReuseHandle { No = 0, Yes = 1 };

  // Empty when the first pipe instance cannot be made (for example because the name is
  // already served) or its events cannot be created.
  static std::unique_ptr<Server> Create(std::wstring name, Callbacks callbacks, Options options);

  // Disconnects every client without calling onClientDisconnected and discards queued
  // actions. Must not run on the connection thread.
  ~Server();

  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Queues the message for every client connected when the connection thread gets to it.
  // Any thread.
  void Broadcast(std::string message);

  // Queues the message for one client; dropped if that client has gone by then. Any thread.
  void SendToClient(std::string message, ClientId client);

  // Queue a disconnect behind the actions already queued. Any thread.
  void Disconnect(ClientId client);
  void DisconnectAll();

 private:
  struct SendAction {
    std::string message;
    std::variant<ClientId, std::vector<ClientId>, BroadcastAction> recipients;
  };
  struct DisconnectAction {
    std::variant<ClientId, std::vector<ClientId>, DisconnectAllAction> clients;
  };
  using ConnectionThreadAction = std::variant<SendAction, DisconnectAction>;
  struct ConnectionThreadData;

  // One connected client: its pipe instance, what waits to be written to it, and its read
  // while that waits for its turn.
  struct ClientRecord {
    Win32::UniqueFileHandle pipe;
    std::shared_ptr<MessageQueue> queue;
    std::unique_ptr<ReadOperation, ParkedReadDeleter> parkedRead;
  };

  Server(std::wstring pipeName, Callbacks callbacks, Options options,
         Win32::UniqueFileHandle firstInstance, Win32::UniqueHandle connect,
         Win32::UniqueHandle stop, Win32::UniqueHandle action);

  // Whether the caller is this server's connection thread: the thread's id, which the system
  // keeps in the thread's own block, where a thread_local costs a library call.
  bool OnOwnConnectionThread() const noexcept {
    return GetCurrentThreadId() == connectionThreadId.load(std::memory_order_relaxed);
  }
  void Enqueue(ConnectionThreadAction action);
  // What one queued action holds: its record in the queue and its message's bytes.
  static std::size_t HeldByAction(const ConnectionThreadAction& action) noexcept;
  // Called with actionsMutex held, after an action went into the queue.
  void WakeForNewAction();
  // From here on, the members run on the connection thread alone, and check it at their entry.
  // True when the queue holds actions that the connection thread queued for itself and
  // that no event announces: it takes them on before it waits again.
  bool OwnActionsWaiting();
  void ConnectionThread(Callbacks callbacks, Options options, Win32::UniqueFileHandle firstInstance);
  static bool ConnectNextClient(ConnectionThreadData& data);
  // False when the queue was empty.
  bool HandleNextAction(ConnectionThreadData& data);
  void HandleNewConnection(ConnectionThreadData& data);
  void HandleSendAction(SendAction& action);
  void HandleDisconnectAction(DisconnectAction action, ConnectionThreadData& data);
  void DisconnectClientAndReuseHandle(ClientId client, ConnectionThreadData& data);
  static ReuseHandle ReuseWhenNoneListens(const ConnectionThreadData& data);
  // Sets a kept instance listening; an empty handle does nothing.
  void ListenOnReturnedHandle(Win32::UniqueFileHandle pipe, ConnectionThreadData& data);
  // Ends the client's reads, writes and connection, and marks it gone for their completions.
  // The instance is returned for listening again with ReuseHandle::Yes, else closed.
  Win32::UniqueFileHandle TakeDown(ClientRecord& record, ReuseHandle reuse);
  // The pipe instance kept for reuse, or an empty handle when none was.
  Win32::UniqueFileHandle DisconnectClient(ClientId client, Callbacks& callbacks, ReuseHandle reuse);
  Win32::UniqueFileHandle DisconnectAllClients(Callbacks& callbacks, ReuseHandle reuse);
  void DisconnectEveryoneAtShutdown(ConnectionThreadData& data);
  // Marks the client for disconnection ahead of every queued action. Allocates nothing.
  void ScheduleDisconnectOnError(ClientId client) noexcept;
  void MarkForDisconnect(MessageQueue& queue) noexcept;
  void DisconnectLeavingClients(ConnectionThreadData& data);
  template <typename Visit>
  void ForEachRecipient(const SendAction& action, Visit&& visit);
  // `traced`: whether its Trace line is wanted, asked once for all the message's recipients.
  void SendMessageToClient(const OutgoingMessageRef& message, ClientId client,
                           const ClientRecord& recipient, bool traced);
  // Counts the message's cost into the client's backlog; false (and the client on its way
  // out) when that would pass the limit.
  bool AdmitToBacklog(std::size_t cost, ClientId client, MessageQueue& queue);
  // While more than the total bound is held, the client with the most queued behind its write
  // in flight goes.
  void EnforceTotalBound();
  // Counts what the client's unfinished message now holds into the total; while the total is
  // past its bound, the client whose unfinished message holds the most goes.
  void NoteUnfinished(MessageQueue& queue, std::size_t held) noexcept;
  // Forgets the clients in `releasing` whose queue has gone; true when some are left.
  bool WritesOfCutOffClientsInFlight();
  void StartQueuedWrites();
  // Whether the action queue has room for what one more client message may bring.
  bool ActionQueueHasRoom();
  // With actionsMutex held, after the shared queue changed: publishes its size.
  void NoteSharedQueue();
  void ParkRead(ClientId client, std::unique_ptr<ReadOperation, ParkedReadDeleter> read);
  // Gives the parked reads their turns, going round the clients, while the action queue has room,
  // no stop or connect waits and (inside the main wait) the wait's share is not used up; a turn
  // hands over a few messages at most.
  // Without `startNext` a read whose bytes have all been taken stays parked, for the next call
  // to start its next read.
  void ContinueParkedReads(bool startNext = true);
  // What the thread does between two waits, done inside its main wait by the completion of a
  // read: the reads' turns (their next reads started there only for the first in one wait), one
  // batch of actions, the writes it queued.
  void ServeInWait(ConnectionThreadData& data);
  // Whether a client's connect has come: its record, and its event too with `readEvent`.
  bool ConnectCame(const ConnectionThreadData& data, bool readEvent);
  // The connect's event, looked at without letting completions run.
  bool ConnectWaiting() const;
  // Stop, connect and (with `withActions`) the action event, looked at without letting queued
  // completions run, so that the answer never waits for them: WAIT_TIMEOUT when none is set.
  DWORD SignalledWithoutCompletions(bool withActions) const;
  // The same answer, from what this process can see of the three without a system call where it
  // can: the stop asked for, the connect's record completed, the action event's flag. Only a
  // connect that has completed is confirmed by SignalledWithoutCompletions.
  DWORD SignalledWithoutWaiting(const ConnectionThreadData& data, bool withActions);

  std::wstring name;
  // Set before stopEvent, so that the connection thread sees a stop without asking the system.
  std::atomic<bool> stopRequested{false};
  // The connection thread's id from its first step until the server goes; 0, which names no
  // thread, before.
  std::atomic<DWORD> connectionThreadId{0};
  // Closed only after the connection thread has ended, as the members go.
  Win32::UniqueHandle connectEvent;
  Win32::UniqueHandle stopEvent;
  Win32::UniqueHandle actionEvent;
  // Owns the pipe of every connected client. Only the connection thread reads or changes the
  // table, and the destructor waits for that thread before the table goes, so no lock guards
  // it; every function that touches it checks its thread.
  std::map<ClientId, ClientRecord> clients;
  // Taken for every action queued and every one carried out.
  Win32::SlimMutex actionsMutex;
  std::deque<ConnectionThreadAction> actions;
  // Whether actionEvent is set; guarded by actionsMutex like the queue.
  bool actionEventSet = false;
  // What the queue holds, guarded with it: reads wait for their turn while it is full.
  std::size_t actionsHeldBytes = 0;
  // The shared queue's size and bytes, written with it and read without its lock.
  std::atomic<std::size_t> sharedActionCount{0};
  std::atomic<std::size_t> sharedActionBytes{0};
  // Actions the connection thread queued while the shared queue was empty, and what they hold:
  // its own, without a lock, taken on before the shared queue (Enqueue says why that keeps the
  // order).
  std::deque<ConnectionThreadAction> ownActions;
  std::size_t ownActionsHeldBytes = 0;
  std::size_t maxOutgoingBacklog;
  std::size_t maxOutgoingTotal;
  std::size_t maxUnfinishedTotal;
  // What all clients' unfinished messages hold (MessageQueue::unfinishedBytes); connection thread.
  std::size_t unfinishedTotal = 0;
  // The rest belongs to the connection thread.
  // Bytes of the messages that some client still waits for, each counted once.
  std::size_t heldBytes = 0;
  // Numbers each message made for sending, in order (OutgoingMessage::Sequence).
  std::uint64_t messagesMade = 0;
  ClientId nextClientId = 1;
  // Whether some client in the table is marked as leaving.
  bool leavingPending = false;
  // Whether some client without a write in flight has messages queued.
  bool writesWaiting = false;
  // Clients the total bound chose whose write in flight has not let go of its message yet
  // (until their queue is gone), with what that write holds: counted as freed already, so that
  // nobody else is cut off for the same bytes.
  struct Releasing {
    std::weak_ptr<const MessageQueue> queue;
    std::size_t bytes;
  };
  std::vector<Releasing> releasing;
  // Whether some client's read waits for its turn, and whose turn came last.
  bool readsParked = false;
  ClientId lastReadTurn = 0;
  // What the read whose turn it is may still hand over in that turn.
  int messagesLeftInTurn = 0;
  // Reads served inside the current main wait (ServeInWait).
  int readsServedInWait = 0;
  // ServeInWait's runs in the current main wait, and the reads' turns it may still take there.
  int servesInWait = 0;
  int turnsLeftInWait = 0;
  // Whether the reads' turns are being taken inside the main wait.
  bool servingInWait = false;
  // The connection thread's own data while it runs, and the looks at a connect after waits.
  const ConnectionThreadData* connectionData = nullptr;
  int connectLooks = 0;
  // Whether a serving inside the current main wait found a connect that had come.
  bool connectSeenInWait = false;
  std::thread connectionThread;
};

// Read and write records currently alive in this process. A record lives from the start
// of its operation until its last completion has run, so a server that has been destroyed
// leaves none behind.
std::size_t LiveOperationCount() noexcept;

}  // namespace Sorvane::Windows::IPC::NamedPipes::v0_1
