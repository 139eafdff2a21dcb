/*
 * Echoes a pipe client's bytes from one thread that starts each read or write and then waits
 * alertably. The completion routines run inside that wait, on the same thread, so the state they
 * share with the loop needs no lock. A finished read starts the write of its bytes, a finished
 * write starts the next read, and a failure sets a flag on which the loop disconnects and listens
 * again.
 */
#include "CompletionEcho.h"

#include "EchoPipe.h"

namespace Bench {

std::unique_ptr<CompletionEcho> CompletionEcho::Start(std::wstring name) {
  EchoPipe made = MakeEchoPipe(name);
  if (!made) {
    return nullptr;
  }
  return std::unique_ptr<CompletionEcho>(
      new CompletionEcho(std::move(made.pipe), std::move(made.stop), std::move(made.signal)));
}

CompletionEcho::CompletionEcho(Sorvane::Win32::UniqueFileHandle listening, Sorvane::Win32::UniqueHandle stopEvent,
                               Sorvane::Win32::UniqueHandle connectEvent)
    : pipe(std::move(listening)), stop(std::move(stopEvent)), connected(std::move(connectEvent)),
      thread([this] { Run(); }) {}

CompletionEcho::~CompletionEcho() {
  SetEvent(stop.Get());
  thread.join();
}

// A connect that finds its client already there does not signal the event, so it is set by hand
// and Run() meets every new client the same way.
bool CompletionEcho::Listen() {
  connect = OVERLAPPED{};
  connect.hEvent = connected.Get();
  if (ConnectNamedPipe(pipe.Get(), &connect)) {
    SetEvent(connected.Get());
    return true;
  }
  switch (GetLastError()) {
    case ERROR_IO_PENDING:
      return true;
    case ERROR_PIPE_CONNECTED:
    case ERROR_NO_DATA:  // came and went: its first read fails, and the next one is awaited
      SetEvent(connected.Get());
      return true;
    default:
      return false;
  }
}

void CompletionEcho::Read() {
  io = OVERLAPPED{};
  io.hEvent = this;  // free for the caller's use with completion routines
  inFlight = ReadFileEx(pipe.Get(), buffer.data(), static_cast<DWORD>(buffer.size()), &io, &ReadDone) != FALSE;
  clientGone = !inFlight;
}

void CompletionEcho::Write() {
  io = OVERLAPPED{};
  io.hEvent = this;
  // Goes on where the last write ended: with 65536 bytes filled and 40000 written, the next one
  // sends 25536 from offset 40000.
  inFlight = WriteFileEx(pipe.Get(), buffer.data() + written, filled - written, &io, &WriteDone) != FALSE;
  clientGone = !inFlight;
}

void CALLBACK CompletionEcho::ReadDone(DWORD error, DWORD transferred, LPOVERLAPPED overlapped) {
  auto& echo = *static_cast<CompletionEcho*>(overlapped->hEvent);
  echo.inFlight = false;
  if (error != ERROR_SUCCESS) {
    echo.clientGone = true;
  } else if (transferred == 0) {
    echo.Read();
  } else {
    echo.filled = transferred;
    echo.written = 0;
    echo.Write();
  }
}

void CALLBACK CompletionEcho::WriteDone(DWORD error, DWORD transferred, LPOVERLAPPED overlapped) {
  auto& echo = *static_cast<CompletionEcho*>(overlapped->hEvent);
  echo.inFlight = false;
  if (error != ERROR_SUCCESS) {
    echo.clientGone = true;
    return;
  }
  echo.written += transferred;
  if (echo.written < echo.filled) {
    echo.Write();
  } else {
    echo.Read();  // nothing is read while the last read's bytes are being written back
  }
}

void CompletionEcho::Run() {
  if (!Listen()) return;
  bool listening = true;
  const HANDLE events[] = {stop.Get(), connected.Get()};
  for (;;) {
    const DWORD result = WaitForMultipleObjectsEx(2, events, FALSE, INFINITE, TRUE);
    if (result == WAIT_OBJECT_0 + 1) {
      // The event is manual-reset: left set, it would start a second read on a record still in
      // use.
      ResetEvent(connected.Get());
      listening = false;
      Read();
    } else if (result != WAIT_IO_COMPLETION) {
      break;  // stopping, or the wait failed
    }
    // Covers an operation that failed to start as well as one that completed with an error;
    // neither leaves io in flight, so the record can be used again.
    if (clientGone) {
      clientGone = false;
      DisconnectNamedPipe(pipe.Get());
      if (!Listen()) return;
      listening = true;
    }
  }
  // CancelIo reaches only what the calling thread started, so this thread has to call it, not the
  // destructor.
  CancelIo(pipe.Get());
  if (listening) {
    DWORD ignored = 0;
    GetOverlappedResult(pipe.Get(), &connect, &ignored, TRUE);  // the record is ours again
  }
  while (inFlight) {
    SleepEx(INFINITE, TRUE);  // the cancelled operation's routine frees the record
  }
}

}  // namespace Bench
