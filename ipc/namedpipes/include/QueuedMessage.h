#pragma once

// What a pipe server queues for a client: places in the client's queue, each holding a message
// that other clients' queues may share. Platform-neutral, so that what a write takes off a queue
// is tested everywhere.

#include <cstddef>

namespace Sorvane::Windows::IPC::NamedPipes::v0_1 {

class OutgoingMessage;
class OutgoingMessageRef;

// A message's place in one client's queue. The place is memory too, and a message that waits
// for 255 clients holds 255 of them, so each counts towards the server's total while it lasts.
class QueuedMessage {
 public:
  // Takes a reference of its own.
  explicit QueuedMessage(const OutgoingMessageRef& message) noexcept;
  QueuedMessage(QueuedMessage&& other) noexcept;
  QueuedMessage& operator=(QueuedMessage&& other) noexcept;
  ~QueuedMessage();

  const OutgoingMessage& operator*() const noexcept { return *message; }
  const OutgoingMessage* operator->() const noexcept { return message; }
  // What the client's backlog counts for it: the message, which may be this client's alone,
  // and its place.
  std::size_t Cost() const noexcept;
  // What a place for `message` will cost, before it is made.
  static std::size_t CostOf(const OutgoingMessage& message) noexcept;
  // Gives up the place, and hands the message on.
  OutgoingMessageRef Take() noexcept;

 private:
  void Release() noexcept;
  // Holds one reference (OutgoingMessageRef); a bare pointer keeps the place at 8 bytes.
  const OutgoingMessage* message;
};

}  // namespace Sorvane::Windows::IPC::NamedPipes::v0_1
