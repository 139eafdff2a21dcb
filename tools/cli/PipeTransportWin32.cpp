#include "tools/cli/PipeTransport.h"

#include "common/TextConversion.h"
#include "platform/win32/UniqueHandle.h"
#include "tools/servicecheck/ServicePipeCheck.h"

#include <windows.h>

#include <algorithm>
#include <utility>

namespace Sorvane::Cli {
namespace {

constexpr DWORD kReadSize = 65536;
// A write that the service does not take within this time means it has stopped reading.
constexpr DWORD kWriteWaitMs = 10000;

class PipeTransport final : public Transport {
 public:
  PipeTransport(Win32::UniqueFileHandle connected, Win32::UniqueHandle readDone)
      : pipe(std::move(connected)), event(std::move(readDone)), buffer(kReadSize, '\0') {}

  ~PipeTransport() override {
    if (readPending) {
      // The read writes into buffer: it must be over before the buffer goes.
      CancelIo(pipe.Get());
      DWORD ignored = 0;
      GetOverlappedResult(pipe.Get(), &readOverlapped, &ignored, TRUE);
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
      if (WaitForSingleObject(writeEvent.Get(), kWriteWaitMs) != WAIT_OBJECT_0) CancelIo(pipe.Get());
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

}  // namespace

Connection ConnectToPipe(const std::string& pipe, std::chrono::milliseconds wait, bool verifyServer) {
  std::wstring name;
  try {
    name = ToUtf16(pipe);
  } catch (const std::range_error&) {
    return {};
  }
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(std::max<std::int64_t>(wait.count(), 0));
  for (;;) {
    // Identification level only: the server may learn who we are, never act as us.
    Win32::UniqueFileHandle handle(CreateFileW(
        name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
        FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (handle) {
      if (verifyServer) {
        const ServiceCheck::PipeServerCheck check = ServiceCheck::CheckPipeServer(handle.Get());
        if (check.verdict != ServiceCheck::Verdict::TheService) {
          return {nullptr, ServiceCheck::DescribeDistrust(check, pipe)};
        }
      }
      Win32::UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
      if (!event) {
        return {};
      }
      return {std::make_unique<PipeTransport>(std::move(handle), std::move(event)), {}};
    }
    const DWORD error = GetLastError();
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline || (error != ERROR_PIPE_BUSY && error != ERROR_FILE_NOT_FOUND)) return {};
    const DWORD left = static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, 100));
    if (error == ERROR_PIPE_BUSY) {
      WaitNamedPipeW(name.c_str(), left);
    } else {
      Sleep(left);
    }
  }
}

}  // namespace Sorvane::Cli
