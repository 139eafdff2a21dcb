#include "tools/cli/PipeTransport.h"

#include "common/TextConversion.h"
#include "tools/servicecheck/ServicePipeCheck.h"

#include <windows.h>

#include <algorithm>

namespace Sorvane::Cli {
namespace {

constexpr DWORD kReadSize = 65536;
// A write that the service does not take within this time means it has stopped reading.
constexpr DWORD kWriteWaitMs = 10000;

class PipeTransport final : public Transport {
 public:
  PipeTransport(HANDLE pipe, HANDLE event) : pipe_(pipe), event_(event), buffer_(kReadSize, '\0') {}

  ~PipeTransport() override {
    if (readPending_) {
      // The read writes into buffer_: it must be over before the buffer goes.
      CancelIo(pipe_);
      DWORD ignored = 0;
      GetOverlappedResult(pipe_, &readOverlapped_, &ignored, TRUE);
    }
    CloseHandle(pipe_);
    CloseHandle(event_);
  }

  PipeTransport(const PipeTransport&) = delete;
  PipeTransport& operator=(const PipeTransport&) = delete;

  bool Write(const std::string& bytes) override {
    HANDLE writeEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (writeEvent == nullptr) return false;
    bool ok = true;
    for (std::size_t offset = 0; ok && offset < bytes.size();) {
      OVERLAPPED overlapped{};
      overlapped.hEvent = writeEvent;
      const DWORD count = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - offset, 65535));
      DWORD written = 0;
      if (!WriteFile(pipe_, bytes.data() + offset, count, nullptr, &overlapped) &&
          GetLastError() != ERROR_IO_PENDING) {
        ok = false;
        break;
      }
      if (WaitForSingleObject(writeEvent, kWriteWaitMs) != WAIT_OBJECT_0) CancelIo(pipe_);
      ok = GetOverlappedResult(pipe_, &overlapped, &written, TRUE) && written > 0;
      offset += written;
    }
    CloseHandle(writeEvent);
    return ok;
  }

  ReadStatus Read(std::string& chunk, std::chrono::milliseconds timeout) override {
    if (!readPending_) {
      readOverlapped_ = OVERLAPPED{};
      readOverlapped_.hEvent = event_;
      if (!ReadFile(pipe_, buffer_.data(), kReadSize, nullptr, &readOverlapped_) &&
          GetLastError() != ERROR_IO_PENDING) {
        return ReadStatus::Closed;
      }
      readPending_ = true;
    }
    const DWORD waitMs = static_cast<DWORD>(std::clamp<std::int64_t>(timeout.count(), 0, 0x7FFFFFFF));
    if (WaitForSingleObject(event_, waitMs) == WAIT_TIMEOUT) return ReadStatus::Timeout;
    // The read stays pending across a timeout, so no byte is ever lost to a cancellation.
    DWORD read = 0;
    const BOOL ok = GetOverlappedResult(pipe_, &readOverlapped_, &read, TRUE);
    readPending_ = false;
    if (!ok) return ReadStatus::Closed;
    chunk.assign(buffer_.data(), read);
    return read == 0 ? ReadStatus::Timeout : ReadStatus::Data;
  }

 private:
  HANDLE pipe_;
  HANDLE event_;
  std::string buffer_;
  OVERLAPPED readOverlapped_{};
  bool readPending_ = false;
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
    HANDLE handle = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                                nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      if (verifyServer) {
        const ServiceCheck::PipeServerCheck check = ServiceCheck::CheckPipeServer(handle);
        if (check.verdict != ServiceCheck::Verdict::TheService) {
          CloseHandle(handle);
          return {nullptr, ServiceCheck::DescribeDistrust(check, pipe)};
        }
      }
      HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
      if (event == nullptr) {
        CloseHandle(handle);
        return {};
      }
      return {std::make_unique<PipeTransport>(handle, event), {}};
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
