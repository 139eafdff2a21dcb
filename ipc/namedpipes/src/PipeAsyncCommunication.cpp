#include "PipeAsyncCommunication.h"

#include "AllocationFaults.h"
#include "ConnectionThread.h"
#include "MessageFramer.h"
#include "NextWrite.h"
#include "OutgoingMessage.h"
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
}  // namespace

struct ReadOperation : CountedOperation {
  ReadOperation(HANDLE readFrom, ClientId reader, std::shared_ptr<Server::MessageQueue> readerState,
                std::size_t messageSizeLimit, ReadHandlers readHandlers)
      : pending(messageSizeLimit), buffer(kReadBufferSize), pipe(readFrom), client(reader),
        state(std::move(readerState)), maxMessageSize(messageSizeLimit), handlers(std::move(readHandlers)) {
    overlapped.hEvent = this;
  }

  OVERLAPPED overlapped{};
  MessageFramer pending;
  std::vector<char> buffer;
  // The bytes of the last read that have not been fed to `pending` yet.
  std::size_t untakenFrom = 0;
  std::size_t untaken = 0;
  HANDLE pipe;
  ClientId client;
  // Tells the read whether its client is still there.
  std::shared_ptr<Server::MessageQueue> state;
  std::size_t maxMessageSize;
  ReadHandlers handlers;
};

namespace {

struct WriteOperation : CountedOperation {
  WriteOperation(HANDLE writeTo, ClientId writer, OutgoingMessageRef first,
                 std::shared_ptr<Server::MessageQueue> sendQueue, std::function<void()> fail)
      : message(std::move(first)), remaining(message->Framed()), pipe(writeTo), client(writer),
        queue(std::move(sendQueue)), onError(std::move(fail)) {
    overlapped.hEvent = this;
  }

