/*
 * Runs the echo in a second copy of the running program. Start() launches the copy with a flag,
 * the pipe name and its own process id, then polls until the pipe exists. In the copy,
 * ServeEchoIfAsked() reads these arguments back, starts the echo's thread and blocks on the
 * parent's process handle.
 */
#include "EchoProcess.h"

#include "ChildProcess.h"
#include "CompletionEcho.h"

#include <windows.h>

#include <shellapi.h>

#include <chrono>
#include <cstdio>

namespace Bench {

std::unique_ptr<EchoProcess> EchoProcess::Start(const std::wstring& pipeName) {
  wchar_t self[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (length == 0 || length == MAX_PATH) {
    std::fprintf(stderr, "echo process: this program's path is unknown\n");
    return nullptr;
  }
  // The pipe name goes in unquoted, so it must hold no spaces: the copy expects exactly four
  // arguments.
  const std::wstring commandLine = L"\"" + std::wstring(self) + L"\" " + kServeEchoArgument + L" " + pipeName + L" " +
                                   std::to_wstring(GetCurrentProcessId());
  Sorvane::Win32::UniqueProcessInformation child = Sorvane::Testing::StartChild(commandLine);
  if (!child) {
    return nullptr;
  }
  // Owned from here on, so giving up below also ends the copy.
  std::unique_ptr<EchoProcess> started(new EchoProcess(std::move(child)));
  // The pipe exists once the copy listens; a connect before that would find no pipe.
  for (int attempt = 0; attempt < 200; ++attempt) {
    if (WaitNamedPipeW(pipeName.c_str(), 50)) {
      return started;
    }
    if (WaitForSingleObject(started->child.Process(), 0) == WAIT_OBJECT_0) {
      break;
    }
    // WaitNamedPipeW fails at once while no such pipe exists, so this pause paces the attempts:
    // 200 of 50 ms make about ten seconds.
    Sleep(50);
  }
  std::fprintf(stderr, "echo process: its pipe did not appear\n");
  return nullptr;
}

EchoProcess::~EchoProcess() {
  TerminateProcess(child.Process(), 0);
  Sorvane::Testing::WaitForExit(child, std::chrono::seconds(30));
}

int ServeEchoIfAsked() {
  int count = 0;
  wchar_t** const arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (arguments == nullptr) {
    return -1;
  }
  const bool asked = count == 4 && std::wstring(arguments[1]) == kServeEchoArgument;
  const std::wstring pipeName = asked ? arguments[2] : L"";
  const DWORD parentId = asked ? static_cast<DWORD>(std::wcstoul(arguments[3], nullptr, 10)) : 0;
  // The name and id are taken out first, since the argument strings live in this block.
  LocalFree(arguments);
  if (!asked) {
    return -1;
  }
  const Sorvane::Win32::UniqueHandle parent(OpenProcess(SYNCHRONIZE, FALSE, parentId));
  auto echo = CompletionEcho::Start(pipeName);
  if (!parent || !echo) {
    return 1;
  }
  WaitForSingleObject(parent.Get(), INFINITE);
  return 0;
}

}  // namespace Bench
