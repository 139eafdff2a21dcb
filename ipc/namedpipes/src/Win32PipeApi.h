#pragma once

// The pipe calls whose failures the library has to survive but that a healthy system
// almost never produces. Tests replace single entries to force those failures; the
// library always calls through this table.

#include <windows.h>

namespace Sorvane::Windows::IPC::NamedPipes::v0_1 {

struct Win32PipeApi {
  HANDLE(WINAPI* createNamedPipe)(LPCWSTR, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD,
                                  LPSECURITY_ATTRIBUTES) = &::CreateNamedPipeW;
  BOOL(WINAPI* connectNamedPipe)(HANDLE, LPOVERLAPPED) = &::ConnectNamedPipe;
  BOOL(WINAPI* readFileEx)(HANDLE, LPVOID, DWORD, LPOVERLAPPED,
                           LPOVERLAPPED_COMPLETION_ROUTINE) = &::ReadFileEx;
  BOOL(WINAPI* writeFileEx)(HANDLE, LPCVOID, DWORD, LPOVERLAPPED,
                            LPOVERLAPPED_COMPLETION_ROUTINE) = &::WriteFileEx;
  // The connection thread's main wait, so that tests can act at the moment it waits.
  DWORD(WINAPI* waitForMultipleObjectsEx)(DWORD, const HANDLE*, BOOL, DWORD,
                                          BOOL) = &::WaitForMultipleObjectsEx;
};

Win32PipeApi& PipeApi() noexcept;

}  // namespace Sorvane::Windows::IPC::NamedPipes::v0_1
