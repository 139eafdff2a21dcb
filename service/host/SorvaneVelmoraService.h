#pragma once

// The service object: owns the logger reference, the ProgramDeactivator (and with it the
// engine) and the pipe server, wires client messages to the one and replies and engine
// events to the other, and reports the service's status to the service control manager.

#include "logging/FileLogger.h"
#include "service/host/EngineDataFolder.h"
#include "platform/win32/UniqueHandle.h"
#include "service/host/ServerSlot.h"
#include "service/host/ServiceStatusReporter.h"
#include "service/host/ServiceStopSequence.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class ProgramDeactivator;

namespace Sorvane::Windows::IPC::NamedPipes::v0_1 {
class Server;
}

// Status checkpoints of this process, 1 at start, never reset.
extern std::uint32_t g_checkPoint;

void WINAPI ServiceMain(DWORD argc, LPWSTR* argv);
// Registered with RegisterServiceCtrlHandlerExW: only that form receives the preshutdown notice.
DWORD WINAPI ServiceControlHandler(DWORD control, DWORD eventType, LPVOID eventData, LPVOID context);

class SorvaneService {
 public:
  // Creates the logger and the stop event, nothing slow: the process reaches the service
  // manager's dispatcher right after this, and the engine is bound once the service has
  // started (PrepareFolders, BindEngine).
  explicit SorvaneService(const std::wstring& serviceFolder);
  ~SorvaneService();

  SorvaneService(const SorvaneService&) = delete;
  SorvaneService& operator=(const SorvaneService&) = delete;

  // Sets the rights of the data and log folders; before the engine, which reads and acts on
  // what lies in the data folder.
  void PrepareFolders();
  // Binds the engine library beside the executable and loads the engine. Once.
  void BindEngine();

  // Start-up and run loop on the service's own thread, after SERVICE_START_PENDING: RUNNING
  // without controls while the folders and the engine take what they take, then the server,
  // then RUNNING with the controls. Returns once the service has stopped: its server, engine
  // and log are gone and SERVICE_STOPPED has been reported, with the error of a start that
  // failed.
  void ServiceInit(DWORD argc, LPWSTR* argv);
  void OnPipeMessage(std::string_view text);
  void ReportServiceStatus(DWORD currentState, DWORD win32ExitCode, DWORD waitHint);
  // Logs the failed function with `error` (by default the thread's last error) and writes an
  // error event.
  static void ServiceReportEvent(const std::wstring& functionName);
  static void ServiceReportEvent(const std::wstring& functionName, DWORD error);

 private:
  friend void WINAPI ServiceMain(DWORD argc, LPWSTR* argv);
  friend DWORD WINAPI ServiceControlHandler(DWORD control, DWORD eventType, LPVOID eventData, LPVOID context);

  using Server = Sorvane::Windows::IPC::NamedPipes::v0_1::Server;

  // Starts the server and serves until a stop is requested; returns at once if it cannot
  // start, with the exit code that says why (0 after a stop that was asked for).
  Sorvane::ServiceHost::ServiceExitCode RunUntilStopRequested();
  // Why the pipe server could not be made, for the event and the exit code; `createError` is
  // the thread's last error just after the attempt.
  Sorvane::ServiceHost::ServiceExitCode ReportServerFailure(DWORD createError);
  // Logs why the start failed and writes it as an error event.
  static void WriteErrorEvent(const std::wstring& reason);
  static void WriteEvent(const std::wstring& text);
  // The teardown in its order: the server, so that no client message reaches a dying engine;
  // then the engine; then the log, which the first two still write to. Each step runs once,
  // whether the stop of the service or, for a process that never became one, its destruction
  // runs it.
  std::vector<Sorvane::ServiceHost::StopStep> TeardownSteps();
  void CloseServer();
  void CloseEngine();
  void CloseLog();
  void SubmitStatus(const Sorvane::ServiceHost::ServiceStatusRecord& record);
  void SendToClients(std::string text);

  Sorvane::ServiceHost::ServiceStatusReporter status;
  // Registered on the service's thread, read by the control handler on the main thread.
  std::atomic<SERVICE_STATUS_HANDLE> statusHandle{nullptr};
  // Manual-reset, set by the control handler. Made with the object, before the control
  // handler can see it, so that the handler reads it without a race; empty if it could not be
  // made, and then the service stops at once.
  const Sorvane::Win32::UniqueHandle stopEvent;
  // Why the stop event could not be made, when it could not.
  const DWORD stopEventError;
  const std::wstring folder;
  std::shared_ptr<Sorvane::FileLogger> logger;
  // The engine's data folder, made the service's own and held against renaming for as long as
  // the engine uses it; an empty path leaves the engine unloaded.
  Sorvane::ServiceHost::EngineDataFolder dataFolder;
  std::unique_ptr<ProgramDeactivator> programDeactivator;
  Sorvane::ServiceHost::ServerSlot<Server> server;
  // Set by whichever runs the teardown first: the stop on the service's thread, or the
  // destruction at exit on the main thread.
  std::atomic<bool> closed{false};
};

// Owner of the one service object of the process.
extern std::unique_ptr<SorvaneService> g_service;
