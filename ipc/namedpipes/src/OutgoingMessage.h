#pragma once

#include <cstddef>
#include <string>
#include <utility>

namespace Sorvane::Windows::IPC::NamedPipes::v0_1 {

// One message as all its recipients share it, never changed once made, so that a broadcast to
// any number of clients holds its bytes once. While it lives, its bytes and zero byte count
// towards the total the server holds for all its clients, whoever still waits for it.
class OutgoingMessage {
 public:
  OutgoingMessage(std::string message, std::size_t& heldTotal) noexcept
      : text(std::move(message)), total(heldTotal) {
    total += Framed();
  }
  ~OutgoingMessage() { total -= Framed(); }

  OutgoingMessage(const OutgoingMessage&) = delete;
  OutgoingMessage& operator=(const OutgoingMessage&) = delete;

  // Written from here, its terminating zero byte included.
  const std::string& Text() const noexcept { return text; }
  // Bytes on the wire: the text and its zero byte.
  std::size_t Framed() const noexcept { return text.size() + 1; }
  std::size_t& HeldTotal() const noexcept { return total; }

 private:
  const std::string text;
  std::size_t& total;
};

}  // namespace Sorvane::Windows::IPC::NamedPipes::v0_1
