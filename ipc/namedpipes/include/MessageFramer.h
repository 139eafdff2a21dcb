#pragma once

// Turns the pipe's byte stream back into messages. On the wire a message is its bytes
// followed by one zero byte, nothing else; readers may receive any number of messages,
// or any piece of one, per read. Kept free of the platform so that it can be tested and
// fuzzed natively.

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
          pending.append(next, stop);
          // Emptied however the call ends; its room stays for the next message that spans reads.
          const struct Emptied {
            std::string& text;
            ~Emptied() { text.clear(); }
          } emptied{pending};
          onMessage(std::string_view(pending));
        }
      } else if (pending.empty()) {
        // Common case: the whole message sits in this chunk, so it is copied once.
        onMessage(std::string(next, stop));
      } else {
        pending.append(next, stop);
        std::string message = std::move(pending);
        pending.clear();
        onMessage(std::move(message));
      }
      next = stop + 1;
    }
    if (next != end) {
      pending.append(next, end);
    }
    return {true, chunk.size()};
  }

  // Bytes of a message whose terminating zero byte has not arrived yet.
  const std::string& Pending() const noexcept { return pending; }

  // After Feed has returned false: the bytes of the refused message that had arrived by
  // then (more than the limit). Zero while nothing has been refused.
  std::size_t RefusedLength() const noexcept { return refusedLength; }

 private:
  std::size_t maxSize;
  std::size_t refusedLength = 0;
  std::string pending;
};

}  // namespace Sorvane::Windows::IPC::NamedPipes::v0_1
