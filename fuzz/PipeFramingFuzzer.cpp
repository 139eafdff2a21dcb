// Feeds an arbitrary byte stream to the framer in arbitrary pieces and checks the result
// against the plain definition of the wire format: split at every zero byte, the piece
// after the last one still waiting.

#include "MessageFramer.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  std::vector<std::size_t> pieceSizes;
  const std::size_t pieceCount = input.ConsumeIntegralInRange<std::size_t>(1, 16);
  for (std::size_t i = 0; i < pieceCount; ++i) {
    // Empty pieces are allowed, but the first is not, so the stream always advances.
    pieceSizes.push_back(input.ConsumeIntegralInRange<std::size_t>(i == 0 ? 1 : 0, 512));
  }
  const std::string stream = input.ConsumeRemainingBytesAsString();

  std::vector<std::string> expected;
  std::string rest;
  for (const char byte : stream) {
    if (byte == '\0') {
      expected.push_back(std::move(rest));
      rest.clear();
    } else {
      rest.push_back(byte);
    }
  }

  Sorvane::Windows::IPC::NamedPipes::v0_1::MessageFramer framer;
  std::vector<std::string> delivered;
  std::size_t offset = 0;
  for (std::size_t i = 0; offset < stream.size(); ++i) {
    const std::size_t length = pieceSizes[i % pieceSizes.size()];
    const std::string_view piece = std::string_view(stream).substr(offset, length);
    framer.Feed(piece, [&](std::string message) { delivered.push_back(std::move(message)); });
    offset += piece.size();
  }
  if (delivered != expected || framer.Pending() != rest) {
    std::abort();
  }
  return 0;
}
