#pragma once

// What the benchmarks of the installed service share: the request they send, how they tell an
// answer's type, and a client that has made sure it talks to the service.

#include "OverlappedPipeClient.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace Sorvane::Bench {

using BenchClient = Sorvane::Testing::OverlappedPipeClient;

// A command request as the desktop client writes it.
std::string Command(int command);

// Whether `message` is of the message type `type`: the service writes the type last. Allocates
// nothing, since many readers ask it at once.
bool IsType(std::string_view message, int type);

// IsType with the type's text written once: a fan-out asks for every delivery, on as many
// threads as there are clients, and the floor's readers ask the same, so that both sides of
// the comparison read alike.
class IsOfType {
 public:
  explicit IsOfType(int type) noexcept;
  bool operator()(std::string_view message) const noexcept;

 private:
  char tail[32];
  std::size_t length = 0;
};

// A client of the installed service, which it must be before anything is sent: the one check
// per connection lies outside every timed loop. Null when no service answers in `wait` or
// another process serves its pipe.
std::unique_ptr<BenchClient> ConnectToService(std::chrono::milliseconds wait = std::chrono::seconds(30));

// Installs the service from the benchmark's own folder and starts it; an empty text when it
// runs, else what went wrong. Whatever was installed before is removed first.
std::string InstallAndStartService();

}  // namespace Sorvane::Bench
