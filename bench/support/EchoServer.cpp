#include "EchoServer.h"

#include <vector>

namespace Bench {

std::unique_ptr<EchoServer> EchoServer::Start(std::wstring name) {
  const HANDLE pipe = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                       PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1,
                                       65536, 65536, 50, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) {
    return nullptr;
  }
  const HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  const HANDLE io = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!stop || !io) {
    if (stop) CloseHandle(stop);
    if (io) CloseHandle(io);
    CloseHandle(pipe);
    return nullptr;
  }
  return std::unique_ptr<EchoServer>(new EchoServer(pipe, stop, io));
}

EchoServer::EchoServer(HANDLE pipe, HANDLE stop, HANDLE io)
    : pipe_(pipe), stop_(stop), io_(io), thread_([this] { Run(); }) {}

EchoServer::~EchoServer() {
  SetEvent(stop_);
  thread_.join();
  CloseHandle(pipe_);
  CloseHandle(stop_);
  CloseHandle(io_);
}

// Waits for one overlapped operation or the stop event; false when stopping or failed.
bool EchoServer::Wait(OVERLAPPED& overlapped, DWORD& transferred) {
  const HANDLE handles[] = {stop_, io_};
  if (WaitForMultipleObjects(2, handles, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) {
    CancelIo(pipe_);
    GetOverlappedResult(pipe_, &overlapped, &transferred, TRUE);
    return false;
  }
  return GetOverlappedResult(pipe_, &overlapped, &transferred, FALSE) != FALSE;
}

void EchoServer::Run() {
  std::vector<char> buffer(65536);
  for (;;) {
    OVERLAPPED connect{};
    connect.hEvent = io_;
    ResetEvent(io_);
    DWORD transferred = 0;
    if (!ConnectNamedPipe(pipe_, &connect)) {
      const DWORD error = GetLastError();
      if (error == ERROR_IO_PENDING) {
        if (!Wait(connect, transferred)) {
          if (WaitForSingleObject(stop_, 0) == WAIT_OBJECT_0) return;
        }
      } else if (error != ERROR_PIPE_CONNECTED) {
        return;
      }
    }
    for (;;) {
      OVERLAPPED read{};
      read.hEvent = io_;
      ResetEvent(io_);
      if (!ReadFile(pipe_, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr, &read) &&
          GetLastError() != ERROR_IO_PENDING) {
        break;
      }
      if (!Wait(read, transferred)) {
        if (WaitForSingleObject(stop_, 0) == WAIT_OBJECT_0) return;
        break;  // the client has gone
      }
      DWORD offset = 0;
      bool failed = false;
      while (offset < transferred && !failed) {
        OVERLAPPED write{};
        write.hEvent = io_;
        ResetEvent(io_);
        DWORD written = 0;
        if (!WriteFile(pipe_, buffer.data() + offset, transferred - offset, nullptr, &write) &&
            GetLastError() != ERROR_IO_PENDING) {
          failed = true;
        } else if (!Wait(write, written)) {
          if (WaitForSingleObject(stop_, 0) == WAIT_OBJECT_0) return;
          failed = true;
        }
        offset += written;
      }
      if (failed) break;
    }
    DisconnectNamedPipe(pipe_);
  }
}

}  // namespace Bench
