#pragma once

// The places where the server needs memory on its way from a queued message to a client's
// pipe. Running out of memory there must cost the one client concerned its connection and
// nobody else a message; tests arm a fault at one place for one client to show it. Unarmed
// (always, outside tests) a check is one load and one compare, and it never allocates.

#include "NamedPipeServer.h"

#include <new>

namespace Sorvane::Windows::IPC::NamedPipes::v0_1 {

enum class AllocationPoint {
  // What one recipient of a message needs of its own: its place in the client's queue, or the
  // write that carries it.
  Recipient,
  // The record of a write that starts, taken after the message was counted into the backlog.
  WriteRecord,
  // The way out of a client: freeing its queued messages, and asking for its disconnect.
  // Nothing is allocated there (a queue is cleared, a client is marked and swept), so the
  // server never consults these; the tests arm them to show that a fault there changes nothing.
  ReleaseQueue,
  DisconnectRequest,
};

struct AllocationFaults {
  // True when the allocation at `point` for `client` is to fail. Runs on the connection
  // thread; must not allocate.
  bool (*fails)(AllocationPoint point, ClientId client) noexcept = nullptr;
};

AllocationFaults& InjectedAllocationFaults() noexcept;

inline void ThrowIfInjected(AllocationPoint point, ClientId client) {
  const AllocationFaults& faults = InjectedAllocationFaults();
  if (faults.fails != nullptr && faults.fails(point, client)) {
    throw std::bad_alloc();
  }
}

}  // namespace Sorvane::Windows::IPC::NamedPipes::v0_1
