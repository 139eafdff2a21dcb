#pragma once

// What each echo floor serves with: one overlapped pipe instance, one client at a time, and two
// manual-reset events, the stop and the one its operations signal.

#include "platform/win32/UniqueHandle.h"

#include <windows.h>

#include <string>

namespace Bench {

struct EchoPipe {
  Sorvane::Win32::UniqueFileHandle pipe;
  Sorvane::Win32::UniqueHandle stop;
  Sorvane::Win32::UniqueHandle signal;
  explicit operator bool() const { return pipe && stop && signal; }
};

inline EchoPipe MakeEchoPipe(const std::wstring& name) {
  return {Sorvane::Win32::UniqueFileHandle(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                                            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 65536,
                                                            65536, 50, nullptr)),
          Sorvane::Win32::UniqueHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          Sorvane::Win32::UniqueHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr))};
}

}  // namespace Bench
