#include "QueuedMessage.h"

#include "OutgoingMessage.h"

#include <deque>
#include <utility>

namespace Sorvane::Windows::IPC::NamedPipes::v0_1 {

namespace {

// A place in a client's queue is more than the place itself: the queue keeps its places in
// chunks of 512 bytes, each a heap block of its own with a pointer to it in the queue's map,
// which grows by doubling. With 255 clients waiting for every empty message, the places are
// nearly all that the total bound holds, and counting 16 bytes for each left 3 MiB of chunk
// headers uncounted in the worst mix.
constexpr std::size_t kQueueChunkBytes = 512;
constexpr std::size_t kPlacesPerChunk = kQueueChunkBytes / sizeof(QueuedMessage);
constexpr std::size_t kQueuePlaceCost =
    (HeapBlock(kQueueChunkBytes) + 2 * sizeof(void*) + kPlacesPerChunk - 1) / kPlacesPerChunk;
#ifdef __GLIBCXX__
static_assert(std::__deque_buf_size(sizeof(QueuedMessage)) == kPlacesPerChunk,
              "the queue's chunks are no longer what the place cost counts");
#endif

}  // namespace

QueuedMessage::QueuedMessage(const OutgoingMessageRef& shared) noexcept
    : message(OutgoingMessageRef(shared).Release()) {
  message->HeldTotal() += kQueuePlaceCost;
}

QueuedMessage::QueuedMessage(QueuedMessage&& other) noexcept : message(std::exchange(other.message, nullptr)) {}

QueuedMessage& QueuedMessage::operator=(QueuedMessage&& other) noexcept {
  if (this != &other) {
    Release();
    message = std::exchange(other.message, nullptr);
  }
  return *this;
}

QueuedMessage::~QueuedMessage() { Release(); }

std::size_t QueuedMessage::Cost() const noexcept { return CostOf(*message); }

std::size_t QueuedMessage::CostOf(const OutgoingMessage& message) noexcept { return message.Held() + kQueuePlaceCost; }

OutgoingMessageRef QueuedMessage::Take() noexcept {
  if (message != nullptr) {
    message->HeldTotal() -= kQueuePlaceCost;
  }
  return OutgoingMessageRef::Adopt(std::exchange(message, nullptr));
}

void QueuedMessage::Release() noexcept {
  if (message != nullptr) {
    message->HeldTotal() -= kQueuePlaceCost;
    OutgoingMessageRef::Adopt(std::exchange(message, nullptr)).reset();
  }
}

}  // namespace Sorvane::Windows::IPC::NamedPipes::v0_1