  OVERLAPPED overlapped{};
  // Written straight from the shared text, its terminating zero byte included.
  OutgoingMessageRef message;
  std::uint64_t offset = 0;
  std::uint64_t remaining;
  HANDLE pipe;
  ClientId client;
  std::shared_ptr<Server::MessageQueue> queue;
  std::function<void()> onError;
};

// The bytes of the client's next write. What the places taken cost stays in its backlog, as the
// write's, until the write completes.
OutgoingMessageRef TakeNextWriteOf(Server::MessageQueue& queue) {
  NextWrite next = TakeNextWrite(queue.messages);
  queue.inFlightBytes = next.cost;
  return std::move(next.message);
}

bool Issue(ReadOperation& operation) {
  return PipeApi().readFileEx(operation.pipe, operation.buffer.data(), kReadBufferSize,
                              &operation.overlapped, &NamedPipeReadCompleted) != FALSE;
}

bool Issue(WriteOperation& operation) {
  const auto count = static_cast<DWORD>(std::min(operation.remaining, kMaxWriteChunk));
  return PipeApi().writeFileEx(operation.pipe, operation.message->Text().data() + operation.offset,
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
template <typename Owner>
bool IssueAndHandOver(Owner& operation) {
  if (!Issue(*operation)) {
    const DWORD error = GetLastError();
    PIPE_LOG(Trace, "Error {} when attempting to start {} {}", error,
             StartFailureName(operation.get()), fmt::ptr(AsPointer(operation->client)));
    return false;
  }
  operation.release();
  return true;
}

const Server::MessageQueue& ClientOf(const ReadOperation& operation) { return *operation.state; }
void Fail(ReadOperation& operation) { operation.handlers.onError(); }
void Fail(WriteOperation& operation) { operation.onError(); }
const Server::MessageQueue& ClientOf(const WriteOperation& operation) { return *operation.queue; }

// Takes back the record of a completed read or write. Empty when the chain ends here: it was
// cancelled or its client has gone (silently), or it failed (onError has run).
template <typename Operation>
std::unique_ptr<Operation> TakeCompleted(DWORD errorCode, DWORD bytesTransferred,
                                         LPOVERLAPPED overlapped) {
  std::unique_ptr<Operation> operation(static_cast<Operation*>(overlapped->hEvent));
  PIPE_LOG(Trace, "{}: {} complete with code {} and length {}", fmt::ptr(AsPointer(operation->client)),
           CompletionName(operation.get()), errorCode, bytesTransferred);
  // CancelIo cannot take back a completion that had already happened when the client was
  // dropped, and its routine may run only now. The pipe's handle value may by now serve the
  // next client, so an operation of a client that has gone touches nothing.
  if (errorCode == ERROR_OPERATION_ABORTED || ClientOf(*operation).gone) {
    return nullptr;
  }
  if (errorCode != ERROR_SUCCESS) {
    Fail(*operation);
    return nullptr;
  }
  return operation;
}

}  // namespace

std::size_t LiveOperationCount() noexcept { return g_liveOperations.load(); }

std::size_t OperationsInFlightOnThisThread() noexcept { return t_operationsInFlight; }

void ParkedReadDeleter::operator()(ReadOperation* read) const noexcept { delete read; }

bool StartAsyncRead(HANDLE pipe, ClientId client, std::shared_ptr<Server::MessageQueue> clientState,
                    std::size_t maxMessageSize, ReadHandlers handlers) {
  // Its completions run on the thread that issues it, and touch the client's state.
  ON_SOME_CONNECTION_THREAD();
  auto operation = std::make_unique<ReadOperation>(pipe, client, std::move(clientState), maxMessageSize,
                                                   std::move(handlers));
  PIPE_LOG(Trace, "Starting asynchronous read from named pipe server {}.", fmt::ptr(AsPointer(client)));
  return IssueAndHandOver(operation);
}

void CALLBACK NamedPipeReadCompleted(DWORD errorCode, DWORD bytesTransferred,
                                     LPOVERLAPPED overlapped) {
  std::unique_ptr<ReadOperation> operation =
      TakeCompleted<ReadOperation>(errorCode, bytesTransferred, overlapped);
  if (!operation) {
    return;
  }
  operation->untakenFrom = 0;
  operation->untaken = bytesTransferred;
  // The connection thread gives the read its turn between actions, connects and the stop,
  // however fast this client writes: in its main wait at once (and the next read there only
  // once per wait), in any other wait at its next turn.
  ParkedRead parked(operation.release());
  std::function<void(ParkedRead)>& onParked = parked->handlers.onParked;
  onParked(std::move(parked));
  // The read may be gone once served (its client disconnected), so nothing of it is used here.
  if (const ServingInWait serving = t_servingInWait; serving.serve != nullptr) {
    serving.serve(serving.server, serving.threadData);
  }
}

ParkedRead ContinueAsyncRead(ParkedRead read, bool startNext) {
  ON_SOME_CONNECTION_THREAD();
  ReadOperation& operation = *read;
  try {
    const std::string_view chunk(operation.buffer.data() + operation.untakenFrom, operation.untaken);
    const MessageFramer::Fed fed = operation.pending.FeedWhile(chunk, operation.handlers.mayDeliver, [&](std::string_view message) {
      PIPE_LOG(Trace, "{}: Extracted full message with length {}", fmt::ptr(AsPointer(operation.client)),
               message.size());
      operation.handlers.onMessage(message);
    });
    if (!fed.withinLimit) {
      // Treated like running out of memory, which is what an endless message would
      // otherwise come to.
      PIPE_LOG(Warning, "{}: Message of {} bytes so far is longer than the limit of {}, disconnecting",
               fmt::ptr(AsPointer(operation.client)), operation.pending.RefusedLength(), operation.maxMessageSize);
      operation.handlers.onError();
      return nullptr;
    }
    operation.untakenFrom += fed.consumed;
    operation.untaken -= fed.consumed;
    operation.handlers.onUnfinished(operation.pending.HeldBytes());
  } catch (const std::bad_alloc&) {
    operation.handlers.onError();
    return nullptr;
  }
  if (operation.untaken > 0 || !startNext) {
    return read;
  }
  if (!IssueAndHandOver(read)) {
    operation.handlers.onError();
    return nullptr;
  }
  return nullptr;
}

bool StartServerAsyncWrite(HANDLE pipe, ClientId client, std::shared_ptr<Server::MessageQueue> queue,
                           std::function<void()> onError) {
  ON_SOME_CONNECTION_THREAD();
  ThrowIfInjected(AllocationPoint::WriteRecord, client);
  OutgoingMessageRef message = TakeNextWriteOf(*queue);
  auto operation = std::make_unique<WriteOperation>(pipe, client, std::move(message), std::move(queue),
                                                    std::move(onError));
  PIPE_LOG(Trace, "Starting asynchronous write to named pipe client {}.", fmt::ptr(AsPointer(client)));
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
  if (operation->remaining == 0) {
    // Let go of the message written, which frees it if nobody else waits for it.
    operation->message.reset();
    queue.unwrittenBytes -= std::min(queue.inFlightBytes, queue.unwrittenBytes);
    queue.inFlightBytes = 0;
    if (queue.messages.empty()) {
      queue.writeInProgress = false;
      return;
    }
    operation->message = TakeNextWriteOf(queue);
    operation->offset = 0;
    operation->remaining = operation->message->Framed();
  }
  if (!IssueAndHandOver(operation)) {
    operation->onError();
  }
}

}  // namespace Sorvane::Windows::IPC::NamedPipes::v0_1
