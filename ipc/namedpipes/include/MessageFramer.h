#pragma once

// Turns the pipe's byte stream back into messages. On the wire a message is its bytes
// followed by one zero byte, nothing else; readers may receive any number of messages,
// or any piece of one, per read. Kept free of the platform so that it can be tested and
// fuzzed natively.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace Sorvane::Windows::IPC::NamedPipes::v0_1 {

class MessageFramer {
 public:
  static constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max();

  // A sender decides how long its messages are; past `maxMessageSize` bytes the framer
  // stops collecting, so that what it holds for one sender stays bounded.
  explicit MessageFramer(std::size_t maxMessageSize = kUnlimited) noexcept
      : maxSize(maxMessageSize) {}

  // Hands every message completed by `chunk` to `onMessage`, in stream order, before
  // returning. A callable that takes std::string_view is lent the bytes where they lie, valid
  // for the call only, and nothing is copied for a message that lies whole in the chunk; any
  // other callable is given a std::string of its own. Bytes after the last zero byte are
  // kept until a later chunk completes them. If allocation fails, std::bad_alloc leaves
  // here and the framer must be discarded: its partial message is no longer reliable.
  //
  // Returns false once a message, finished or not, is longer than the limit: that message
  // and everything after it are dropped, now and in every later call, and the bytes kept
  // are given back. Messages completed before it in the same chunk are still delivered.
  template <typename OnMessage>
  bool Feed(std::string_view chunk, OnMessage&& onMessage) {
    return FeedWhile(chunk, [] { return true; }, onMessage).withinLimit;
  }

  struct Fed {
    bool withinLimit;
    // Bytes of the chunk taken: all of them, unless `mayDeliver` stopped the feed.
    std::size_t consumed;
  };

  // As Feed, but asks `mayDeliver` before each message it would hand over and stops, leaving
  // that message's bytes in the chunk untaken, when it answers false. A reader that has to
  // give others their turn feeds the untaken rest later; the stream is the same either way.
  template <typename MayDeliver, typename OnMessage>
  Fed FeedWhile(std::string_view chunk, MayDeliver&& mayDeliver, OnMessage&& onMessage) {
    if (refusedLength != 0) {
      return {false, 0};
    }
    const char* const start = chunk.data();
    const char* next = start;
    const char* const end = next + chunk.size();
    while (next != end) {
      const void* zero = std::memchr(next, 0, static_cast<std::size_t>(end - next));
      const char* const stop = zero != nullptr ? static_cast<const char*>(zero) : end;
      const std::size_t length = pending.size() + static_cast<std::size_t>(stop - next);
      if (length > maxSize) {
        refusedLength = length;
        std::string().swap(pending);
        return {false, static_cast<std::size_t>(next - start)};
      }
      if (zero == nullptr) {
        break;
      }
      if (!mayDeliver()) {
        return {true, static_cast<std::size_t>(next - start)};
      }
      if constexpr (std::is_invocable_v<OnMessage&, std::string_view>) {
        if (pending.empty()) {
          onMessage(std::string_view(next, static_cast<std::size_t>(stop - next)));
        } else {
          Keep(next, stop);
          // Emptied however the call ends.
          const struct Emptied {
            MessageFramer& framer;
            ~Emptied() { framer.Finished(); }
          } emptied{*this};
          onMessage(std::string_view(pending));
        }
      } else if (pending.empty()) {
        // Common case: the whole message sits in this chunk, so it is copied once.
        onMessage(std::string(next, stop));
      } else {
        Keep(next, stop);
        std::string message = std::move(pending);
        pending = std::string();
        onMessage(std::move(message));
      }
      next = stop + 1;
    }
    if (next != end) {
      Keep(next, end);
    }
    return {true, chunk.size()};
  }

  // Bytes of a message whose terminating zero byte has not arrived yet.
  const std::string& Pending() const noexcept { return pending; }

  // What the pending message holds of the heap: its room, not its length, and nothing while
  // it fits in the string itself.
  std::size_t HeldBytes() const noexcept {
    return pending.capacity() > std::string().capacity() ? HeapBlock(pending.capacity() + 1) : 0;
  }

  // Room up to this much stays with the framer once a message is done, for the next one
  // that spans reads; more is given back.
  static constexpr std::size_t kKeptRoom = 4096;

  // After Feed has returned false: the bytes of the refused message that had arrived by
  // then (more than the limit). Zero while nothing has been refused.
  std::size_t RefusedLength() const noexcept { return refusedLength; }

 private:
  // What one block of `bytes` costs the heap, its header and rounding included.
  static constexpr std::size_t HeapBlock(std::size_t bytes) noexcept { return (bytes + 15) / 16 * 16 + 16; }

  // Appends to the pending message. A string doubles its room as it grows, and under the limit
  // that would leave up to twice the limit behind for an unfinished message; so the room grows
  // the same way but stops at the limit. It is made afresh at the size chosen, since growing
  // the string in place may double it all the same.
  void Keep(const char* from, const char* to) {
    const std::size_t needed = pending.size() + static_cast<std::size_t>(to - from);
    if (needed > pending.capacity()) {
      std::size_t room = std::max(needed, pending.capacity() * 2);
      // The caller has refused anything longer than the limit, so `needed` fits under it.
      room = std::min(room, std::max(needed, maxSize));
      std::string grown;
      grown.reserve(room);
      grown.append(pending);
      pending.swap(grown);
    }
    pending.append(from, to);
  }

  // A message that spanned reads is done: a small room is kept, a large one given back.
  void Finished() noexcept {
    if (pending.capacity() > kKeptRoom) {
      std::string().swap(pending);
    } else {
      pending.clear();
    }
  }

  std::size_t maxSize;
  std::size_t refusedLength = 0;
  std::string pending;
};

}  // namespace Sorvane::Windows::IPC::NamedPipes::v0_1
