// A complete client of SorvaneVelmoraService, to read from top to bottom: connect to the
// service's pipe, make sure the service itself serves it, ask for the status, start a scan and
// follow it to its end. Every wait is bounded. docs/protocol.md explains each step; this file
// is built with the rest of the tree and run against the installed service by a test, so what
// it shows keeps working.
//
// Exit codes: 0 done; 1 the service is not there (not installed, not running, or every pipe
// instance busy); 2 another process serves the pipe, nothing was sent; 3 no answer in time;
// 4 the service answered with its error message; 5 any other failure.

#include <windows.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <optional>
#include <string>
#include <type_traits>

namespace {

using nlohmann::json;

constexpr wchar_t kPipe[] = L"\\\\.\\pipe\\kestrand\\sorvane\\service";
constexpr wchar_t kService[] = L"SorvaneVelmoraService";
constexpr DWORD kAnswerWaitMs = 10000;    // for one answer
constexpr DWORD kProgressWaitMs = 30000;  // between two messages of a scan

// Closes a handle however the function that opened it ends.
struct Handle {
  HANDLE value = INVALID_HANDLE_VALUE;
  ~Handle() {
    if (value != INVALID_HANDLE_VALUE && value != nullptr) CloseHandle(value);
  }
};
struct ServiceHandle {
  SC_HANDLE value = nullptr;
  ~ServiceHandle() {
    if (value) CloseServiceHandle(value);
  }
};

// The service's process id from the service manager: 0 when it is not installed or not
// running. Every local user may ask this much.
DWORD ServiceProcessId() {
  ServiceHandle manager{OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT)};
  if (!manager.value) return 0;
  ServiceHandle service{OpenServiceW(manager.value, kService, SERVICE_QUERY_STATUS)};
  if (!service.value) return 0;
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  if (!QueryServiceStatusEx(service.value, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                            &needed)) {
    return 0;
  }
  return status.dwCurrentState == SERVICE_STOPPED ? 0 : status.dwProcessId;
}

class Connection {
 public:
  // Opens the pipe for overlapped I/O, so that every read and write can be given up on.
  // Identification level: the server may learn who we are, never act as us.
  bool Open() {
    for (int attempt = 0; attempt < 5; ++attempt) {
      pipe.value = CreateFileW(kPipe, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
      if (pipe.value != INVALID_HANDLE_VALUE) break;
      if (GetLastError() != ERROR_PIPE_BUSY || !WaitNamedPipeW(kPipe, 2000)) return false;
    }
    event.value = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    overlapped.hEvent = event.value;
    return pipe.value != INVALID_HANDLE_VALUE && event.value != nullptr;
  }

  // Before the first byte: a stopped service's pipe name is anyone's to take.
  bool ServedByTheService(DWORD& server) const {
    ULONG id = 0;
    server = GetNamedPipeServerProcessId(pipe.value, &id) ? id : 0;
    return server != 0 && server == ServiceProcessId();
  }

  // One message and the zero byte that ends it.
  bool Send(const json& message) {
    const std::string text = message.dump() + '\0';
    DWORD done = 0;
    return Complete(WriteFile(pipe.value, text.data(), static_cast<DWORD>(text.size()), nullptr, &overlapped),
                    kAnswerWaitMs, done) &&
           done == text.size();
  }

  // The next whole message, or nothing when none came within `waitMs`.
  std::optional<json> Next(DWORD waitMs) {
    for (;;) {
      if (const auto end = pending.find('\0'); end != std::string::npos) {
        const std::string text = pending.substr(0, end);
        pending.erase(0, end + 1);
        json message = json::parse(text, nullptr, false);
        if (!message.is_discarded()) return message;
        continue;
      }
      char chunk[4096];
      DWORD got = 0;
      if (!Complete(ReadFile(pipe.value, chunk, sizeof chunk, nullptr, &overlapped), waitMs, got) || got == 0) {
        return std::nullopt;
      }
      pending.append(chunk, got);
    }
  }

 private:
  // A plain ReadFile would block for as long as the service stays silent. Overlapped, the
  // wait has a bound; past it, CancelIo and a wait for the cancelled call's end, because the
  // system writes into the buffer and the OVERLAPPED until the call has ended.
  bool Complete(BOOL started, DWORD waitMs, DWORD& transferred) {
    if (!started && GetLastError() != ERROR_IO_PENDING) return false;
    if (WaitForSingleObject(event.value, waitMs) != WAIT_OBJECT_0) {
      CancelIo(pipe.value);
      GetOverlappedResult(pipe.value, &overlapped, &transferred, TRUE);
      return false;
    }
    return GetOverlappedResult(pipe.value, &overlapped, &transferred, FALSE) != FALSE;
  }

  Handle pipe;
  Handle event;
  OVERLAPPED overlapped{};
  std::string pending;
};

// A member read without trusting the message's shape: a client must not fall over on a field
// of another type than it expects.
template <typename T>
T Member(const json& object, const char* name, T otherwise) {
  if (!object.is_object()) return otherwise;
  const auto found = object.find(name);
  if (found == object.end()) return otherwise;
  if constexpr (std::is_same_v<T, std::string>) {
    return found->is_string() ? found->get<std::string>() : otherwise;
  } else {
    return found->is_number_integer() ? found->get<T>() : otherwise;
  }
}

int Type(const json& message) { return Member(message, "messageType", 0); }

const json& Details(const json& message) {
  static const json none;
  return message.is_object() && message.contains("details") ? message.at("details") : none;
}

json Command(int number) {
  return {{"messageType", 1}, {"details", {{"command", number}, {"ignore", false}, {"programID", ""}}}};
}

// Waits for the message `isAnswer` picks out, skipping everyone else's traffic (every client
// sees every message). An error message is taken as the answer to ours. 0 or an exit code.
template <typename IsAnswer, typename OnOther>
int AwaitAnswer(Connection& connection, DWORD waitMs, IsAnswer isAnswer, OnOther onOther, json& answer) {
  for (;;) {
    const std::optional<json> message = connection.Next(waitMs);
    if (!message) return 3;
    if (Type(*message) == 13) return 4;
    if (isAnswer(*message)) {
      answer = *message;
      return 0;
    }
    onOther(*message);
  }
}

int Fail(int code, const char* what) {
  std::fprintf(stderr, "sample-client: %s\n", what);
  return code;
}

}  // namespace

