// A message on its way to its recipients: one copy shared by all of them, a place in each one's
// queue within its backlog, and one write per client for what a batch queued.

#include "NamedPipeServer.h"

#include "AllocationFaults.h"
#include "ConnectionThread.h"
#include "OutgoingMessage.h"
#include "Overloaded.h"
#include "PipeAsyncCommunication.h"
#include "PipeLog.h"

#include <new>
#include <utility>
#include <variant>
#include <vector>

namespace Sorvane::Windows::IPC::NamedPipes::v0_1 {

template <typename Visit>
void Server::ForEachRecipient(const SendAction& action, Visit&& visit) {
  ON_CONNECTION_THREAD();
  // A visit only marks clients, it removes none, so the table holds still under it.
  const auto visitIfPresent = [&](ClientId client) {
    const auto found = clients.find(client);
    if (found != clients.end()) {
      visit(client, found->second);
    }
  };
  std::visit(Overloaded{
                 [&](ClientId client) { visitIfPresent(client); },
                 [&](const std::vector<ClientId>& recipients) {
                   for (const ClientId client : recipients) {
                     visitIfPresent(client);
                   }
                 },
                 [&](BroadcastAction) {
                   for (const auto& entry : clients) {
                     visit(entry.first, entry.second);
                   }
                 },
             },
             action.recipients);
}

void Server::HandleSendAction(SendAction& action) {
  ON_CONNECTION_THREAD();
  // One copy for all recipients: the message is moved into a buffer they share.
  OutgoingMessageRef message;
  try {
    message = OutgoingMessage::Make(std::move(action.message), heldBytes, ++messagesMade);
  } catch (const std::bad_alloc&) {
    // Nobody can be sent it, and a client that stays must miss no message: all of them go.
    ForEachRecipient(action, [&](ClientId client, const ClientRecord&) { ScheduleDisconnectOnError(client); });
    return;
  }
  EnforceTotalBound();
  const bool traced = PIPE_LOG_WANTED(Trace);
  ForEachRecipient(action, [&](ClientId client, const ClientRecord& recipient) {
    SendMessageToClient(message, client, recipient, traced);
  });
}

// Nothing goes to the system here: the message joins the client's queue, and the end of the
// batch starts one write for everything queued (StartQueuedWrites), or the write in flight
// takes it on when it completes.
void Server::SendMessageToClient(const OutgoingMessageRef& message, ClientId client,
                                 const ClientRecord& recipient, bool traced) {
  ON_CONNECTION_THREAD();
  MessageQueue& queue = *recipient.queue;
  const std::size_t cost = QueuedMessage::CostOf(*message);
  if (!AdmitToBacklog(cost, client, queue)) {
    return;
  }
  try {
    ThrowIfInjected(AllocationPoint::Recipient, client);
    if (queue.writeInProgress || !queue.messages.empty()) {
      if (traced) {
        PIPE_LOG(Trace, "{}: Pushing message to message queue of {}", fmt::ptr(this), fmt::ptr(AsPointer(client)));
      }
    } else {
      if (traced) {
        PIPE_LOG(Trace, "{}: Starting new write for client {}", fmt::ptr(this), fmt::ptr(AsPointer(client)));
      }
      writesWaiting = true;
    }
    queue.messages.emplace_back(message);
    return;
  } catch (const std::bad_alloc&) {
    // A client that stays connected must not miss a message, so this one goes instead; the
    // others are served as if nothing had happened.
  }
  queue.unwrittenBytes -= cost;
  ScheduleDisconnectOnError(client);
}

// One write per client for everything the batch queued for it (small messages are joined
// into one buffer of at most 64 KiB; a long one goes alone, from its own storage).
void Server::StartQueuedWrites() {
  ON_CONNECTION_THREAD();
  if (!writesWaiting) {
    return;
  }
  writesWaiting = false;
  for (const auto& [client, recipient] : clients) {
    MessageQueue& queue = *recipient.queue;
    if (queue.writeInProgress || queue.disconnecting || queue.messages.empty()) {
      continue;
    }
    try {
      if (StartServerAsyncWrite(recipient.pipe.Get(), client, recipient.queue,
                                [this, id = client] { ScheduleDisconnectOnError(id); })) {
        queue.writeInProgress = true;
        continue;
      }
      PIPE_LOG(Trace, "{}: Could not start asynchronous write, disconnecting", fmt::ptr(this));
    } catch (const std::bad_alloc&) {
      // As when the write cannot start: the client goes, nobody else notices.
    }
    ScheduleDisconnectOnError(client);
  }
}

}  // namespace Sorvane::Windows::IPC::NamedPipes::v0_1
