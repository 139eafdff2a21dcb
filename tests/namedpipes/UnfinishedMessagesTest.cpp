// Clients that leave their messages unfinished: what they make the server hold together is
// bounded, and the one that holds the most goes first.

#include "NamedPipeServer.h"
#include "PipeTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

using namespace PipeTests;

TEST_F(NamedPipeServerTest, PastTheTotalOfUnfinishedMessagesTheClientHoldingTheMostGoesAndNobodyElseNotices) {
  constexpr std::size_t kKiB = 1024;
  Server::Options options;
  options.maxIncomingMessageSize = 100 * kKiB;
  options.maxUnfinishedTotal = 150 * kKiB;
  Start(options);
  Client small, other, large, last;
  const std::uint64_t smallId = ConnectClient(small);
  const std::uint64_t otherId = ConnectClient(other);
  const std::uint64_t largeId = ConnectClient(large);
  const std::uint64_t lastId = ConnectClient(last);

  const std::string smallPart = Payload(20 * kKiB, 1);
  const std::string otherPart = Payload(20 * kKiB, 2);
  const std::string largePart = Payload(95 * kKiB, 3);
  const std::string lastPart = Payload(15 * kKiB, 4);
  ASSERT_TRUE(small.Write(smallPart));
  ASSERT_TRUE(other.Write(otherPart));
  ASSERT_TRUE(large.Write(largePart));
  // Every byte taken in, about 140 KiB held: under the total, nobody goes.
  ASSERT_TRUE(WaitUntil([&] {
    return BytesReadFrom(smallId) == smallPart.size() && BytesReadFrom(otherId) == otherPart.size() &&
           BytesReadFrom(largeId) == largePart.size();
  }));
  EXPECT_EQ(logger->CountContaining("Unfinished messages hold"), 0);
  EXPECT_EQ(host.CountOf("disconnected " + std::to_string(largeId)), 0);

  // The last 15 KiB pass the total: the client with the most goes, however small the last part.
  ASSERT_TRUE(last.Write(lastPart));
  ASSERT_TRUE(host.WaitForCount("disconnected " + std::to_string(largeId), 1));
  int warnings = 0;
  for (const LoggedLine& line : logger->Lines()) {
    if (line.message.rfind(Self() + ": Unfinished messages hold ", 0) == 0) {
      ++warnings;
      EXPECT_EQ(line.level, Tessik::v0_2::LogLevel::Warning);
      EXPECT_NE(line.message.find("past the total limit of 153600; disconnecting client " + Pointer(largeId) +
                                  ", whose unfinished message of"),
                std::string::npos)
          << line.message;
    }
  }
  EXPECT_EQ(warnings, 1);
  EXPECT_EQ(logger->CountContaining("Unfinished messages hold"), 1);

  // The others finish their messages and are served as before.
  ASSERT_TRUE(small.Write(std::string_view("\0", 1)));
  ASSERT_TRUE(other.Write(std::string_view("\0", 1)));
  ASSERT_TRUE(last.Write(std::string_view("\0", 1)));
  const std::uint64_t finishing[] = {smallId, otherId, lastId};
  ASSERT_TRUE(host.WaitFor([&](const std::vector<std::string>& events) {
    return std::all_of(std::begin(finishing), std::end(finishing), [&](std::uint64_t id) {
      const std::string prefix = "message " + std::to_string(id) + " ";
      return std::any_of(events.begin(), events.end(), [&](const std::string& event) { return event.rfind(prefix, 0) == 0; });
    });
  }));
  EXPECT_TRUE(host.MessagesFrom(smallId).front() == smallPart);
  EXPECT_TRUE(host.MessagesFrom(otherId).front() == otherPart);
  EXPECT_TRUE(host.MessagesFrom(lastId).front() == lastPart);
  EXPECT_TRUE(host.MessagesFrom(largeId).empty());
  EXPECT_EQ(host.CountOf("disconnected " + std::to_string(smallId)) + host.CountOf("disconnected " + std::to_string(otherId)) +
                host.CountOf("disconnected " + std::to_string(lastId)),
            0);

  // What they held is given back with the messages: the same again stays under the total.
  ASSERT_TRUE(small.Write(smallPart));
  ASSERT_TRUE(other.Write(otherPart));
  ASSERT_TRUE(last.Write(Payload(95 * kKiB, 5)));
  ASSERT_TRUE(WaitUntil([&] {
    return BytesReadFrom(smallId) == 2 * smallPart.size() + 1 && BytesReadFrom(otherId) == 2 * otherPart.size() + 1 &&
           BytesReadFrom(lastId) == lastPart.size() + 1 + 95 * kKiB;
  }));
  EXPECT_EQ(logger->CountContaining("Unfinished messages hold"), 1);
}

}  // namespace
