#include "tools/cli/PipeTransport.h"

#include "common/SystemNames.h"
#include "common/TextConversion.h"
#include "platform/win32/CleanupCall.h"
#include "platform/win32/UniqueHandle.h"
#include "tools/cli/OpenedPipe.h"
#include "tools/servicecheck/ServicePipeCheck.h"

#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <memory>
#include <utility>

namespace Sorvane::Cli {
namespace {

constexpr DWORD kReadSize = 65536;
// A write that the service does not take within this time means it has stopped reading.
constexpr DWORD kWriteWaitMs = 10000;
// The class of NtQueryObject that answers with the object's name; not in every SDK's enumeration.
constexpr auto kObjectNameInformation = static_cast<OBJECT_INFORMATION_CLASS>(1);

class PipeTransport final : public Transport {
 public:
  PipeTransport(Win32::UniqueFileHandle connected, Win32::UniqueHandle readDone)
      : pipe(std::move(connected)), event(std::move(readDone)), buffer(kReadSize, '\0') {}

  ~PipeTransport() override {
    if (readPending) {
      // The read writes into buffer: it must be over before the buffer goes. It may have
      // completed meanwhile (nothing left to cancel, its bytes unread), been cancelled here, or
      // ended with the service's side of the pipe; whichever, it is over once the result is in.
      SORVANE_CLEANUP(CancelIo(pipe.Get()), ERROR_NOT_FOUND);
      DWORD ignored = 0;
      SORVANE_CLEANUP(GetOverlappedResult(pipe.Get(), &readOverlapped, &ignored, TRUE), ERROR_OPERATION_ABORTED,
                      ERROR_BROKEN_PIPE, ERROR_PIPE_NOT_CONNECTED);
    }
  }

  PipeTransport(const PipeTransport&) = delete;
  PipeTransport& operator=(const PipeTransport&) = delete;

  bool Write(const std::string& bytes) override {
    const Win32::UniqueHandle writeEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!writeEvent) return false;
    bool ok = true;
    for (std::size_t offset = 0; ok && offset < bytes.size();) {
      OVERLAPPED overlapped{};
      overlapped.hEvent = writeEvent.Get();
      const DWORD count = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - offset, 65535));
      DWORD written = 0;
      if (!WriteFile(pipe.Get(), bytes.data() + offset, count, nullptr, &overlapped) &&
          GetLastError() != ERROR_IO_PENDING) {
        ok = false;
        break;
      }
      if (WaitForSingleObject(writeEvent.Get(), kWriteWaitMs) != WAIT_OBJECT_0) {
        // The write may still complete before the cancellation reaches it; the result below
        // says which.
        SORVANE_CLEANUP(CancelIo(pipe.Get()), ERROR_NOT_FOUND);
      }
      ok = GetOverlappedResult(pipe.Get(), &overlapped, &written, TRUE) && written > 0;
      offset += written;
    }
    return ok;
  }

  ReadStatus Read(std::string& chunk, std::chrono::milliseconds timeout) override {
    if (!readPending) {
      readOverlapped = OVERLAPPED{};
      readOverlapped.hEvent = event.Get();
      if (!ReadFile(pipe.Get(), buffer.data(), kReadSize, nullptr, &readOverlapped) &&
          GetLastError() != ERROR_IO_PENDING) {
        return ReadStatus::Closed;
      }
      readPending = true;
    }
    const DWORD waitMs = static_cast<DWORD>(std::clamp<std::int64_t>(timeout.count(), 0, 0x7FFFFFFF));
    if (WaitForSingleObject(event.Get(), waitMs) == WAIT_TIMEOUT) return ReadStatus::Timeout;
    // The read stays pending across a timeout, so no byte is ever lost to a cancellation.
    DWORD read = 0;
    const BOOL ok = GetOverlappedResult(pipe.Get(), &readOverlapped, &read, TRUE);
    readPending = false;
    if (!ok) return ReadStatus::Closed;
    chunk.assign(buffer.data(), read);
    return read == 0 ? ReadStatus::Timeout : ReadStatus::Data;
  }

 private:
  Win32::UniqueFileHandle pipe;
  Win32::UniqueHandle event;
  std::string buffer;
  OVERLAPPED readOverlapped{};
  bool readPending = false;
};

