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

// A read whose bytes have arrived and that waits for its turn on the connection thread: the
// next read is started from there, never from a read's own completion. A client with data
// waiting would otherwise complete its read at once, queue the next completion, and so on,
// all inside one alertable wait, for as long as it writes: the stop, new clients and the
// queued replies would wait for it, and the replies would pile up in memory.
using ParkedRead = std::unique_ptr<ReadOperation, ParkedReadDeleter>;

struct ReadHandlers {
  // The message lies in the read's own buffers, for the call only.
  std::function<void(std::string_view)> onMessage;
  // The connection has failed; the read is gone.
  std::function<void()> onError;
  // Asked before each message is handed over; false ends the read's turn, and the rest of its
  // bytes wait for the next.
  std::function<bool()> mayDeliver;
  // Takes the read when its bytes have arrived, to be given its turn with ContinueAsyncRead.
  std::function<void(ParkedRead)> onParked;
  // After each turn: what the client's unfinished message now holds of the heap.
  std::function<void(std::size_t)> onUnfinished;
};

// Starts a client's reads. Each completion parks the read (onParked); ContinueAsyncRead
// hands its messages over and starts the next. The chain ends when the connection fails
// (onError), the read is cancelled or the client has gone (`gone` in its state; silently).
// A message longer than maxMessageSize counts as a failed connection. False when the first
// read cannot start; the handlers are then dropped uncalled.
bool StartAsyncRead(HANDLE pipe, ClientId client, std::shared_ptr<Server::MessageQueue> clientState,
                    std::size_t maxMessageSize, ReadHandlers handlers);
void CALLBACK NamedPipeReadCompleted(DWORD errorCode, DWORD bytesTransferred,
                                     LPOVERLAPPED overlapped);
// The parked read's turn: its messages, in order, while mayDeliver allows; once all its bytes
// are taken, its next read starts, unless `startNext` is false: the completions of one wait may
// start only the first, since a client with data waiting would complete each at once and keep
// the wait running routines for as long as it writes. Returns the read if it is still parked
// (its turn ended first, or its next read is left to start), else empty: the next read is
// pending, or the connection failed and onError ran.
ParkedRead ContinueAsyncRead(ParkedRead read, bool startNext = true);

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
