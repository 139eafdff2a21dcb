#include "NextWrite.h"

#include <new>
#include <string>
#include <utility>

namespace Sorvane::Windows::IPC::NamedPipes::v0_1 {

NextWrite TakeNextWrite(std::deque<QueuedMessage>& waiting) {
  const OutgoingMessage& first = *waiting.front();
  // Another client's write of the same run: the queue holds the same messages if its place at
  // the run's end holds the message made that many after the first, since a queue holds its
  // messages in the order they were made.
  OutgoingMessage::JoinedRun run;
  if (OutgoingMessageRef joined = first.JoinedFromHere(run);
      joined && run.count <= waiting.size() &&
      waiting[run.count - 1]->Sequence() == first.Sequence() + (run.count - 1)) {
    waiting.erase(waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(run.count));
    return {std::move(joined), run.cost};
  }
  std::size_t cost = waiting.front().Cost();
  std::size_t bytes = first.Framed();
  // One pass with an iterator: a fan-out joins thousands of places per write, and indexing a
  // deque divides at every look.
  auto joinedEnd = waiting.begin() + 1;
  if (first.Text().size() <= kCoalesceLimit) {
    for (; joinedEnd != waiting.end(); ++joinedEnd) {
      const OutgoingMessage& next = **joinedEnd;
      if (next.Text().size() > kCoalesceLimit || bytes + next.Framed() > kMaxWriteChunk) {
        break;
      }
      bytes += next.Framed();
      cost += joinedEnd->Cost();
    }
  }
  OutgoingMessageRef next;
  const auto count = static_cast<std::size_t>(joinedEnd - waiting.begin());
  if (count > 1) {
    try {
      std::string text;
      text.reserve(bytes - 1);
      text.append(first.Text());
      for (auto joined = waiting.begin() + 1; joined != joinedEnd; ++joined) {
        text.push_back('\0');
        text.append((*joined)->Text());
      }
      next = OutgoingMessage::Make(std::move(text), first.HeldTotal());
      // Only a run of messages made one after the other can be told apart by its ends.
      if ((*(joinedEnd - 1))->Sequence() - first.Sequence() == count - 1) {
        first.RememberJoined(next, {count, cost});
      }
      waiting.erase(waiting.begin(), joinedEnd);
    } catch (const std::bad_alloc&) {
      next.reset();  // the rest goes in later writes
    }
  }
  if (!next) {
    cost = waiting.front().Cost();
    next = waiting.front().Take();
    waiting.pop_front();
  }
  return {std::move(next), cost};
}

}  // namespace Sorvane::Windows::IPC::NamedPipes::v0_1