// The name the system gives the object behind `handle`, as UTF-8; empty when it cannot say.
// The object manager's name, unlike the file system's alone, starts with the device, and so
// tells this machine's pipes (\Device\NamedPipe\...) from a pipe across the network.
std::string ObjectName(HANDLE handle) {
  // OBJECT_NAME_INFORMATION: a UNICODE_STRING and its text, which is at most 65,534 bytes.
  constexpr ULONG kSize = sizeof(UNICODE_STRING) + 65536;
  const auto buffer = std::make_unique<UNICODE_STRING[]>(kSize / sizeof(UNICODE_STRING) + 1);
  ULONG length = 0;
  if (NtQueryObject(handle, kObjectNameInformation, buffer.get(), kSize, &length) < 0) return {};
  const UNICODE_STRING& text = buffer[0];
  if (text.Buffer == nullptr || text.Length == 0) return {};
  try {
    return ToUtf8(std::wstring_view(text.Buffer, text.Length / sizeof(wchar_t)));
  } catch (const std::range_error&) {
    return {};
  }
}

// The system's own sentence for `error`, without its line break.
std::string SystemErrorText(DWORD error) {
  wchar_t text[1024] = {};
  const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                      text, static_cast<DWORD>(std::size(text)), nullptr);
  std::wstring_view sentence(text, length);
  while (!sentence.empty() && (sentence.back() == L'\r' || sentence.back() == L'\n' || sentence.back() == L' ')) {
    sentence.remove_suffix(1);
  }
  try {
    return ToUtf8(sentence);
  } catch (const std::range_error&) {
    return {};
  }
}

OpenAttempt Failure(DWORD error) {
  OpenAttempt attempt;
  attempt.outcome = OpenAttempt::Outcome::Failed;
  attempt.error = error;
  attempt.reason = SystemErrorText(error);
  return attempt;
}

}  // namespace

OpenAttempt SystemPipeOpener::Open(const std::string& pipe, PipeAccess access, bool verifyServer) {
  OpenAttempt attempt;
  std::wstring name;
  try {
    name = ToUtf16(pipe);
  } catch (const std::range_error&) {
    return Failure(ERROR_INVALID_NAME);
  }
  const DWORD desired = access == PipeAccess::Read ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
  // Identification level only: the server may learn who we are, never act as us.
  Win32::UniqueFileHandle handle(CreateFileW(name.c_str(), desired, 0, nullptr, OPEN_EXISTING,
                                             FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                                             nullptr));
  if (!handle) {
    const DWORD error = GetLastError();
    switch (error) {
      case ERROR_FILE_NOT_FOUND:
        attempt.outcome = OpenAttempt::Outcome::NotFound;
        return attempt;
      case ERROR_PIPE_BUSY:
        attempt.outcome = OpenAttempt::Outcome::Busy;
        return attempt;
      case ERROR_ACCESS_DENIED:
        attempt.outcome = OpenAttempt::Outcome::AccessDenied;
        return attempt;
      default:
        return Failure(error);
    }
  }
  if (verifyServer && IdentifyOpenedPipe(ObjectName(handle.Get())) != OpenedPipe::AnotherLocalPipe) {
    const ServiceCheck::PipeServerCheck check = ServiceCheck::CheckPipeServer(handle.Get());
    if (check.verdict != ServiceCheck::Verdict::TheService) {
      attempt.outcome = OpenAttempt::Outcome::NotTheService;
      attempt.reason = ServiceCheck::DescribeDistrust(check, pipe);
      return attempt;
    }
  }
  Win32::UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event) return Failure(GetLastError());
  attempt.outcome = OpenAttempt::Outcome::Opened;
  attempt.transport = std::make_unique<PipeTransport>(std::move(handle), std::move(event));
  return attempt;
}

void SystemPipeOpener::Pause(const std::string& pipe, OpenAttempt::Outcome after, std::chrono::milliseconds most) {
  const DWORD waitMs = static_cast<DWORD>(std::clamp<std::int64_t>(most.count(), 0, 0x7FFFFFFF));
  if (after == OpenAttempt::Outcome::Busy) {
    try {
      // Returns as soon as an instance comes free (the open after it may still lose the
      // race), or after the whole wait; anything else returns at once, so the time is slept.
      if (WaitNamedPipeW(ToUtf16(pipe).c_str(), waitMs) || GetLastError() == ERROR_SEM_TIMEOUT) return;
    } catch (const std::range_error&) {
    }
  }
  Sleep(waitMs);
}

PipeOpener::Registration SystemPipeOpener::ServiceRegistration() {
  // Connect and query-status rights, which every user has on the manager and on a service
  // of default security.
  const Win32::UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return Registration::Unknown;
  const Win32::UniqueServiceHandle service(
      OpenServiceW(manager.Get(), SystemNames::kServiceName, SERVICE_QUERY_STATUS));
  if (service) return Registration::Registered;
  return GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST ? Registration::NotRegistered : Registration::Unknown;
}

}  // namespace Sorvane::Cli
