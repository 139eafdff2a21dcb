#pragma once

// Running another program to its end from a test, as a user or a script would: with a time
// limit, so that a child that hangs fails the test instead of stalling it.

#include <windows.h>

#include <chrono>
#include <optional>
#include <string>

namespace Sorvane::Testing {

// Runs `commandLine` to its end and gives its exit code; nullopt when it could not be
// started or did not end within `timeout` (it is then ended). When `output` is given, an
// inheritable handle, the child's standard output and standard error both go to it.
std::optional<DWORD> RunToEnd(const std::wstring& commandLine, std::chrono::milliseconds timeout,
                              HANDLE output = nullptr);

struct CapturedRun {
  std::optional<DWORD> code;  // nullopt when it could not be started or did not end in time
  std::string output;         // standard output and standard error together
};

// Runs `commandLine` to its end, capturing what it prints.
CapturedRun RunCapturingOutput(const std::wstring& commandLine, std::chrono::milliseconds timeout);

}  // namespace Sorvane::Testing
