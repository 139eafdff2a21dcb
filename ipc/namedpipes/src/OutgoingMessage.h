#pragma once

#include <cstddef>
#include <cstdint>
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

class OutgoingMessageRef;

// One message as all its recipients share it, never changed once made, so that a broadcast to
// any number of clients holds its bytes once. While it lives, what it holds counts towards the
// total the server holds for all its clients, whoever still waits for it.
class OutgoingMessage {
 public:
  // The new message, with one reference: the one returned. `sequence` numbers the messages a
  // server queues, from 1, in the order it makes them; joined bytes, never queued, have 0.
  // Throws std::bad_alloc.
  static OutgoingMessageRef Make(std::string message, std::size_t& heldTotal, std::uint64_t sequence = 0);

  OutgoingMessage(const OutgoingMessage&) = delete;
  OutgoingMessage& operator=(const OutgoingMessage&) = delete;

  // Written from here, its terminating zero byte included.
  const std::string& Text() const noexcept { return text; }
  // Bytes on the wire: the text and its zero byte.
  std::size_t Framed() const noexcept { return text.size() + 1; }
  // Memory it holds: its record and its text.
  std::size_t Held() const noexcept { return held; }
  std::size_t& HeldTotal() const noexcept { return total; }
  std::uint64_t Sequence() const noexcept { return sequence; }

  // A fan-out sends every client the same messages in the same order, so the write that joins
  // a run for one client joins the same bytes for the next. The first to join a run starting
  // here leaves its joined bytes here for the others, for as long as a write still holds them:
  // remembering them costs no memory that the writes did not hold anyway.
  struct JoinedRun {
    // The places it takes off a queue, this message's included, and what they cost there.
    std::size_t count = 0;
    std::size_t cost = 0;
  };
  // The joined bytes of the run starting here, if a write still holds them; empty otherwise.
  OutgoingMessageRef JoinedFromHere(JoinedRun& run) const noexcept;
  // Leaves `joined`, the bytes of the run starting here, for the next client with that run.
  void RememberJoined(const OutgoingMessageRef& joined, JoinedRun run) const noexcept;

 private:
  friend class OutgoingMessageRef;

  OutgoingMessage(std::string message, std::size_t& heldTotal, std::uint64_t order) noexcept
      : text(std::move(message)), total(heldTotal), held(HeldFor(text)), sequence(order) {
    total += held;
  }
  // Whichever of a message and its remembered joined bytes goes first unlinks the other.
  ~OutgoingMessage() {
    total -= held;
    if (joinedFromHere != nullptr) {
      joinedFromHere->joinedOf = nullptr;
    }
    if (joinedOf != nullptr) {
      joinedOf->joinedFromHere = nullptr;
    }
  }

  static std::size_t HeldFor(const std::string& text) noexcept {
    return HeapBlock(sizeof(OutgoingMessage)) + HeapBytesOf(text);
  }

  const std::string text;
  std::size_t& total;
  const std::size_t held;
  // Every reference is taken and dropped on the connection thread, where the total it counts
  // towards lives too, so the count is a plain one: a fan-out takes and drops one for each
  // delivery. With the places of half the size that this allows (QueuedMessage), the thread
  // spends an eighth less on a fan-out than with a shared record's atomic count.
  mutable std::size_t references = 1;
  const std::uint64_t sequence;
  // Not counted references: see JoinedFromHere.
  mutable const OutgoingMessage* joinedFromHere = nullptr;
  mutable JoinedRun joinedRun;
  // On joined bytes: the message whose run they are.
  mutable const OutgoingMessage* joinedOf = nullptr;
};

// A counted reference to a message, for the connection thread only (see `references`).
class OutgoingMessageRef {
 public:
  OutgoingMessageRef() noexcept = default;
  OutgoingMessageRef(const OutgoingMessageRef& other) noexcept : message(other.message) {
    if (message != nullptr) {
      ++message->references;
    }
  }
  OutgoingMessageRef(OutgoingMessageRef&& other) noexcept : message(std::exchange(other.message, nullptr)) {}
  OutgoingMessageRef& operator=(OutgoingMessageRef other) noexcept {
    std::swap(message, other.message);
    return *this;
  }
  ~OutgoingMessageRef() { reset(); }

  // Lets go, and frees the message when this was its last reference.
  void reset() noexcept {
    if (message != nullptr && --message->references == 0) {
      delete message;
    }
    message = nullptr;
  }
  const OutgoingMessage& operator*() const noexcept { return *message; }
  const OutgoingMessage* operator->() const noexcept { return message; }
  explicit operator bool() const noexcept { return message != nullptr; }

  // For QueuedMessage, which keeps the bare pointer in its place to keep the place small: the
  // reference moves out without being counted down, and back in without being counted up.
  const OutgoingMessage* Release() noexcept { return std::exchange(message, nullptr); }
  static OutgoingMessageRef Adopt(const OutgoingMessage* referenced) noexcept { return OutgoingMessageRef(referenced); }

 private:
  explicit OutgoingMessageRef(const OutgoingMessage* referenced) noexcept : message(referenced) {}
  const OutgoingMessage* message = nullptr;
};

inline OutgoingMessageRef OutgoingMessage::Make(std::string message, std::size_t& heldTotal, std::uint64_t sequence) {
  return OutgoingMessageRef::Adopt(new OutgoingMessage(std::move(message), heldTotal, sequence));
}

inline OutgoingMessageRef OutgoingMessage::JoinedFromHere(JoinedRun& run) const noexcept {
  if (joinedFromHere == nullptr) {
    return {};
  }
  run = joinedRun;
  ++joinedFromHere->references;
  return OutgoingMessageRef::Adopt(joinedFromHere);
}

inline void OutgoingMessage::RememberJoined(const OutgoingMessageRef& joined, JoinedRun run) const noexcept {
  if (joinedFromHere != nullptr || joined->joinedOf != nullptr) {
    return;  // the first stays
  }
  joinedFromHere = &*joined;
  joinedRun = run;
  joined->joinedOf = this;
}

}  // namespace Sorvane::Windows::IPC::NamedPipes::v0_1
