#pragma once

// The floor of a server built the way ours is: one thread, reads and writes with completion
// routines (ReadFileEx, WriteFileEx), a connect event waited on alertably, and everything
// one read brought in written back in one call. It knows nothing of messages: no framing,
// no queue, no second client at a time. What a real server of that design costs on top of
// this is its own overhead; it cannot cost less than the calls made here.

#include "platform/win32/UniqueHandle.h"

#include <windows.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace Bench {

class CompletionEcho {
 public:
  // Empty when the pipe or the events cannot be created. Serves one client at a time, the
  // next one after the previous has gone.
  static std::unique_ptr<CompletionEcho> Start(std::wstring name);
  ~CompletionEcho();
  CompletionEcho(const CompletionEcho&) = delete;
  CompletionEcho& operator=(const CompletionEcho&) = delete;

 private:
  CompletionEcho(Sorvane::Win32::UniqueFileHandle listening, Sorvane::Win32::UniqueHandle stopEvent,
                 Sorvane::Win32::UniqueHandle connectEvent);
  void Run();
  // False when no connect could be started: the thread ends.
  bool Listen();
  void Read();
  void Write();
  static void CALLBACK ReadDone(DWORD error, DWORD transferred, LPOVERLAPPED overlapped);
  static void CALLBACK WriteDone(DWORD error, DWORD transferred, LPOVERLAPPED overlapped);

  Sorvane::Win32::UniqueFileHandle pipe;
  Sorvane::Win32::UniqueHandle stop;
  Sorvane::Win32::UniqueHandle connected;
  OVERLAPPED connect{};
  // One record for the one operation in flight: a read, or the write of what it brought.
  OVERLAPPED io{};
  std::vector<char> buffer = std::vector<char>(65536);
  DWORD filled = 0;
  DWORD written = 0;
  bool inFlight = false;
  // Set by a completion whose operation failed: the client has gone.
  bool clientGone = false;
  std::thread thread;
};

}  // namespace Bench
