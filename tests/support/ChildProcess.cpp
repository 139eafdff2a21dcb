#include "ChildProcess.h"

#include "common/SystemNames.h"

#include <cstdio>
#include <thread>

namespace Sorvane::Testing {
namespace {

using Win32::UniqueProcessInformation;

// The command line as a log line can carry it: the tests' own command lines are ASCII.
std::string Narrow(const std::wstring& text) {
  std::string narrow;
  narrow.reserve(text.size());
  for (const wchar_t c : text) narrow.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return narrow;
}

}  // namespace

UniqueProcessInformation StartChild(const std::wstring& commandLine, const ChildStart& how) {
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  if (how.showWindow) {
    startup.dwFlags |= STARTF_USESHOWWINDOW;
    startup.wShowWindow = *how.showWindow;
  }
  if (how.output != nullptr) {
    startup.dwFlags |= STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = how.output;
    startup.hStdError = how.output;
  }
  PROCESS_INFORMATION started{};
  std::wstring mutableLine = commandLine;  // CreateProcessW may write into it
  if (!CreateProcessW(how.application.empty() ? nullptr : how.application.c_str(), mutableLine.data(), nullptr,
                      nullptr, how.output != nullptr ? TRUE : FALSE, how.creationFlags, nullptr,
                      how.workingFolder.empty() ? nullptr : how.workingFolder.c_str(), &startup, &started)) {
    const DWORD error = GetLastError();
    std::fprintf(stderr, "cannot start %s: Windows error %lu\n", Narrow(commandLine).c_str(), error);
    return {};
  }
  return UniqueProcessInformation(started);
}

std::optional<DWORD> WaitForExit(const UniqueProcessInformation& child, std::chrono::milliseconds timeout) {
  if (!child) return std::nullopt;
  const DWORD waited = WaitForSingleObject(child.Process(), static_cast<DWORD>(timeout.count()));
  if (waited != WAIT_OBJECT_0) {
    std::fprintf(stderr, "process %lu did not end within %lld ms (wait gave %lu); it is ended\n", child.ProcessId(),
                 static_cast<long long>(timeout.count()), waited);
    TerminateProcess(child.Process(), 255);
    WaitForSingleObject(child.Process(), 5000);
    return std::nullopt;
  }
  DWORD code = 0;
  if (!GetExitCodeProcess(child.Process(), &code)) return std::nullopt;
  return code;
}

std::optional<DWORD> RunToEnd(const std::wstring& commandLine, std::chrono::milliseconds timeout,
                              const ChildStart& how) {
  return WaitForExit(StartChild(commandLine, how), timeout);
}

CapturedRun RunCapturingOutput(const std::wstring& commandLine, std::chrono::milliseconds timeout) {
  CapturedRun run;
  SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) return run;
  const Win32::UniqueHandle output(readEnd);
  Win32::UniqueHandle childOutput(writeEnd);
  // Only the child's end is handed down; ours would keep its own pipe open in it.
  SetHandleInformation(output.Get(), HANDLE_FLAG_INHERIT, 0);
  ChildStart how;
  how.creationFlags = CREATE_NO_WINDOW;
  how.output = childOutput.Get();
  const UniqueProcessInformation child = StartChild(commandLine, how);
  childOutput.Reset();  // our copy would keep the read below from ever seeing the end
  if (!child) return run;
  // A reader of its own, so that a child that never ends cannot hold the test past `timeout`.
  std::thread reader([&] {
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(output.Get(), buffer, sizeof(buffer), &read, nullptr) && read > 0) run.output.append(buffer, read);
  });
  run.code = WaitForExit(child, timeout);
  reader.join();
  return run;
}

std::wstring ThisProgramsFolder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  return path.substr(0, path.find_last_of(L"\\/"));
}

std::wstring CliBesideThisProgram() { return ThisProgramsFolder() + L"\\" + SystemNames::kCliProgram; }

}  // namespace Sorvane::Testing
