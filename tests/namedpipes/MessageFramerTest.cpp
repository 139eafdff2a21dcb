#include "MessageFramer.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <string_view>
#include <vector>

namespace {

using Sorvane::Windows::IPC::NamedPipes::v0_1::MessageFramer;
using namespace std::string_literals;
using namespace std::string_view_literals;

struct FramingCase {
  const char* name;
  std::vector<std::string> chunks;
  std::vector<std::string> messages;
  std::string pending;
};

void PrintTo(const FramingCase& c, std::ostream* out) { *out << c.name; }

class FramingTest : public testing::TestWithParam<FramingCase> {};

TEST_P(FramingTest, CutsTheStreamAtEveryZeroByte) {
  const FramingCase& c = GetParam();
  MessageFramer framer;
  std::vector<std::string> delivered;
  for (const std::string& chunk : c.chunks) {
    framer.Feed(chunk, [&](std::string message) { delivered.push_back(std::move(message)); });
  }
  EXPECT_EQ(delivered, c.messages);
  EXPECT_EQ(framer.Pending(), c.pending);

  // A reader that hands over one message per turn and feeds the untaken rest at its next turn
  // sees the same stream.
  MessageFramer byTurns;
  std::vector<std::string> inTurns;
  for (const std::string& chunk : c.chunks) {
    std::string_view rest = chunk;
    for (int turn = 0;; ++turn) {
      ASSERT_LE(turn, static_cast<int>(chunk.size()) + 1) << "a turn took nothing";
      bool handedOne = false;
      const MessageFramer::Fed fed = byTurns.FeedWhile(
          rest, [&] { return !handedOne; },
          [&](std::string message) {
            handedOne = true;
            inTurns.push_back(std::move(message));
          });
      ASSERT_TRUE(fed.withinLimit);
      rest.remove_prefix(fed.consumed);
      if (rest.empty()) break;
    }
  }
  EXPECT_EQ(inTurns, c.messages);
  EXPECT_EQ(byTurns.Pending(), c.pending);

  // A reader that takes the bytes where they lie sees the same stream, also of messages that
  // span chunks, whose bytes the framer gathers and lends.
  MessageFramer lending;
  std::vector<std::string> lent;
  for (const std::string& chunk : c.chunks) {
    lending.Feed(chunk, [&](std::string_view message) { lent.emplace_back(message); });
  }
  EXPECT_EQ(lent, c.messages);
  EXPECT_EQ(lending.Pending(), c.pending);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, FramingTest,
    testing::Values(
        FramingCase{"TwoMessagesAndTheStartOfAThird", {"ab\0cd\0ef"s}, {"ab", "cd"}, "ef"},
        FramingCase{"OneMessageOverThreeChunks", {"ab", "cd", "e\0"s}, {"abcde"}, ""},
        FramingCase{"TerminatorAloneInTheNextChunk", {"abc", "\0"s}, {"abc"}, ""},
        FramingCase{"ZeroByteFirstGivesAnEmptyMessage", {"\0abc\0"s}, {"", "abc"}, ""},
        FramingCase{"TwoZeroBytesInARow", {"a\0\0b\0"s}, {"a", "", "b"}, ""},
        FramingCase{"EmptyChunksChangeNothing", {"", "ab", "", "c\0"s, ""}, {"abc"}, ""},
        FramingCase{"PendingBytesJoinTheNextMessageOnly", {"x\0he"s, "llo\0wor"s, "ld\0"s},
                    {"x", "hello", "world"}, ""},
        FramingCase{"EmptyMessageRightAfterAPendingOneEnds", {"ab", "c\0de\0f"s, "\0\0"s},
                    {"abc", "de", "f", ""}, ""},
        FramingCase{"EveryByteButZeroIsPayload", {"\xff\x01{\"a\":1}\xc3\xa9\0"s},
                    {"\xff\x01{\"a\":1}\xc3\xa9"}, ""}),
    [](const testing::TestParamInfo<FramingCase>& test) { return test.param.name; });

TEST(FramingTest, LargeMessageInSmallPiecesArrivesWholeAndOnce) {
  std::string message(200 * 1024, '\0');
  for (std::size_t i = 0; i < message.size(); ++i) {
    message[i] = static_cast<char>('a' + i % 26);
  }
  std::string stream = message + '\0' + "next" + '\0';
  MessageFramer framer;
  std::vector<std::string> delivered;
  for (std::size_t offset = 0; offset < stream.size(); offset += 4096) {
    framer.Feed(std::string_view(stream).substr(offset, 4096),
                [&](std::string m) { delivered.push_back(std::move(m)); });
  }
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_TRUE(delivered[0] == message);
  EXPECT_EQ(delivered[1], "next");
  EXPECT_TRUE(framer.Pending().empty());
}

// What an unfinished message costs is its room, which a string lets double as it grows: one at
// the limit must hold no more than the limit, and its room must go once the message is done.
struct RoomCase {
  const char* name;
  std::size_t write;  // bytes per write of a client
  bool lending;       // the reader takes the bytes where they lie
};

void PrintTo(const RoomCase& c, std::ostream* out) { *out << c.name; }

class FramingRoomTest : public testing::TestWithParam<RoomCase> {};

TEST_P(FramingRoomTest, AnUnfinishedMessageHoldsNoMoreThanTheLimitAndGivesItsRoomBack) {
  const RoomCase& c = GetParam();
  constexpr std::size_t kLimit = 1024 * 1024;
  // The limit's own block, header and rounding included.
  const std::size_t limitBlock = (kLimit + 1 + 15) / 16 * 16 + 16;
  MessageFramer framer(kLimit);
  std::string message(kLimit, 'm');
  std::size_t delivered = 0;
  const auto feed = [&](std::string_view chunk) {
    if (c.lending) {
      return framer.Feed(chunk, [&](std::string_view whole) { delivered += whole == message ? 1 : 100; });
    }
    return framer.Feed(chunk, [&](std::string whole) { delivered += whole == message ? 1 : 100; });
  };
  std::size_t highest = 0;
  for (std::size_t offset = 0; offset < message.size(); offset += c.write) {
    ASSERT_TRUE(feed(std::string_view(message).substr(offset, c.write)));
    highest = std::max(highest, framer.HeldBytes());
  }
  EXPECT_EQ(framer.Pending().size(), kLimit);
  EXPECT_LE(highest, limitBlock) << "room " << framer.Pending().capacity() << " for " << kLimit << " bytes";
  EXPECT_GE(framer.HeldBytes(), kLimit) << "what is held is counted";
  ASSERT_TRUE(feed("\0next"sv));
  EXPECT_EQ(delivered, 1u);
  EXPECT_LE(framer.HeldBytes(), MessageFramer::kKeptRoom + 32) << "the finished message's room is kept";
  EXPECT_EQ(framer.Pending(), "next");
}

INSTANTIATE_TEST_SUITE_P(
    Writes, FramingRoomTest,
    testing::Values(RoomCase{"FourKiBWrites", 4096, false}, RoomCase{"FourKiBWritesLent", 4096, true},
                    RoomCase{"WritesOfOneByteLessThan64KiB", 65535, true},
                    RoomCase{"WritesOfOneByteLessThan64KiBCopied", 65535, false},
                    RoomCase{"OddWritesLent", 1000003, true}),
    [](const testing::TestParamInfo<RoomCase>& test) { return test.param.name; });

// A limit of 4 bytes per message.
struct LimitCase {
  const char* name;
  std::vector<std::string> chunks;
  std::vector<std::string> messages;  // delivered before the refusal, if any
  std::size_t refusedLength;          // 0: nothing refused
};

void PrintTo(const LimitCase& c, std::ostream* out) { *out << c.name; }

class FramingLimitTest : public testing::TestWithParam<LimitCase> {};

TEST_P(FramingLimitTest, RefusesTheFirstMessageLongerThanTheLimitAndEverythingAfterIt) {
  const LimitCase& c = GetParam();
  MessageFramer framer(4);
  std::vector<std::string> delivered;
  bool accepted = true;
  for (const std::string& chunk : c.chunks) {
    accepted = framer.Feed(chunk, [&](std::string message) { delivered.push_back(std::move(message)); });
  }
  EXPECT_EQ(delivered, c.messages);
  EXPECT_EQ(accepted, c.refusedLength == 0);
  EXPECT_EQ(framer.RefusedLength(), c.refusedLength);
  if (c.refusedLength != 0) {
    EXPECT_TRUE(framer.Pending().empty());
    EXPECT_EQ(framer.Pending().capacity(), std::string().capacity()) << "the partial message is given back";
    EXPECT_FALSE(framer.Feed("ok\0"s, [&](std::string message) { delivered.push_back(std::move(message)); }));
    EXPECT_EQ(delivered, c.messages) << "nothing is delivered after a refusal";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Limits, FramingLimitTest,
    testing::Values(
        LimitCase{"MessagesAtTheLimitPass", {"abcd\0\0wxyz\0"s}, {"abcd", "", "wxyz"}, 0},
        LimitCase{"UnfinishedMessageAtTheLimitWaits", {"ab", "cd"}, {}, 0},
        LimitCase{"UnfinishedMessagePassingTheLimitInOneChunk", {"abcdefg"}, {}, 7},
        LimitCase{"UnfinishedMessagePassingTheLimitOverChunks", {"ab", "cd", "e"}, {}, 5},
        LimitCase{"FinishedMessageOverTheLimitIsRefusedToo", {"abcde\0"s}, {}, 5},
        LimitCase{"MessagesBeforeTheLongOneStillArrive", {"a\0bc\0defgh\0ij\0"s}, {"a", "bc"}, 5},
        LimitCase{"PendingBytesCountTowardsTheLimit", {"x\0abc"s, "de\0"s}, {"x"}, 5}),
    [](const testing::TestParamInfo<LimitCase>& test) { return test.param.name; });

}  // namespace
