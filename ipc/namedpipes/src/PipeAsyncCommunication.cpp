#include "PipeAsyncCommunication.h"

#include "MessageFramer.h"
#include "PipeLog.h"
#include "Win32PipeApi.h"

#include <algorithm>
#include <deque>
#include <atomic>
#include <cstdint>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

namespace Sorvane::Windows::IPC::NamedPipes::v0_1 {
namespace {

constexpr DWORD kReadBufferSize = 65536;
// Not 65536: a single write call carries at most this many bytes.
constexpr std::uint64_t kMaxWriteChunk = 0xFFFF;

std::atomic<std::size_t> g_liveOperations{0};
thread_local std::size_t t_operationsInFlight = 0;

// Counts the records so that shutdown can wait for the last completion and tests can
// prove nothing is left behind.
class CountedOperation {
 protected:
  CountedOperation() noexcept {
    ++g_liveOperations;
    ++t_operationsInFlight;
  }
  ~CountedOperation() {
    --g_liveOperations;
    --t_operationsInFlight;
  }

 public:
  CountedOperation(const CountedOperation&) = delete;
  CountedOperation& operator=(const CountedOperation&) = delete;
};

// The overlapped record lives inside its operation, so both are allocated and freed
// together; its event member carries the operation's address to the completion routine.
struct ReadOperation : CountedOperation {
  ReadOperation(HANDLE readFrom, std::size_t messageSizeLimit,
                std::function<void(std::string)> deliver, std::function<void()> fail)
      : pending(messageSizeLimit), buffer(kReadBufferSize), pipe(readFrom), maxMessageSize(messageSizeLimit),
        onMessage(std::move(deliver)), onError(std::move(fail)) {
    overlapped.hEvent = this;
  }

  OVERLAPPED overlapped{};
  MessageFramer pending;
  std::vector<char> buffer;
  HANDLE pipe;
  std::size_t maxMessageSize;
  std::function<void(std::string)> onMessage;
  std::function<void()> onError;
};

struct WriteOperation : CountedOperation {
  WriteOperation(HANDLE writeTo, std::string message, std::shared_ptr<Server::MessageQueue> sendQueue,
                 std::function<void()> fail)
      : buffer(std::move(message)), remaining(buffer.size() + 1), pipe(writeTo),
        queue(std::move(sendQueue)), onError(std::move(fail)) {
    overlapped.hEvent = this;
  }