int main() {
  Connection connection;
  if (!connection.Open()) return Fail(1, "the service is not there (nobody serves its pipe)");
  DWORD server = 0;
  if (!connection.ServedByTheService(server)) {
    std::fprintf(stderr, "sample-client: process %lu serves the pipe, not the service; nothing was sent\n",
                 static_cast<unsigned long>(server));
    return 2;
  }

  // "Get Status" (7), answered by a status message (8).
  if (!connection.Send(Command(7))) return Fail(5, "could not write to the pipe");
  json status;
  const auto isStatus = [](const json& m) { return Type(m) == 8; };
  if (const int code = AwaitAnswer(connection, kAnswerWaitMs, isStatus, [](const json&) {}, status)) {
    return Fail(code, code == 3 ? "no status within 10 s" : "the service answered with its error message");
  }
  const json& s = Details(status);
  std::printf("status: %u programs found, %u asleep, %u ignored; impact %u; scan %u%% (state %d)\n",
              Member(s, "foundItems", 0u), Member(s, "deactivatedItems", 0u), Member(s, "ignoredItems", 0u),
              Member(s, "impact", 0u), Member(s, "percent", 0u), Member(s, "state", 0));

  // "Start Scan" (1): progress messages (5), then the acknowledgement (4) for command 1.
  if (!connection.Send(Command(1))) return Fail(5, "could not write to the pipe");
  json done;
  const auto isScanDone = [](const json& m) { return Type(m) == 4 && Member(Details(m), "command", 0) == 1; };
  const auto showProgress = [](const json& m) {
    if (Type(m) != 5) return;
    std::printf("scan: %u%% %s\n", Member(Details(m), "progress", 0u),
                Member(Details(m), "description", std::string()).c_str());
  };
  if (const int code = AwaitAnswer(connection, kProgressWaitMs, isScanDone, showProgress, done)) {
    return Fail(code, code == 3 ? "the scan went silent for 30 s" : "the service answered with its error message");
  }
  std::printf("scan finished\n");
  return 0;
}
