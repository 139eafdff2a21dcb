#pragma once

// sorvane-cli's standard output and standard error on Windows: WriteConsoleW when the handle
// is a console, WriteFile of the UTF-8 bytes when it is a file or a pipe.

#include <windows.h>

#include <memory>
#include <streambuf>

namespace Sorvane::Cli {

// A console is a character device that answers GetConsoleMode; a file, a pipe or the NUL
// device is not (NUL is a character device too, hence both checks).
bool IsConsole(HANDLE handle);

// The stream buffer for STD_OUTPUT_HANDLE or STD_ERROR_HANDLE.
std::unique_ptr<std::streambuf> StandardOutput(DWORD standardHandle);

}  // namespace Sorvane::Cli