  OVERLAPPED overlapped{};
  // Written straight from the string, its terminating zero byte included.
  std::string buffer;
  std::uint64_t offset = 0;
  std::uint64_t remaining;
  HANDLE pipe;
  std::shared_ptr<Server::MessageQueue> queue;
  std::function<void()> onError;
};

// Short messages waiting behind a short one leave in the same write: one call for many
// instead of one each, with the same bytes on the wire. Long messages are never copied.
constexpr std::size_t kCoalesceLimit = 4096;

void CoalesceSmallMessages(std::string& buffer, std::deque<std::string>& waiting) {
  if (buffer.size() > kCoalesceLimit) {
    return;
  }
  try {
    while (!waiting.empty() && waiting.front().size() <= kCoalesceLimit &&
           buffer.size() + 1 + waiting.front().size() + 1 <= kMaxWriteChunk) {
      buffer.push_back('\0');
      buffer.append(waiting.front());
      waiting.pop_front();
    }
  } catch (const std::bad_alloc&) {
    // A zero byte may already be appended; drop it so the message in hand stays whole,
    // and leave the rest to later writes.
    if (!buffer.empty() && buffer.back() == '\0') {
      buffer.pop_back();
    }
  }
}

bool Issue(ReadOperation& operation) {
  return PipeApi().readFileEx(operation.pipe, operation.buffer.data(), kReadBufferSize,
                              &operation.overlapped, &NamedPipeReadCompleted) != FALSE;
}

bool Issue(WriteOperation& operation) {
  const auto count = static_cast<DWORD>(std::min(operation.remaining, kMaxWriteChunk));
  return PipeApi().writeFileEx(operation.pipe, operation.buffer.data() + operation.offset,
                               count, &operation.overlapped,
                               &NamedPipeServerWriteCompleted) != FALSE;
}

// What the log lines call each kind of operation.
constexpr const char* CompletionName(const ReadOperation*) { return "Read"; }
constexpr const char* CompletionName(const WriteOperation*) { return "Write"; }
constexpr const char* StartFailureName(const ReadOperation*) { return "reading from named pipe server"; }
constexpr const char* StartFailureName(const WriteOperation*) { return "writing to named pipe client"; }

// Issues the next read or write of the chain. On success the pending operation owns the
// record, and the completion routine that ends the chain frees it; on failure the caller
// keeps it.
template <typename Operation>
bool IssueAndHandOver(std::unique_ptr<Operation>& operation) {
  if (!Issue(*operation)) {
    const DWORD error = GetLastError();
    PIPE_LOG(Trace, "Error {} when attempting to start {} {}", error,
             StartFailureName(operation.get()), fmt::ptr(operation->pipe));
    return false;
  }
  operation.release();
  return true;
}

// Takes back the record of a completed read or write. Empty when the chain ends here: it was
// cancelled (silently) or failed (onError has run).
template <typename Operation>
std::unique_ptr<Operation> TakeCompleted(DWORD errorCode, DWORD bytesTransferred,
                                         LPOVERLAPPED overlapped) {
  std::unique_ptr<Operation> operation(static_cast<Operation*>(overlapped->hEvent));
  PIPE_LOG(Trace, "{}: {} complete with code {} and length {}", fmt::ptr(operation->pipe),
           CompletionName(operation.get()), errorCode, bytesTransferred);
  if (errorCode == ERROR_OPERATION_ABORTED) {
    return nullptr;
  }
  if (errorCode != ERROR_SUCCESS) {
    operation->onError();
    return nullptr;
  }
  return operation;
}

}  // namespace

std::size_t LiveOperationCount() noexcept { return g_liveOperations.load(); }

std::size_t OperationsInFlightOnThisThread() noexcept { return t_operationsInFlight; }

bool StartAsyncRead(HANDLE pipe, std::size_t maxMessageSize,
                    std::function<void(std::string)> onMessage, std::function<void()> onError) {
  auto operation = std::make_unique<ReadOperation>(pipe, maxMessageSize, std::move(onMessage),
                                                   std::move(onError));
  PIPE_LOG(Trace, "Starting asynchronous read from named pipe server {}.", fmt::ptr(pipe));
  return IssueAndHandOver(operation);
}

void CALLBACK NamedPipeReadCompleted(DWORD errorCode, DWORD bytesTransferred,
                                     LPOVERLAPPED overlapped) {
  std::unique_ptr<ReadOperation> operation =
      TakeCompleted<ReadOperation>(errorCode, bytesTransferred, overlapped);
  if (!operation) {
    return;
  }
  try {
    const std::string_view chunk(operation->buffer.data(), bytesTransferred);
    const bool withinLimit = operation->pending.Feed(chunk, [&](std::string message) {
      PIPE_LOG(Trace, "{}: Extracted full message with length {}", fmt::ptr(operation->pipe),
               message.size());
      operation->onMessage(std::move(message));
    });
    if (!withinLimit) {
      // Treated like running out of memory, which is what an endless message would
      // otherwise come to.
      PIPE_LOG(Warning, "{}: Message of {} bytes so far is longer than the limit of {}, disconnecting",
               fmt::ptr(operation->pipe), operation->pending.RefusedLength(),
               operation->maxMessageSize);
      operation->onError();
      return;
    }
  } catch (const std::bad_alloc&) {
    operation->onError();
    return;
  }
  if (!IssueAndHandOver(operation)) {
    operation->onError();
  }
}

bool StartServerAsyncWrite(HANDLE pipe, std::string message,
                           std::shared_ptr<Server::MessageQueue> queue,
                           std::function<void()> onError) {
  auto operation = std::make_unique<WriteOperation>(pipe, std::move(message), std::move(queue),
                                                    std::move(onError));
  PIPE_LOG(Trace, "Starting asynchronous write to named pipe client {}.", fmt::ptr(pipe));
  return IssueAndHandOver(operation);
}

void CALLBACK NamedPipeServerWriteCompleted(DWORD errorCode, DWORD bytesTransferred,
                                            LPOVERLAPPED overlapped) {
  std::unique_ptr<WriteOperation> operation =
      TakeCompleted<WriteOperation>(errorCode, bytesTransferred, overlapped);
  if (!operation) {
    return;
  }
  const std::uint64_t written = std::min<std::uint64_t>(bytesTransferred, operation->remaining);
  operation->offset += written;
  operation->remaining -= written;
  auto& queue = *operation->queue;
  queue.unwrittenBytes -= std::min<std::size_t>(static_cast<std::size_t>(written), queue.unwrittenBytes);
  if (operation->remaining == 0) {
    if (queue.messages.empty()) {
      queue.writeInProgress = false;
      return;
    }
    operation->buffer = std::move(queue.messages.front());
    queue.messages.pop_front();
    CoalesceSmallMessages(operation->buffer, queue.messages);
    operation->offset = 0;
    operation->remaining = operation->buffer.size() + 1;
  }
  if (!IssueAndHandOver(operation)) {
    operation->onError();
  }
}

}  // namespace Sorvane::Windows::IPC::NamedPipes::v0_1
