// Clients coming: the instance that listens, its connect, and a new client's place in the table
// with its first read.

#include "NamedPipeServer.h"

#include "ConnectionThread.h"
#include "ConnectionThreadData.h"
#include "PipeAsyncCommunication.h"
#include "PipeInstance.h"
#include "PipeLog.h"
#include "Win32PipeApi.h"

#include "platform/win32/CleanupCall.h"

#include <memory>
#include <new>
#include <string_view>
#include <utility>

namespace Sorvane::Windows::IPC::NamedPipes::v0_1 {

Win32::UniqueFileHandle CreateInstance(const std::wstring& name, const Server::Options& options,
                                       DWORD extraOpenMode) {
  const DWORD pipeMode = PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT |
                         (options.rejectRemoteClients ? PIPE_REJECT_REMOTE_CLIENTS : 0);
  return Win32::UniqueFileHandle(PipeApi().createNamedPipe(
      name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | extraOpenMode, pipeMode,
      options.maxInstances, options.outBufferSize, options.inBufferSize, options.defaultTimeout,
      options.securityAttributes));
}

bool Server::ConnectNextClient(ConnectionThreadData& data) {
  ON_SOME_CONNECTION_THREAD();
  // One record serves every connect: none is in flight when the next starts, and an instance
  // handed back by a disconnect must go back to listening without asking for memory.
  if (!data.connectOverlapped) {
    try {
      data.connectOverlapped = std::make_unique<OVERLAPPED>();
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  *data.connectOverlapped = OVERLAPPED{};
  data.connectOverlapped->hEvent = data.connectEvent;
  // An overlapped connect is not meant to finish at once, but one that does has a client, as
  // ERROR_PIPE_CONNECTED does; the last error says nothing after a success.
  const DWORD outcome = PipeApi().connectNamedPipe(data.listeningPipe.Get(), data.connectOverlapped.get())
                            ? ERROR_PIPE_CONNECTED
                            : GetLastError();
  switch (outcome) {
    case ERROR_IO_PENDING:
      data.connect = ConnectionThreadData::Connect::Pending;
      return true;
    case ERROR_PIPE_CONNECTED:
    case ERROR_NO_DATA:
      // Already connected (and perhaps already gone again): no completion will signal
      // the event, so we do; a client that has left fails its first read and is removed.
      SORVANE_CLEANUP(SetEvent(data.connectEvent));
      data.connect = ConnectionThreadData::Connect::SignalledHere;
      return true;
    default:
      data.connect = ConnectionThreadData::Connect::None;
      return false;
  }
}

void Server::HandleNewConnection(ConnectionThreadData& data) {
  ON_CONNECTION_THREAD();
  // The connected instance passes to the client table; until it is in, it is ours to close.
  Win32::UniqueFileHandle connected = std::move(data.listeningPipe);
  const HANDLE pipe = connected.Get();
  const ClientId client = nextClientId++;
  PIPE_LOG(Info, "{}: New connection {}", fmt::ptr(this), fmt::ptr(AsPointer(client)));
  data.connect = ConnectionThreadData::Connect::None;
  SORVANE_CLEANUP(ResetEvent(connectEvent.Get()));
  bool inserted = false;
  std::shared_ptr<MessageQueue> queue;
  try {
    queue = std::make_shared<MessageQueue>();
    const auto entry = clients.try_emplace(client);
    inserted = entry.second;
    // Ids are never reused, so the table cannot hold this one already.
    SORVANE_RULE(inserted, "a new client's id is not in the table yet");
    entry.first->second = ClientRecord{std::move(connected), queue, nullptr};
    Callbacks& callbacks = data.callbacks;
    MessageQueue* const state = queue.get();
    ReadHandlers handlers;
    handlers.onMessage = [&callbacks, client](std::string_view message) { callbacks.onMessage(message, client); };
    handlers.onError = [this, client] { ScheduleDisconnectOnError(client); };
    handlers.mayDeliver = [this, state] {
      if (state->disconnecting || messagesLeftInTurn == 0 || !ActionQueueHasRoom()) {
        return false;
      }
      --messagesLeftInTurn;
      return true;
    };
    handlers.onParked = [this, client](ParkedRead read) { ParkRead(client, std::move(read)); };
    handlers.onUnfinished = [this, state](std::size_t held) { NoteUnfinished(*state, held); };
    const bool reading = StartAsyncRead(pipe, client, queue, data.options.maxIncomingMessageSize, std::move(handlers));
    if (!reading) {
      ScheduleDisconnectOnError(client);
    }
    callbacks.onClientConnected(client);
  } catch (const std::bad_alloc&) {
    // Nothing may touch the handle once it is closed, and a table entry would: a later
    // disconnect would close it a second time, perhaps after the value had been reused.
    if (inserted) {
      const auto found = clients.find(client);
      connected = std::move(found->second.pipe);
      clients.erase(found);
    }
    if (queue) {
      queue->gone = true;
    }
    SORVANE_CLEANUP(CancelIo(pipe), ERROR_NOT_FOUND);  // the first read may not have started
    connected.Reset();
  }

  // At the bound no instance listens: the next client finds the pipe busy until a departure
  // hands its instance back (ReuseWhenNoneListens), which happens only below the bound again.
  if (clients.size() >= data.options.maxClients) {
    if (!data.clientBoundLogged) {
      data.clientBoundLogged = true;
      PIPE_LOG_NOTHROW(Warning, "{}: {} clients are connected, the limit of clients at once; the next waits until one leaves",
                       fmt::ptr(this), clients.size());
    }
    return;
  }
  Win32::UniqueFileHandle next = CreateInstance(name, data.options, 0);
  if (!next) {
    const DWORD error = GetLastError();
    if (error == ERROR_PIPE_BUSY) {
      data.callbacks.onAllInstancesBusy();
    }
    return;
  }
  data.listeningPipe = std::move(next);
  if (!ConnectNextClient(data)) {
    PIPE_LOG(Error, "{}: Unrecoverable error when connecting to next client", fmt::ptr(this));
    data.callbacks.onUnrecoverableError();
  }
}

void Server::ListenOnReturnedHandle(Win32::UniqueFileHandle pipe, ConnectionThreadData& data) {
  ON_CONNECTION_THREAD();
  if (!pipe) {
    return;  // none was kept
  }
  // Only one instance listens at a time: a second would leave the first's connect unwatched.
  SORVANE_RULE(!data.listeningPipe, "one instance listens at a time");
  data.listeningPipe = std::move(pipe);
  if (!ConnectNextClient(data)) {
    PIPE_LOG(Error, "{}: Unrecoverable error when connecting to next client", fmt::ptr(this));
    data.callbacks.onUnrecoverableError();
  }
}

}  // namespace Sorvane::Windows::IPC::NamedPipes::v0_1
