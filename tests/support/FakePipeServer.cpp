/*
 * Serves one pipe client from a thread that collects its bytes and sends the scripted replies
 * after the first zero byte. Received and the destructor both go through Finish, which joins that
 * thread, so `received` is read only once nothing writes to it any more.
 */
#include "FakePipeServer.h"

#include <utility>

namespace Sorvane::Testing {

FakePipeServer::FakePipeServer(std::wstring pipeName, std::vector<std::string> replies)
    : name(std::move(pipeName)),
      // The first instance, so that a name someone already serves is refused rather than shared.
      pipe(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 65536,
                            65536, 0, nullptr)) {
  // Started last, when the members Serve uses exist; the thread owns its replies.
  if (pipe) thread = std::thread([this, scripted = std::move(replies)] { Serve(scripted); });
}

FakePipeServer::~FakePipeServer() { Finish(); }

std::string FakePipeServer::Received() {
  Finish();
  return received;
}

void FakePipeServer::Finish() {
  // If a real client takes the only instance first, this open merely fails and the join waits for
  // that client to leave.
  if (!connected && pipe) {
    // Nobody came: a client of our own ends the wait for one.
    const Win32::UniqueFileHandle client(
        CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  }
  if (thread.joinable()) thread.join();
}

void FakePipeServer::Serve(const std::vector<std::string>& replies) {
  // ERROR_PIPE_CONNECTED means the client came before this call, which counts as connected.
  if (!ConnectNamedPipe(pipe.Get(), nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return;
  connected = true;
  char buffer[4096];
  DWORD read = 0;
  bool answered = false;
  while (ReadFile(pipe.Get(), buffer, sizeof(buffer), &read, nullptr)) {
    received.append(buffer, read);
    // Searches everything received, so a request split over several reads still counts; later
    // requests are kept but get no further reply.
    if (!answered && received.find('\0') != std::string::npos) {
      answered = true;
      for (const std::string& reply : replies) {
        const std::string framed = reply + '\0';
        DWORD written = 0;
        if (!WriteFile(pipe.Get(), framed.data(), static_cast<DWORD>(framed.size()), &written, nullptr)) break;
      }
    }
  }
  DisconnectNamedPipe(pipe.Get());
}

}  // namespace Sorvane::Testing
