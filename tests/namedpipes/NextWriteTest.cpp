// What a client's write takes off its queue: which messages leave together, what they cost,
// and when one client's joined bytes serve another's write. Built natively too, where the
// sanitizers watch the links between messages and the joined bytes they remember.

#include "NextWrite.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <deque>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

using namespace Sorvane::Windows::IPC::NamedPipes::v0_1;

// Messages made in order, as a server makes them, each with the next number.
class Messages {
 public:
  OutgoingMessageRef Make(std::string text) { return OutgoingMessage::Make(std::move(text), held, ++made); }
  std::size_t held = 0;

 private:
  std::uint64_t made = 0;
};

std::deque<QueuedMessage> QueueOf(std::initializer_list<const OutgoingMessageRef*> messages) {
  std::deque<QueuedMessage> queue;
  for (const OutgoingMessageRef* message : messages) queue.emplace_back(*message);
  return queue;
}

std::string Framed(std::initializer_list<std::string> texts) {
  std::string bytes;
  for (const std::string& text : texts) {
    bytes += text;
    bytes.push_back('\0');
  }
  return bytes;
}

std::string BytesOf(const NextWrite& write) { return std::string(write.message->Text().c_str(), write.message->Framed()); }

std::size_t CostOf(std::initializer_list<const OutgoingMessageRef*> messages) {
  std::size_t cost = 0;
  for (const OutgoingMessageRef* message : messages) cost += QueuedMessage::CostOf(**message);
  return cost;
}

TEST(NextWriteTest, ShortMessagesLeaveTogetherUpToTheWriteLimitAndALongOneAlwaysAlone) {
  const std::string shortText(100, 's');
  const std::string longText(kCoalesceLimit + 1, 'L');
  // Messages of this size fill a write with this many and leave room for less than one more.
  const std::string fill(999, 'f');
  const std::size_t perWrite = kMaxWriteChunk / (fill.size() + 1);
  struct Case {
    const char* what;
    std::vector<std::string> queued;
    std::vector<std::size_t> writes;  // messages per write, in order
  };
  const std::vector<Case> cases = {
      {"shorts together", {shortText, shortText, shortText}, {3}},
      {"a long one ends the run", {shortText, shortText, longText, shortText}, {2, 1, 1}},
      {"a long one first goes alone", {longText, shortText, shortText}, {1, 2}},
      {"a run ends at the write limit", std::vector<std::string>(perWrite + 2, fill), {perWrite, 2}},
      {"one message alone", {shortText}, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Messages messages;
    {
      std::vector<OutgoingMessageRef> made;
      std::deque<QueuedMessage> queue;
      for (const std::string& text : c.queued) {
        made.push_back(messages.Make(text));
        queue.emplace_back(made.back());
      }
      std::vector<std::size_t> writes;
      std::size_t next = 0;
      while (!queue.empty()) {
        const NextWrite write = TakeNextWrite(queue);
        const std::size_t taken = c.queued.size() - next - queue.size();
        std::string expected;
        std::size_t cost = 0;
        for (std::size_t i = next; i < next + taken; ++i) {
          expected += c.queued[i];
          expected.push_back('\0');
          cost += QueuedMessage::CostOf(*made[i]);
        }
        EXPECT_EQ(BytesOf(write), expected);
        EXPECT_LE(write.message->Framed(), kMaxWriteChunk);
        EXPECT_EQ(write.cost, cost);
        writes.push_back(taken);
        next += taken;
      }
      EXPECT_EQ(writes, c.writes);
    }
    EXPECT_EQ(messages.held, 0u) << "every message, place and joined write counted back out";
  }
}

TEST(NextWriteTest, ClientsWithTheSameRunShareItsJoinedBytesAndOthersGetTheirOwn) {
  Messages messages;
  {
    // Made in this order; `aOnly` goes to A alone and `bOnly` to B alone, the rest to all.
    const OutgoingMessageRef m1 = messages.Make("one");
    const OutgoingMessageRef aOnly = messages.Make("for A");
    const OutgoingMessageRef m2 = messages.Make("two");
    const OutgoingMessageRef m3 = messages.Make("three");
    const OutgoingMessageRef bOnly = messages.Make("for B");
    std::deque<QueuedMessage> a = QueueOf({&m1, &aOnly, &m2, &m3});
    std::deque<QueuedMessage> sameAsA = QueueOf({&m1, &aOnly, &m2, &m3});
    std::deque<QueuedMessage> longerThanA = QueueOf({&m1, &aOnly, &m2, &m3, &bOnly});
    // As long as A's run and with the same ends' sizes, but without A's message and with one
    // of its own: it must never be written A's bytes.
    std::deque<QueuedMessage> b = QueueOf({&m1, &m2, &m3, &bOnly});
    std::deque<QueuedMessage> shorter = QueueOf({&m1, &aOnly});

    const NextWrite ofA = TakeNextWrite(a);
    ASSERT_EQ(BytesOf(ofA), Framed({"one", "for A", "two", "three"}));
    const std::size_t heldWithOneJoin = messages.held;

    const NextWrite ofSame = TakeNextWrite(sameAsA);
    EXPECT_EQ(&*ofSame.message, &*ofA.message) << "the same run is joined once";
    EXPECT_EQ(ofSame.cost, ofA.cost);
    EXPECT_EQ(ofA.cost, CostOf({&m1, &aOnly, &m2, &m3}));
    EXPECT_TRUE(sameAsA.empty());
    // The shared write holds no more than the places it took were counted for.
    EXPECT_LT(messages.held, heldWithOneJoin);

    const NextWrite ofLonger = TakeNextWrite(longerThanA);
    EXPECT_EQ(&*ofLonger.message, &*ofA.message) << "a longer queue with the same run takes it too";
    ASSERT_EQ(longerThanA.size(), 1u);
    EXPECT_EQ(&*longerThanA.front(), &*bOnly);

    const NextWrite ofB = TakeNextWrite(b);
    EXPECT_NE(&*ofB.message, &*ofA.message);
    EXPECT_EQ(BytesOf(ofB), Framed({"one", "two", "three", "for B"}));
    EXPECT_EQ(ofB.cost, CostOf({&m1, &m2, &m3, &bOnly}));

    const NextWrite ofShorter = TakeNextWrite(shorter);
    EXPECT_EQ(BytesOf(ofShorter), Framed({"one", "for A"}));
  }
  EXPECT_EQ(messages.held, 0u);
}

// Whichever of a run's first message and its joined bytes goes first, the other forgets it:
// the sanitizers of the native build report a use after free otherwise.
TEST(NextWriteTest, ARunsJoinedBytesAndItsFirstMessageMayGoInEitherOrder) {
  Messages messages;
  {
    OutgoingMessageRef first = messages.Make("first");
    OutgoingMessageRef second = messages.Make("second");
    std::deque<QueuedMessage> a = QueueOf({&first, &second});
    std::deque<QueuedMessage> b = QueueOf({&first, &second});
    std::deque<QueuedMessage> c = QueueOf({&first, &second});

    // The joined bytes go first: the next client joins the run anew.
    NextWrite ofA = TakeNextWrite(a);
    ofA.message.reset();
    const NextWrite ofB = TakeNextWrite(b);
    EXPECT_EQ(BytesOf(ofB), Framed({"first", "second"}));

    // The first message goes first, while B's write still holds the bytes of its run.
    first.reset();
    second.reset();
    c.clear();
  }
  EXPECT_EQ(messages.held, 0u);
}

}  // namespace
