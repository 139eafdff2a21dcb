#pragma once

// A pipe server that stands in for the service towards one client: the cli's tests script its
// answers, the end-to-end tests use it as another process serving the service's pipe name. One
// instance on a thread of its own, blocking I/O: it counts and keeps what the client writes and,
// once the client's first request is whole (its zero byte has come), writes the scripted
// messages, each with its zero byte. It ends when the client leaves.

#include "platform/win32/UniqueHandle.h"

#include <windows.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace Sorvane::Testing {

class FakePipeServer {
 public:
  // Serves `pipeName` if nobody serves it yet (see Serving).
  explicit FakePipeServer(std::wstring pipeName, std::vector<std::string> replies = {});
  ~FakePipeServer();
  FakePipeServer(const FakePipeServer&) = delete;
  FakePipeServer& operator=(const FakePipeServer&) = delete;

  // False when the name was served already, by this process or another.
  bool Serving() const { return pipe.IsValid(); }
  // Everything the client wrote, once it has left (a server that nobody came to ends first).
  std::string Received();

 private:
  void Serve(const std::vector<std::string>& replies);
  void Finish();

  std::wstring name;
  Win32::UniqueFileHandle pipe;
  std::atomic<bool> connected{false};
  std::string received;
  std::thread thread;
};

}  // namespace Sorvane::Testing
