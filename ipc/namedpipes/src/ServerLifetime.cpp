// The server's life: its creation, the start of its connection thread, the stop and the drain
// of the cancelled operations at shutdown. Its other members sit in the files beside this one,
// one job each, all of them on the connection thread.

#include "NamedPipeServer.h"

#include "ConnectionThread.h"
#include "ConnectionThreadData.h"
#include "PipeAsyncCommunication.h"
#include "PipeInstance.h"
#include "PipeLog.h"

#include "common/TextConversion.h"
#include "platform/win32/CleanupCall.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

namespace Sorvane::Windows::IPC::NamedPipes::v0_1 {

std::shared_ptr<Tessik::v0_2::Logger> pipeLogger;

namespace {

// Completions of cancelled operations normally arrive within milliseconds; past this we
// give up on them rather than keep a stopping host waiting for ever.
constexpr ULONGLONG kDrainLimitMs = 10000;

// Log lines must never turn a pipe name into a failure.
std::string NameForLog(const std::wstring& name) {
  try {
    return Sorvane::ToUtf8(name);
  } catch (const std::range_error&) {
    return "<name not valid UTF-16>";
  }
}

// The first-instance flag should already refuse a name that another server holds, but not
// every implementation of the platform enforces it; serving a name beside someone else
// would hand our clients to them, so we check the instance count as well.
bool IsOnlyInstance(HANDLE pipe) {
  DWORD instances = 0;
  if (!GetNamedPipeHandleStateW(pipe, nullptr, &instances, nullptr, nullptr, nullptr, 0)) {
    return true;  // no count to go by: rely on the flag alone
  }
  return instances <= 1;
}

// Runs the completions of the operations cancelled at shutdown so that they free their
// records before the thread ends. An alertable wait on a set event is not enough for
// that, since a wait may report the event first and leave the completions queued; so we
// count the operations still out and wait for nothing but completions.
void DrainMessageQueue(HANDLE event) {
  ON_SOME_CONNECTION_THREAD();
  if (!SetEvent(event)) {
    PIPE_LOG(Error, "Could not set the stop event to drain the message queue. Memory will be leaked.");
    return;
  }
  const ULONGLONG deadline = GetTickCount64() + kDrainLimitMs;
  while (OperationsInFlightOnThisThread() > 0) {
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) {
      PIPE_LOG(Error, "{} pipe operations did not complete after cancellation. Memory will be leaked.",
               OperationsInFlightOnThisThread());
      return;
    }
    SleepEx(static_cast<DWORD>(deadline - now), TRUE);
  }
}

}  // namespace

std::unique_ptr<Server> Server::Create(std::wstring name, Callbacks callbacks, Options options) {
  PIPE_LOG(Info, "Creating named pipe server for {}", NameForLog(name));
  Win32::UniqueFileHandle firstInstance =
      CreateInstance(name, options, FILE_FLAG_FIRST_PIPE_INSTANCE);
  if (!firstInstance || !IsOnlyInstance(firstInstance.Get())) {
    return nullptr;
  }
  Win32::UniqueHandle connect(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  Win32::UniqueHandle stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  Win32::UniqueHandle action(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!connect || !stop || !action) {
    PIPE_LOG(Error, "Failed to create Win32 events when creating pipe server to {}",
             NameForLog(name));
    return nullptr;
  }
  // Should the thread fail to start, the constructor throws and its members and the
  // thread's arguments close the handles.
  return std::unique_ptr<Server>(new Server(std::move(name), std::move(callbacks), options,
                                            std::move(firstInstance), std::move(connect),
                                            std::move(stop), std::move(action)));
}

Server::Server(std::wstring pipeName, Callbacks callbacks, Options options,
               Win32::UniqueFileHandle firstInstance, Win32::UniqueHandle connect,
               Win32::UniqueHandle stop, Win32::UniqueHandle action)
    : name(std::move(pipeName)), connectEvent(std::move(connect)), stopEvent(std::move(stop)),
      actionEvent(std::move(action)), maxOutgoingBacklog(options.maxOutgoingBacklog),
      maxOutgoingTotal(options.maxOutgoingTotal), maxUnfinishedTotal(options.maxUnfinishedTotal) {
  if (!callbacks.onClientConnected) callbacks.onClientConnected = [](std::uint64_t) {};
  if (!callbacks.onMessage) callbacks.onMessage = [](std::string_view, std::uint64_t) {};
  if (!callbacks.onClientDisconnected) callbacks.onClientDisconnected = [](std::uint64_t) {};
  if (!callbacks.onAllInstancesBusy) callbacks.onAllInstancesBusy = [] {};
  if (!callbacks.onUnrecoverableError) callbacks.onUnrecoverableError = [] {};
  connectionThread = std::thread(&Server::ConnectionThread, this, std::move(callbacks), options,
                                 std::move(firstInstance));
}

// The events close with the members, after the thread that waits on them has ended.
Server::~Server() {
  // The thread would wait for itself to end.
  OFF_CONNECTION_THREAD();
  stopRequested.store(true, std::memory_order_release);
  SORVANE_CLEANUP(SetEvent(stopEvent.Get()));
  connectionThread.join();
  PIPE_LOG(Info, "{}: Stopped named pipe server", fmt::ptr(this));
}

void Server::DisconnectEveryoneAtShutdown(ConnectionThreadData& data) {
  ON_CONNECTION_THREAD();
  PIPE_LOG(Info, "{}: Disconnecting all clients", fmt::ptr(this));
  if (data.listeningPipe) {
    SORVANE_CLEANUP(CancelIo(data.listeningPipe.Get()), ERROR_NOT_FOUND);  // no connect was pending
    // The platform may still write the cancelled connect's result into its record, which
    // is freed with the thread data below.
    if (data.connectOverlapped && !HasOverlappedIoCompleted(data.connectOverlapped.get())) {
      // Only the wait matters: whether the connect was cancelled or a client came first, it
      // is over once the call returns, and the instance is disconnected and closed next.
      DWORD ignored = 0;
      (void)GetOverlappedResult(data.listeningPipe.Get(), data.connectOverlapped.get(), &ignored, TRUE);
    }
    // No client came, or one came and left: the instance listens, or is already disconnected.
    SORVANE_CLEANUP(DisconnectNamedPipe(data.listeningPipe.Get()), ERROR_PIPE_LISTENING, ERROR_PIPE_NOT_CONNECTED);
    data.listeningPipe.Reset();
  }
  for (auto& entry : clients) {
    TakeDown(entry.second, ReuseHandle::No);
  }
  clients.clear();
  DrainMessageQueue(stopEvent.Get());
  PIPE_LOG(Info, "{}: All clients disconnected", fmt::ptr(this));
}

}  // namespace Sorvane::Windows::IPC::NamedPipes::v0_1
