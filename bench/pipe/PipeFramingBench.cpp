// The framing of a read buffer into messages against a plain memchr scan of the same
// bytes, which finds the zero bytes and does nothing else. Prints the ratio of the two
// throughputs (framer / memchr); the goal is at least 0.5.

#include "MessageFramer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kChunk = 65536;  // what one read of the server delivers at most

// Messages of the sizes the service sends: mostly short JSON, some long replies.
std::string MakeStream(std::size_t bytes) {
  std::mt19937 random(42);
  std::uniform_int_distribution<int> shortSize(40, 400);
  std::uniform_int_distribution<int> longSize(2000, 20000);
  std::string stream;
  while (stream.size() < bytes) {
    const int size = random() % 10 == 0 ? longSize(random) : shortSize(random);
    stream.append(static_cast<std::size_t>(size), 'x');
    stream.push_back('\0');
  }
  return stream;
}

template <typename Body>
double BestSeconds(int runs, Body body) {
  double best = 1e30;
  for (int run = 0; run < runs; ++run) {
    const auto start = Clock::now();
    body();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main() {
  const std::string stream = MakeStream(64 * 1024 * 1024);
  std::size_t sink = 0;

  const double scan = BestSeconds(7, [&] {
    for (std::size_t offset = 0; offset < stream.size(); offset += kChunk) {
      const char* next = stream.data() + offset;
      const char* const end = next + std::min(kChunk, stream.size() - offset);
      while (const void* zero = std::memchr(next, 0, static_cast<std::size_t>(end - next))) {
        ++sink;
        next = static_cast<const char*>(zero) + 1;
      }
    }
  });

  const double frame = BestSeconds(7, [&] {
    Sorvane::Windows::IPC::NamedPipes::v0_1::MessageFramer framer;
    for (std::size_t offset = 0; offset < stream.size(); offset += kChunk) {
      framer.Feed(std::string_view(stream).substr(offset, kChunk),
                  [&](std::string message) { sink += message.size(); });
    }
  });

  const double mib = static_cast<double>(stream.size()) / (1024.0 * 1024.0);
  std::printf("framing of %.0f MiB in %zu-byte reads (best of 7)\n", mib, kChunk);
  std::printf("  memchr scan   %8.1f MiB/s\n", mib / scan);
  std::printf("  framer        %8.1f MiB/s\n", mib / frame);
  std::printf("  ratio framer/memchr %.2f (goal >= 0.50)   [%zu]\n", scan / frame, sink % 10);
  return 0;
}
