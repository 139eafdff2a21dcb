#pragma once

// What a client's next write carries. Platform-neutral, so that it is tested everywhere.

#include "OutgoingMessage.h"
#include "QueuedMessage.h"

#include <cstddef>
#include <cstdint>
#include <deque>

namespace Sorvane::Windows::IPC::NamedPipes::v0_1 {

// Not 65536: a single write call carries at most this many bytes.
constexpr std::uint64_t kMaxWriteChunk = 0xFFFF;

// Short messages waiting behind a short one leave in the same write: one call for many
// instead of one each, with the same bytes on the wire. Long messages are never copied.
constexpr std::size_t kCoalesceLimit = 4096;

struct NextWrite {
  // The bytes to write, each message with its zero byte.
  OutgoingMessageRef message;
  // What the places taken cost in the client's backlog, which they keep until the write ends.
  std::size_t cost = 0;
};

// Takes what the next write carries off the client's queue: the oldest message, with the short
// ones behind it joined on when it is short. The messages are shared with other clients, so the
// joined bytes are a buffer of their own, counted like any other message while a write holds
// them. `waiting` must hold a message at least.
NextWrite TakeNextWrite(std::deque<QueuedMessage>& waiting);

}  // namespace Sorvane::Windows::IPC::NamedPipes::v0_1
