#pragma once

// How tests wait. A test waits for the thing it expects (an event, a message, a state) and
// gives up at a deadline; it never sleeps for a fixed time and hopes. The one exception is
// showing that nothing more arrives, which can only be done by giving it time to arrive.

#include <chrono>
#include <thread>

namespace Sorvane::Testing {

// Generous enough for a loaded machine running Wine; a passing test never waits this long.
inline constexpr std::chrono::milliseconds kWaitDeadline{10000};

// Checks `done` until it holds or the deadline passes; returns whether it held.
template <typename Condition>
bool WaitUntil(Condition&& done, std::chrono::milliseconds deadline = kWaitDeadline) {
  const auto giveUpAt = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= giveUpAt) {
      return done();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The window within which a stray message, event or call would have shown up. Used only to
// show that nothing more arrives; anything a test expects is waited for with WaitUntil.
inline constexpr std::chrono::milliseconds kNothingMoreWindow{100};

inline void GiveAnythingMoreTimeToArrive(std::chrono::milliseconds window = kNothingMoreWindow) {
  std::this_thread::sleep_for(window);
}

}  // namespace Sorvane::Testing
