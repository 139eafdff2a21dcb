// Feeds an arbitrary byte stream to the framer in arbitrary pieces, with or without a
// limit on the length of a message, and checks the result against the plain definition of
// the wire format: split at every zero byte, the piece after the last one still waiting,
// and nothing from the first message longer than the limit on.

#include "MessageFramer.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  using Framer = Sorvane::Windows::IPC::NamedPipes::v0_1::MessageFramer;
  const bool limited = input.ConsumeBool();
  const std::size_t limit = limited ? input.ConsumeIntegralInRange<std::size_t>(0, 1024) : Framer::kUnlimited;
  std::vector<std::size_t> pieceSizes;
  const std::size_t pieceCount = input.ConsumeIntegralInRange<std::size_t>(1, 16);
  for (std::size_t i = 0; i < pieceCount; ++i) {
    // Empty pieces are allowed, but the first is not, so the stream always advances.
    pieceSizes.push_back(input.ConsumeIntegralInRange<std::size_t>(i == 0 ? 1 : 0, 512));
  }
  const std::string stream = input.ConsumeRemainingBytesAsString();

  std::vector<std::string> expected;
  std::string rest;
  bool refused = false;
  std::size_t refusedMessageLength = 0;  // all of the refused message's bytes in the stream
  for (const char byte : stream) {
    if (refused) {
      if (byte == '\0') break;
      ++refusedMessageLength;
    } else if (byte == '\0') {
      expected.push_back(std::move(rest));
      rest.clear();
    } else {
      rest.push_back(byte);
      if (rest.size() > limit) {
        refused = true;
        refusedMessageLength = rest.size();
        rest.clear();
      }
    }
  }

  Framer framer(limit);
  std::vector<std::string> delivered;
  std::size_t offset = 0;
  bool accepted = true;
  for (std::size_t i = 0; offset < stream.size(); ++i) {
    const std::size_t length = pieceSizes[i % pieceSizes.size()];
    const std::string_view piece = std::string_view(stream).substr(offset, length);
    const bool fed = framer.Feed(piece, [&](std::string message) { delivered.push_back(std::move(message)); });
    if (!accepted && fed) {
      std::abort();  // a refusal is for good
    }
    accepted = fed;
    offset += piece.size();
  }
  if (delivered != expected || framer.Pending() != rest || accepted == refused) {
    std::abort();
  }
  if (refused && (framer.RefusedLength() <= limit || framer.RefusedLength() > refusedMessageLength)) {
    std::abort();
  }
  for (const std::string& message : delivered) {
    if (message.size() > limit) std::abort();
  }
  return 0;
}
