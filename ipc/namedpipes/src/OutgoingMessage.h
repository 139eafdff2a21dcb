#pragma once

#include <cstddef>
#include <string>
#include <utility>

namespace Sorvane::Windows::IPC::NamedPipes::v0_1 {

// What the heap spends on a block of `bytes`: they are handed out in steps of 16 after a header
// of 16. The bounds count memory held, not text: a queue of empty messages is mostly these.
constexpr std::size_t HeapBlock(std::size_t bytes) noexcept { return (bytes + 15) / 16 * 16 + 16; }

// The heap bytes behind a string: none while it fits in the string itself.
inline std::size_t HeapBytesOf(const std::string& text) noexcept {
  return text.capacity() > std::string().capacity() ? HeapBlock(text.capacity() + 1) : 0;
}

// One message as all its recipients share it, never changed once made, so that a broadcast to
// any number of clients holds its bytes once. While it lives, what it holds counts towards the
// total the server holds for all its clients, whoever still waits for it.
class OutgoingMessage {
 public:
  OutgoingMessage(std::string message, std::size_t& heldTotal) noexcept
      : text(std::move(message)), total(heldTotal), held(HeldFor(text)) {
    total += held;
  }
  ~OutgoingMessage() { total -= held; }

  OutgoingMessage(const OutgoingMessage&) = delete;
  OutgoingMessage& operator=(const OutgoingMessage&) = delete;

  // Written from here, its terminating zero byte included.
  const std::string& Text() const noexcept { return text; }
  // Bytes on the wire: the text and its zero byte.
  std::size_t Framed() const noexcept { return text.size() + 1; }
  // Memory it holds: the shared record (made with its control block in one block) and the text.
  std::size_t Held() const noexcept { return held; }
  std::size_t& HeldTotal() const noexcept { return total; }

 private:
  // The control block of a shared record made in one piece: a table pointer and two counts.
  static constexpr std::size_t kControlBlock = 16;
  static std::size_t HeldFor(const std::string& text) noexcept {
    return HeapBlock(kControlBlock + sizeof(OutgoingMessage)) + HeapBytesOf(text);
  }

  const std::string text;
  std::size_t& total;
  const std::size_t held;
};

}  // namespace Sorvane::Windows::IPC::NamedPipes::v0_1
