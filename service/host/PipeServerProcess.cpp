/*
 * Asks Windows which process holds a pipe name and turns the answer into a sentence for a failed
 * start. The lookup opens the pipe as a client, asks for the server's id, then for its image path.
 * Once the name is known to be served, a step that fails returns what was learned so far, and the
 * sentence shrinks to match.
 */
#include "service/host/PipeServerProcess.h"

#include "platform/win32/UniqueHandle.h"

namespace Sorvane::ServiceHost {

// Opened as a client that allows only identification: whoever squats on the name must not be
// able to act as this LocalSystem process.
std::optional<PipeServerProcess> FindPipeServerProcess(const wchar_t* pipeName) {
  const Win32::UniqueFileHandle pipe(CreateFileW(pipeName, GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                                 SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
  if (!pipe) {
    // A busy name is served, but without a handle its server cannot be asked, so the id stays 0.
    if (GetLastError() == ERROR_PIPE_BUSY) return PipeServerProcess{};
    return std::nullopt;
  }
  PipeServerProcess found;
  ULONG processId = 0;
  if (!GetNamedPipeServerProcessId(pipe.Get(), &processId)) return found;
  found.processId = processId;
  const Win32::UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
  if (!process) return found;
  std::wstring image(32768, L'\0');
  // Goes in as the buffer's capacity and comes back as the characters written, so the resize cuts
  // off the zero padding.
  DWORD length = static_cast<DWORD>(image.size());
  if (QueryFullProcessImageNameW(process.Get(), 0, image.data(), &length)) {
    image.resize(length);
    found.image = std::move(image);
  }
  return found;
}

std::wstring PipeAlreadyServedReason(const std::wstring& pipeName, const PipeServerProcess& server) {
  std::wstring who = L"another process";
  if (server.processId != 0) {
    who = L"process " + std::to_wstring(server.processId);
    if (!server.image.empty()) who += L" (" + server.image + L")";
  }
  return L"the pipe " + pipeName + L" is already served by " + who;
}

}  // namespace Sorvane::ServiceHost
