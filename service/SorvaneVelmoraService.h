#pragma once

// The service object: owns the logger reference, the ProgramDeactivator (and with it the
// engine) and the pipe server, wires client messages to the one and replies and engine
// events to the other, and reports the service's status to the service control manager.

#include "logging/FileLogger.h"
#include "platform/win32/UniqueHandle.h"
#include "service/ServerSlot.h"
#include "service/ServiceStatusReporter.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class ProgramDeactivator;

namespace Sorvane::Windows::IPC::NamedPipes::v0_1 {
class Server;
}

// Status checkpoints of this process, 1 at start, never reset.
extern std::uint32_t g_checkPoint;

void WINAPI ServiceMain(DWORD argc, LPWSTR* argv);
void WINAPI ServiceControlHandler(DWORD control);

class SorvaneService {
 public:
  explicit SorvaneService(const std::wstring& serviceFolder);
  ~SorvaneService();

  SorvaneService(const SorvaneService&) = delete;
  SorvaneService& operator=(const SorvaneService&) = delete;

  // Start-up and run loop on the service's own thread; returns once the service has stopped.
  void ServiceInit(DWORD argc, LPWSTR* argv);
  void OnPipeMessage(std::string text);
  void ReportServiceStatus(DWORD currentState, DWORD win32ExitCode, DWORD waitHint);
  // Logs the failed function with the thread's last error and writes an error event.
  static void ServiceReportEvent(const std::wstring& functionName);

 private:
  friend void WINAPI ServiceMain(DWORD argc, LPWSTR* argv);
  friend void WINAPI ServiceControlHandler(DWORD control);

  using Server = Sorvane::Windows::IPC::NamedPipes::v0_1::Server;

  void SubmitStatus(const Sorvane::ServiceHost::ServiceStatusRecord& record);
  void SendToClients(std::string text);

  Sorvane::ServiceHost::ServiceStatusReporter status;
  // Registered on the service's thread, read by the control handler on the main thread.
  std::atomic<SERVICE_STATUS_HANDLE> statusHandle{nullptr};
  // Manual-reset, set by the control handler. Made with the object, before the control
  // handler can see it, so that the handler reads it without a race; empty if it could not be
  // made, and then the service stops at once.
  const Sorvane::Win32::UniqueHandle stopEvent;
  std::shared_ptr<Sorvane::FileLogger> logger;
  std::unique_ptr<ProgramDeactivator> programDeactivator;
  Sorvane::ServiceHost::ServerSlot<Server> server;
};

// Owner of the one service object of the process.
extern std::unique_ptr<SorvaneService> g_service;
