#pragma once

// Turns the pipe's byte stream back into messages. On the wire a message is its bytes
// followed by one zero byte, nothing else; readers may receive any number of messages,
// or any piece of one, per read. Kept free of the platform so that it can be tested and
// fuzzed natively.

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace Sorvane::Windows::IPC::NamedPipes::v0_1 {

class MessageFramer {
 public:
  // Hands every message completed by `chunk` to `onMessage` (a callable taking
  // std::string), in stream order, before returning. Bytes after the last zero byte are
  // kept until a later chunk completes them. If allocation fails, std::bad_alloc leaves
  // here and the framer must be discarded: its partial message is no longer reliable.
  template <typename OnMessage>
  void Feed(std::string_view chunk, OnMessage&& onMessage) {
    const char* next = chunk.data();
    const char* const end = next + chunk.size();
    while (next != end) {
      const void* zero = std::memchr(next, 0, static_cast<std::size_t>(end - next));
      if (zero == nullptr) {
        break;
      }
      const char* const terminator = static_cast<const char*>(zero);
      if (pending_.empty()) {
        // Common case: the whole message sits in this chunk, so it is copied once.
        onMessage(std::string(next, terminator));
      } else {
        pending_.append(next, terminator);
        std::string message = std::move(pending_);
        pending_.clear();
        onMessage(std::move(message));
      }
      next = terminator + 1;
    }
    if (next != end) {
      pending_.append(next, end);
    }
  }

  // Bytes of a message whose terminating zero byte has not arrived yet.
  const std::string& Pending() const noexcept { return pending_; }

 private:
  std::string pending_;
};

}  // namespace Sorvane::Windows::IPC::NamedPipes::v0_1
