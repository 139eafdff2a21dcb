// How work reaches the connection thread: the send and disconnect actions that any thread
// queues, the thread's own queue beside the shared one, and the taking of the next action.

#include "NamedPipeServer.h"

#include "ConnectionThread.h"
#include "OutgoingMessage.h"
#include "Overloaded.h"
#include "PipeLog.h"

#include "platform/win32/CleanupCall.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

namespace Sorvane::Windows::IPC::NamedPipes::v0_1 {

void Server::Broadcast(std::string message) {
  PIPE_LOG(Trace, "{}: Broadcasting message", fmt::ptr(this));
  Enqueue(SendAction{std::move(message), BroadcastAction{}});
}

void Server::SendToClient(std::string message, ClientId client) {
  Enqueue(SendAction{std::move(message), client});
}

void Server::Disconnect(ClientId client) { Enqueue(DisconnectAction{client}); }

void Server::DisconnectAll() { Enqueue(DisconnectAction{DisconnectAllAction{}}); }

// What the connection thread queues while no other thread's action waits goes to its own queue,
// without the lock: every reply would otherwise take the lock twice, in and out. Its actions are
// older than any in the shared queue (one of its own joins the shared queue behind any action
// waiting there), so taking its own first keeps the order in which actions were queued. An
// action another thread queues at the same moment was queued at no earlier time.
void Server::Enqueue(ConnectionThreadAction action) {
  const std::size_t held = HeldByAction(action);
  if (OnOwnConnectionThread() && sharedActionCount.load(std::memory_order_acquire) == 0) {
    ownActions.push_back(std::move(action));
    ownActionsHeldBytes += held;
    return;
  }
  std::lock_guard lock(actionsMutex);
  actions.push_back(std::move(action));
  actionsHeldBytes += held;
  NoteSharedQueue();
  WakeForNewAction();
}

std::size_t Server::HeldByAction(const ConnectionThreadAction& action) noexcept {
  std::size_t held = sizeof(ConnectionThreadAction);
  if (const auto* send = std::get_if<SendAction>(&action)) {
    held += HeapBytesOf(send->message);
    if (const auto* list = std::get_if<std::vector<ClientId>>(&send->recipients)) {
      held += HeapBlock(list->capacity() * sizeof(ClientId));
    }
  } else if (const auto* list = std::get_if<std::vector<ClientId>>(&std::get<DisconnectAction>(action).clients)) {
    held += HeapBlock(list->capacity() * sizeof(ClientId));
  }
  return held;
}

void Server::NoteSharedQueue() {
  sharedActionBytes.store(actionsHeldBytes, std::memory_order_relaxed);
  sharedActionCount.store(actions.size(), std::memory_order_release);
}

// Other threads set the event when it is not set yet: one kernel call per batch of actions,
// not per message. The connection thread needs no wake for what it queues itself (replies
// sent from inside onMessage, disconnects on error): it looks at the queue before every wait
// and carries those out first, which saves setting the event, the wake and the reset, each a
// kernel call, on every reply.
void Server::WakeForNewAction() {
  if (OnOwnConnectionThread() || actionEventSet) {
    return;
  }
  SORVANE_CLEANUP(SetEvent(actionEvent.Get()));
  actionEventSet = true;
}

bool Server::OwnActionsWaiting() {
  ON_CONNECTION_THREAD();
  if (!ownActions.empty()) {
    return true;
  }
  std::lock_guard lock(actionsMutex);
  return !actions.empty() && !actionEventSet;
}

bool Server::HandleNextAction(ConnectionThreadData& data) {
  ON_CONNECTION_THREAD();
  std::optional<ConnectionThreadAction> action;
  if (!ownActions.empty()) {
    ownActionsHeldBytes -= std::min(ownActionsHeldBytes, HeldByAction(ownActions.front()));
    action.emplace(std::move(ownActions.front()));
    ownActions.pop_front();
  } else {
    std::lock_guard lock(actionsMutex);
    if (!actions.empty()) {
      actionsHeldBytes -= std::min(actionsHeldBytes, HeldByAction(actions.front()));
      action.emplace(std::move(actions.front()));
      actions.pop_front();
      NoteSharedQueue();
    }
    if (actions.empty() && actionEventSet) {
      SORVANE_CLEANUP(ResetEvent(actionEvent.Get()));
      actionEventSet = false;
    }
  }
  if (!action) {
    return false;
  }
  std::visit(Overloaded{
                 [&](SendAction& send) { HandleSendAction(send); },
                 [&](DisconnectAction& disconnect) {
                   HandleDisconnectAction(std::move(disconnect), data);
                 },
             },
             *action);
  return true;
}

}  // namespace Sorvane::Windows::IPC::NamedPipes::v0_1
