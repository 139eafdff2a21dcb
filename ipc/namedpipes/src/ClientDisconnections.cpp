// Clients going: marked first, without asking for memory, swept before anything else is done,
// then cancelled and disconnected, their instance kept to listen again when none listens.

#include "NamedPipeServer.h"

#include "ConnectionThread.h"
#include "ConnectionThreadData.h"
#include "Overloaded.h"
#include "PipeLog.h"

#include "platform/win32/CleanupCall.h"

#include <algorithm>
#include <map>
#include <utility>
#include <variant>
#include <vector>

namespace Sorvane::Windows::IPC::NamedPipes::v0_1 {

// A client on its way out is only marked, here and wherever else one is dropped: the way out
// must not need memory, or running out of it would keep the client connected and missing
// messages. The connection thread sweeps the marked clients before it takes on anything
// else, so the disconnect still overtakes every queued action.
void Server::ScheduleDisconnectOnError(ClientId client) noexcept {
  ON_CONNECTION_THREAD();
  // "0X" and uppercase digits, unlike every other handle in the log: the line's own form, kept.
  PIPE_LOG_NOTHROW(Trace, "{}: Disconnecting client {:#X} on error", fmt::ptr(this), client);
  const auto found = clients.find(client);
  if (found != clients.end()) {
    MarkForDisconnect(*found->second.queue);
  }
}

void Server::MarkForDisconnect(MessageQueue& queue) noexcept {
  ON_CONNECTION_THREAD();
  queue.disconnecting = true;
  // Its unfinished message goes with its read, at once if the read is parked, else when the
  // read's cancellation completes: counted as gone now, as its queued messages are.
  unfinishedTotal -= std::min(unfinishedTotal, queue.unfinishedBytes);
  queue.unfinishedBytes = 0;
  // The write in flight keeps its own message until its cancellation completes; what waits
  // behind it can go now. (clear() gives the memory back without asking for any.)
  queue.messages.clear();
  queue.unwrittenBytes = queue.inFlightBytes;
  leavingPending = true;
}

void Server::DisconnectLeavingClients(ConnectionThreadData& data) {
  ON_CONNECTION_THREAD();
  while (leavingPending) {
    leavingPending = false;
    for (auto entry = clients.begin(); entry != clients.end();) {
      const ClientId client = entry->first;
      const bool leaving = entry->second.queue->disconnecting;
      ++entry;  // the disconnect erases the client's entry, not the next one
      if (leaving) {
        DisconnectClientAndReuseHandle(client, data);
      }
    }
  }
}

void Server::HandleDisconnectAction(DisconnectAction action, ConnectionThreadData& data) {
  ON_CONNECTION_THREAD();
  std::visit(Overloaded{
                 [&](ClientId client) { DisconnectClientAndReuseHandle(client, data); },
                 [&](const std::vector<ClientId>& clientsToGo) {
                   for (const ClientId client : clientsToGo) {
                     DisconnectClientAndReuseHandle(client, data);
                   }
                 },
                 [&](DisconnectAllAction) {
                   ListenOnReturnedHandle(DisconnectAllClients(data.callbacks, ReuseWhenNoneListens(data)), data);
                 },
             },
             action.clients);
}

void Server::DisconnectClientAndReuseHandle(ClientId client, ConnectionThreadData& data) {
  ON_CONNECTION_THREAD();
  ListenOnReturnedHandle(DisconnectClient(client, data.callbacks, ReuseWhenNoneListens(data)), data);
}

// An instance goes back to listening only when none is listening, that is after the next
// instance could not be created.
Server::ReuseHandle Server::ReuseWhenNoneListens(const ConnectionThreadData& data) {
  return data.listeningPipe ? ReuseHandle::No : ReuseHandle::Yes;
}

// The cancelled reads and writes complete later, on this thread, and find their client gone:
// they touch only their own records, never the handle, whose value may by then serve the
// next client.
Win32::UniqueFileHandle Server::TakeDown(ClientRecord& record, ReuseHandle reuse) {
  ON_CONNECTION_THREAD();
  MessageQueue& queue = *record.queue;
  queue.gone = true;
  queue.disconnecting = true;
  queue.messages.clear();
  SORVANE_CLEANUP(CancelIo(record.pipe.Get()), ERROR_NOT_FOUND);  // nothing was pending
  SORVANE_CLEANUP(DisconnectNamedPipe(record.pipe.Get()));
  if (reuse == ReuseHandle::Yes) {
    return std::move(record.pipe);
  }
  record.pipe.Reset();
  return {};
}

Win32::UniqueFileHandle Server::DisconnectClient(ClientId client, Callbacks& callbacks,
                                                 ReuseHandle reuse) {
  ON_CONNECTION_THREAD();
  Win32::UniqueFileHandle kept;
  const auto found = clients.find(client);
  if (found == clients.end()) {
    return kept;
  }
  kept = TakeDown(found->second, reuse);
  clients.erase(found);
  callbacks.onClientDisconnected(client);
  PIPE_LOG_NOTHROW(Info, "Client {} disconnected", client);
  return kept;
}

Win32::UniqueFileHandle Server::DisconnectAllClients(Callbacks& callbacks, ReuseHandle reuse) {
  ON_CONNECTION_THREAD();
  Win32::UniqueFileHandle kept;
  std::map<ClientId, ClientRecord> departed;
  // The lowest id's instance is the one kept.
  for (auto& entry : clients) {
    Win32::UniqueFileHandle instance = TakeDown(entry.second, kept ? ReuseHandle::No : reuse);
    if (instance) {
      kept = std::move(instance);
    }
  }
  departed.swap(clients);
  for (const auto& entry : departed) {
    callbacks.onClientDisconnected(entry.first);
    PIPE_LOG_NOTHROW(Info, "Client {} disconnected", fmt::ptr(AsPointer(entry.first)));
  }
  return kept;
}

}  // namespace Sorvane::Windows::IPC::NamedPipes::v0_1
