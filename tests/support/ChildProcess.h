#pragma once

// Running another program from a test, as a user or a script would: with a time limit, so
// that a child that hangs fails the test instead of stalling it. Every test, the stress suite
// and the benchmarks start their children here, so that a child that cannot be started or
// does not end always says why on standard error, next to the test that wanted it.

#include "platform/win32/UniqueHandle.h"

#include <windows.h>

#include <chrono>
#include <optional>
#include <string>

namespace Sorvane::Testing {

// How a child is started, beyond its command line.
struct ChildStart {
  // The file to start; when empty, the command line's first word, found as Windows finds it.
  std::wstring application;
  // Its working folder; when empty, this process's own.
  std::wstring workingFolder;
  // The show-window value handed to it, as a shortcut or the shell hands one on.
  std::optional<WORD> showWindow;
  DWORD creationFlags = 0;
  // An inheritable handle that takes the child's standard output and standard error.
  HANDLE output = nullptr;
};

// Starts `commandLine`; empty (and the reason on standard error) when it could not be started.
Win32::UniqueProcessInformation StartChild(const std::wstring& commandLine, const ChildStart& how = {});

// Waits for a started child to end and gives its exit code; nullopt when it did not end
// within `timeout` (it is then ended, and that is said on standard error).
std::optional<DWORD> WaitForExit(const Win32::UniqueProcessInformation& child, std::chrono::milliseconds timeout);

// Runs `commandLine` to its end and gives its exit code; nullopt when it could not be
// started or did not end within `timeout`.
std::optional<DWORD> RunToEnd(const std::wstring& commandLine, std::chrono::milliseconds timeout,
                              const ChildStart& how = {});

struct CapturedRun {
  std::optional<DWORD> code;  // nullopt when it could not be started or did not end in time
  std::string output;         // standard output and standard error together
};

// Runs `commandLine` to its end without a console window, capturing what it prints.
CapturedRun RunCapturingOutput(const std::wstring& commandLine, std::chrono::milliseconds timeout);

// The folder of the running test program, where the build puts every program beside it.
std::wstring ThisProgramsFolder();

// The full path of sorvane-cli.exe beside the running test program.
std::wstring CliBesideThisProgram();

}  // namespace Sorvane::Testing
