#pragma once

// A client that never stops writing: zero bytes, that is empty messages, as fast as the
// server takes them, while a thread of its own reads and discards whatever comes back, as a
// client that is merely busy would. It ends when asked, when its pipe breaks (the server cut
// it off or stopped) or at its deadline; which of these it was is what the tests judge, not how
// long anything took.

#include "OverlappedPipeClient.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>

namespace Sorvane::Testing {

class ZeroByteFlood {
 public:
  enum class Ended { NotYet, Asked, CutOff, Deadline };

  // Starts at once on `client`, which must be connected and stays the caller's.
  ZeroByteFlood(OverlappedPipeClient& client, std::chrono::milliseconds deadline)
      : pipe(client), giveUpAt(std::chrono::steady_clock::now() + deadline) {
    reader = std::thread([this] { ReadEverything(); });
    writer = std::thread([this] { WriteZeros(); });
  }
  ~ZeroByteFlood() { Stop(); }

  ZeroByteFlood(const ZeroByteFlood&) = delete;
  ZeroByteFlood& operator=(const ZeroByteFlood&) = delete;

  // Ends the flood and waits for both threads. What ended it first stays.
  Ended Stop() {
    Finish(Ended::Asked);
    if (writer.joinable()) writer.join();
    if (reader.joinable()) reader.join();
    return ended.load();
  }

  bool Flooding() const { return ended.load() == Ended::NotYet; }
  Ended HowItEnded() const { return ended.load(); }
  std::size_t BytesWritten() const { return written.load(); }

 private:
  void Finish(Ended how) {
    Ended expected = Ended::NotYet;
    ended.compare_exchange_strong(expected, how);
  }

  void WriteZeros() {
    // Small pieces, so that what has gone through is counted even from a slow server.
    const std::string zeros(4 * 1024, '\0');
    while (Flooding()) {
      if (std::chrono::steady_clock::now() >= giveUpAt) {
        Finish(Ended::Deadline);
        return;
      }
      // A server that holds the flood back keeps this write waiting; a short limit per write
      // lets the deadline and a request to stop be seen meanwhile.
      if (pipe.Write(zeros, std::chrono::milliseconds(500))) {
        written += zeros.size();
      } else if (IsDisconnected(pipe.LastWriteError())) {
        Finish(Ended::CutOff);
        return;
      } else if (pipe.LastWriteError() != WAIT_TIMEOUT) {
        Finish(Ended::CutOff);
        return;
      }
    }
  }

  void ReadEverything() {
    while (Flooding()) {
      pipe.Drain(std::chrono::milliseconds(50));
      if (IsDisconnected(pipe.LastReadError())) {
        Finish(Ended::CutOff);
        return;
      }
    }
  }

  OverlappedPipeClient& pipe;
  const std::chrono::steady_clock::time_point giveUpAt;
  std::atomic<Ended> ended{Ended::NotYet};
  std::atomic<std::size_t> written{0};
  std::thread reader;
  std::thread writer;
};

}  // namespace Sorvane::Testing
