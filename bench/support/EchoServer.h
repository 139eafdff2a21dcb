#pragma once

// The floor for pipe benchmarks: a bare Win32 named-pipe server with one overlapped
// instance that writes back every byte it reads, as it reads it. No framing, no queue,
// no second client: whatever a real server does on top of this is its overhead.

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
  EchoServer(HANDLE pipe, HANDLE stop, HANDLE io);
  void Run();
  bool Wait(OVERLAPPED& overlapped, DWORD& transferred);

  HANDLE pipe_;
  HANDLE stop_;
  HANDLE io_;
  std::thread thread_;
};

}  // namespace Bench
