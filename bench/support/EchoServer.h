#pragma once

// The floor for pipe benchmarks: a bare Win32 named-pipe server with one overlapped
// instance that writes back every byte it reads, as it reads it. No framing, no queue,
// no second client: whatever a real server does on top of this is its overhead.

#include "platform/win32/UniqueHandle.h"

#include <windows.h>

#include <memory>
#include <string>
#include <thread>

namespace Bench {

class EchoServer {
 public:
  // Empty when the pipe cannot be created. Serves one client at a time, the next one
  // after the previous has gone.
  static std::unique_ptr<EchoServer> Start(std::wstring name);
  ~EchoServer();
  EchoServer(const EchoServer&) = delete;
  EchoServer& operator=(const EchoServer&) = delete;

 private:
  EchoServer(Sorvane::Win32::UniqueFileHandle listening, Sorvane::Win32::UniqueHandle stopEvent,
             Sorvane::Win32::UniqueHandle ioEvent);
  void Run();
  bool Wait(OVERLAPPED& overlapped, DWORD& transferred);

  Sorvane::Win32::UniqueFileHandle pipe;
  Sorvane::Win32::UniqueHandle stop;
  Sorvane::Win32::UniqueHandle io;
  std::thread thread;
};

}  // namespace Bench
