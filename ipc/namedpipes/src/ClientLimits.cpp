// What clients may make the server hold, since any local program may connect: past a bound the
// client holding the most goes, with a Warning line, and nobody who stays misses a message.

#include "NamedPipeServer.h"

#include "ConnectionThread.h"
#include "PipeLog.h"

#include <algorithm>
#include <cstddef>
#include <new>
#include <vector>

namespace Sorvane::Windows::IPC::NamedPipes::v0_1 {

// The client with the most queued behind its write in flight goes first: it is the one furthest
// from reading, and what only it still waits for is the most that one disconnect can free.
// The write in flight does not count: a reader whose only unwritten bytes are being written is
// reading. Skipping anyone instead is no option, since a client that stays must see every
// message.
//
// What a chosen client has queued is freed as it is marked, but its write in flight keeps its
// message until the cancellation completes, later. That is counted as freed already: going on
// to the next client for those bytes would cut off a second client for nothing.
bool Server::WritesOfCutOffClientsInFlight() {
  ON_CONNECTION_THREAD();
  // A weak reference keeps the block of a queue made with its control block.
  std::erase_if(releasing, [](const Releasing& chosen) { return chosen.queue.expired(); });
  return !releasing.empty();
}

void Server::EnforceTotalBound() {
  ON_CONNECTION_THREAD();
  WritesOfCutOffClientsInFlight();
  if (heldBytes <= maxOutgoingTotal) {
    return;
  }
  std::size_t pending = 0;
  for (const Releasing& chosen : releasing) {
    pending += chosen.bytes;
  }
  while (heldBytes > maxOutgoingTotal && heldBytes - maxOutgoingTotal > pending) {
    const ClientRecord* largest = nullptr;
    ClientId largestId = 0;
    std::size_t largestQueued = 0;
    for (const auto& [client, record] : clients) {
      const MessageQueue& queue = *record.queue;
      const std::size_t queued = queue.unwrittenBytes - std::min(queue.unwrittenBytes, queue.inFlightBytes);
      if (!queue.disconnecting && queued > largestQueued) {
        largest = &record;
        largestId = client;
        largestQueued = queued;
      }
    }
    if (largest == nullptr) {
      return;  // what is held is being written, or belongs to clients already leaving
    }
    PIPE_LOG_NOTHROW(Warning, "{}: {} bytes are held for all clients, past the total limit of {}; disconnecting client {}, whose backlog of {} bytes is the largest",
                     fmt::ptr(this), heldBytes, maxOutgoingTotal, fmt::ptr(AsPointer(largestId)), largestQueued);
    const std::size_t inFlight = largest->queue->inFlightBytes;
    pending += inFlight;
    if (inFlight > 0) {
      try {
        releasing.push_back({largest->queue, inFlight});
      } catch (const std::bad_alloc&) {
        // Not remembered: a later call may choose one client more than it had to.
      }
    }
    ScheduleDisconnectOnError(largestId);
  }
}

// A client may keep its message unfinished for as long as it likes, so what many of them hold
// that way is bounded as what they leave unread is: the one that holds the most goes, since one
// disconnect frees the most there, and a client whose message is complete holds nothing.
void Server::NoteUnfinished(MessageQueue& queue, std::size_t held) noexcept {
  ON_CONNECTION_THREAD();
  if (queue.disconnecting) {
    return;  // counted out already
  }
  unfinishedTotal = unfinishedTotal - std::min(unfinishedTotal, queue.unfinishedBytes) + held;
  queue.unfinishedBytes = held;
  while (unfinishedTotal > maxUnfinishedTotal) {
    ClientId largestId = 0;
    std::size_t largest = 0;
    for (const auto& [client, record] : clients) {
      if (!record.queue->disconnecting && record.queue->unfinishedBytes > largest) {
        largestId = client;
        largest = record.queue->unfinishedBytes;
      }
    }
    if (largest == 0) {
      return;
    }
    PIPE_LOG_NOTHROW(Warning, "{}: Unfinished messages hold {} bytes, past the total limit of {}; disconnecting client {}, whose unfinished message of {} bytes is the largest",
                     fmt::ptr(this), unfinishedTotal, maxUnfinishedTotal, fmt::ptr(AsPointer(largestId)), largest);
    ScheduleDisconnectOnError(largestId);
  }
}

// A client that stops reading would otherwise make us hold every message sent from then
// on. Leaving it out of some messages is no option, since a client that stays connected
// must see every message in order; so it goes, and with its disconnect its queue is freed.
bool Server::AdmitToBacklog(std::size_t cost, ClientId client, MessageQueue& queue) {
  ON_CONNECTION_THREAD();
  if (queue.disconnecting) {
    return false;  // already on its way out
  }
  if (cost <= maxOutgoingBacklog && queue.unwrittenBytes <= maxOutgoingBacklog - cost) {
    queue.unwrittenBytes += cost;
    return true;
  }
  PIPE_LOG_NOTHROW(Warning, "{}: Client {} has {} bytes not yet written and is sent {} more, past the limit of {}, disconnecting",
                   fmt::ptr(this), fmt::ptr(AsPointer(client)), queue.unwrittenBytes, cost, maxOutgoingBacklog);
  ScheduleDisconnectOnError(client);
  return false;
}

}  // namespace Sorvane::Windows::IPC::NamedPipes::v0_1
