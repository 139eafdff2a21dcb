#include "logging/LogText.h"

#include <gtest/gtest.h>

#include <string>

namespace Sorvane {
namespace {

TEST(LoggedText, UpToTheLimitTextIsKeptAndBeyondItTheHeadIsFollowedByTheFullSize) {
  const std::string limit(kLoggedTextLimit, 'a');
  const std::string huge(50'000'000, 'b');
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"", ""},
      {"Sleep Program \xC3\xA9", "Sleep Program \xC3\xA9"},
      {limit, limit},
      {limit + "z", limit + "... (1025 bytes)"},
      {huge, std::string(kLoggedTextLimit, 'b') + "... (50000000 bytes)"},
      // Never half a character: a cut inside a two- or four-byte sequence moves before it.
      {std::string(kLoggedTextLimit - 1, 'a') + "\xC3\xA9",
       std::string(kLoggedTextLimit - 1, 'a') + "... (1025 bytes)"},
      {std::string(kLoggedTextLimit - 2, 'a') + "\xF0\x9F\x98\x80",
       std::string(kLoggedTextLimit - 2, 'a') + "... (1026 bytes)"},
      // Bytes that are no text move the cut back no further than a character could reach.
      {std::string(kLoggedTextLimit + 5, '\x80'), std::string(kLoggedTextLimit - 3, '\x80') + "... (1029 bytes)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.size());
    EXPECT_EQ(LoggedText(c.text), c.expected);
  }
}

}  // namespace
}  // namespace Sorvane
