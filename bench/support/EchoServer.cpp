#include "EchoServer.h"

#include "EchoPipe.h"

#include <vector>

namespace Bench {

std::unique_ptr<EchoServer> EchoServer::Start(std::wstring name) {
  EchoPipe made = MakeEchoPipe(name);
  if (!made) {
    return nullptr;
  }
  return std::unique_ptr<EchoServer>(
      new EchoServer(std::move(made.pipe), std::move(made.stop), std::move(made.signal)));
}

EchoServer::EchoServer(Sorvane::Win32::UniqueFileHandle listening, Sorvane::Win32::UniqueHandle stopEvent,
                       Sorvane::Win32::UniqueHandle ioEvent)
    : pipe(std::move(listening)), stop(std::move(stopEvent)), io(std::move(ioEvent)), thread([this] { Run(); }) {}

EchoServer::~EchoServer() {
  SetEvent(stop.Get());
  thread.join();
}

// Waits for one overlapped operation or the stop event; false when stopping or failed.
bool EchoServer::Wait(OVERLAPPED& overlapped, DWORD& transferred) {
  const HANDLE handles[] = {stop.Get(), io.Get()};
  if (WaitForMultipleObjects(2, handles, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) {
    CancelIo(pipe.Get());
    GetOverlappedResult(pipe.Get(), &overlapped, &transferred, TRUE);
    return false;
  }
  return GetOverlappedResult(pipe.Get(), &overlapped, &transferred, FALSE) != FALSE;
}

void EchoServer::Run() {
  std::vector<char> buffer(65536);
  for (;;) {
    OVERLAPPED connect{};
    connect.hEvent = io.Get();
    ResetEvent(io.Get());
    DWORD transferred = 0;
    if (!ConnectNamedPipe(pipe.Get(), &connect)) {
      const DWORD error = GetLastError();
      if (error == ERROR_IO_PENDING) {
        if (!Wait(connect, transferred)) {
          if (WaitForSingleObject(stop.Get(), 0) == WAIT_OBJECT_0) return;
        }
      } else if (error != ERROR_PIPE_CONNECTED) {
        return;
      }
    }
    for (;;) {
      OVERLAPPED read{};
      read.hEvent = io.Get();
      ResetEvent(io.Get());
      if (!ReadFile(pipe.Get(), buffer.data(), static_cast<DWORD>(buffer.size()), nullptr, &read) &&
          GetLastError() != ERROR_IO_PENDING) {
        break;
      }
      if (!Wait(read, transferred)) {
        if (WaitForSingleObject(stop.Get(), 0) == WAIT_OBJECT_0) return;
        break;  // the client has gone
      }
      DWORD offset = 0;
      bool failed = false;
      while (offset < transferred && !failed) {
        OVERLAPPED write{};
        write.hEvent = io.Get();
        ResetEvent(io.Get());
        DWORD written = 0;
        if (!WriteFile(pipe.Get(), buffer.data() + offset, transferred - offset, nullptr, &write) &&
            GetLastError() != ERROR_IO_PENDING) {
          failed = true;
        } else if (!Wait(write, written)) {
          if (WaitForSingleObject(stop.Get(), 0) == WAIT_OBJECT_0) return;
          failed = true;
        }
        offset += written;
      }
      if (failed) break;
    }
    DisconnectNamedPipe(pipe.Get());
  }
}

}  // namespace Bench
