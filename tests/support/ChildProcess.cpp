#include "ChildProcess.h"

#include "platform/win32/UniqueHandle.h"

#include <thread>

namespace Sorvane::Testing {
namespace {

using Win32::UniqueHandle;

// The started child's process; empty when it could not be started.
UniqueHandle Start(const std::wstring& commandLine, HANDLE output) {
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  if (output != nullptr) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = output;
    startup.hStdError = output;
  }
  PROCESS_INFORMATION info{};
  std::wstring mutableLine = commandLine;  // CreateProcessW may write into it
  if (!CreateProcessW(nullptr, mutableLine.data(), nullptr, nullptr, output != nullptr ? TRUE : FALSE,
                      output != nullptr ? CREATE_NO_WINDOW : 0, nullptr, nullptr, &startup, &info)) {
    return {};
  }
  const UniqueHandle thread(info.hThread);
  return UniqueHandle(info.hProcess);
}

std::optional<DWORD> Finish(const UniqueHandle& process, std::chrono::milliseconds timeout) {
  if (WaitForSingleObject(process.Get(), static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) {
    TerminateProcess(process.Get(), 255);
    WaitForSingleObject(process.Get(), 5000);
    return std::nullopt;
  }
  DWORD code = 0;
  if (!GetExitCodeProcess(process.Get(), &code)) return std::nullopt;
  return code;
}

}  // namespace

std::optional<DWORD> RunToEnd(const std::wstring& commandLine, std::chrono::milliseconds timeout, HANDLE output) {
  const UniqueHandle process = Start(commandLine, output);
  if (!process) return std::nullopt;
  return Finish(process, timeout);
}

CapturedRun RunCapturingOutput(const std::wstring& commandLine, std::chrono::milliseconds timeout) {
  CapturedRun run;
  SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) return run;
  const UniqueHandle output(readEnd);
  UniqueHandle childOutput(writeEnd);
  // Only the child's end is handed down; ours would keep its own pipe open in it.
  SetHandleInformation(output.Get(), HANDLE_FLAG_INHERIT, 0);
  const UniqueHandle process = Start(commandLine, childOutput.Get());
  childOutput.Reset();  // our copy would keep the read below from ever seeing the end
  if (!process) return run;
  // A reader of its own, so that a child that never ends cannot hold the test past `timeout`.
  std::thread reader([&] {
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(output.Get(), buffer, sizeof(buffer), &read, nullptr) && read > 0) run.output.append(buffer, read);
  });
  run.code = Finish(process, timeout);
  reader.join();
  return run;
}

}  // namespace Sorvane::Testing
