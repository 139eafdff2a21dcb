#pragma once

// The completion-routine echo in a process of its own: the service answers from another
// process, and a floor served from a thread of the measuring program itself would leave out
// what crossing between two processes costs. The measuring program starts itself again with
// kServeEchoArgument; the copy serves the echo until its parent ends or it is ended.

#include "platform/win32/UniqueHandle.h"

#include <memory>
#include <string>

namespace Bench {

inline constexpr wchar_t kServeEchoArgument[] = L"--serve-completion-echo";

class EchoProcess {
 public:
  // Empty (and why on standard error) when the copy could not be started, or its pipe did not
  // appear within seconds.
  static std::unique_ptr<EchoProcess> Start(const std::wstring& pipeName);
  ~EchoProcess();
  EchoProcess(const EchoProcess&) = delete;
  EchoProcess& operator=(const EchoProcess&) = delete;

 private:
  explicit EchoProcess(Sorvane::Win32::UniqueProcessInformation started) : child(std::move(started)) {}
  Sorvane::Win32::UniqueProcessInformation child;
};

// In the copy: when the command line asks for the echo, serves it on the named pipe until the
// parent ends, and gives the exit code; -1 when it does not ask.
int ServeEchoIfAsked();

}  // namespace Bench
