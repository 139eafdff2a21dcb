#pragma once

// One more instance of the server's pipe: the first when the server is created, the next one to
// listen once a client has taken the last.

#include "NamedPipeServer.h"
#include "platform/win32/UniqueHandle.h"

#include <windows.h>

#include <string>

namespace Sorvane::Windows::IPC::NamedPipes::v0_1 {

Win32::UniqueFileHandle CreateInstance(const std::wstring& name, const Server::Options& options,
                                       DWORD extraOpenMode);

}  // namespace Sorvane::Windows::IPC::NamedPipes::v0_1
