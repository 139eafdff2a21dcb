#pragma once

// Overlapped reads and writes with completion routines. Everything here runs on the
// thread that starts the operations: the platform runs each completion routine on the
// issuing thread during one of its alertable waits.

#include "NamedPipeServer.h"

#include <windows.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace Sorvane::Windows::IPC::NamedPipes::v0_1 {

// Starts a read chain that hands every complete message to onMessage and re-arms itself
// until the connection fails (onError), the read is cancelled or the client has gone
// (`gone` in its state; silently). A message longer than maxMessageSize counts as a failed
// connection. False when the first read cannot start; the callables are then dropped uncalled.
bool StartAsyncRead(HANDLE pipe, ClientId client, std::shared_ptr<Server::MessageQueue> clientState,
                    std::size_t maxMessageSize, std::function<void(std::string)> onMessage,
                    std::function<void()> onError);
void CALLBACK NamedPipeReadCompleted(DWORD errorCode, DWORD bytesTransferred,
                                     LPOVERLAPPED overlapped);

// Writes the messages queued in `queue` (which must hold one at least), each with its zero
// byte, small ones joined into one write, until the queue is empty (writeInProgress back to
// false) or the client has gone. False when the write cannot start; onError is then dropped
// uncalled. Throws std::bad_alloc when its record cannot be made.
bool StartServerAsyncWrite(HANDLE pipe, ClientId client, std::shared_ptr<Server::MessageQueue> queue,
                           std::function<void()> onError);
void CALLBACK NamedPipeServerWriteCompleted(DWORD errorCode, DWORD bytesTransferred,
                                            LPOVERLAPPED overlapped);

// Reads and writes started on the calling thread whose last completion has not run yet.
std::size_t OperationsInFlightOnThisThread() noexcept;

}  // namespace Sorvane::Windows::IPC::NamedPipes::v0_1
