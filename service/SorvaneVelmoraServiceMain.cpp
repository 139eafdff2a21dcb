// Entry point, service main function and control handler of SorvaneVelmoraService.exe.

#include "NamedPipeServer.h"
#include "common/SystemNames.h"
#include "platform/ExecutablePath.h"
#include "service/EngineDataFolder.h"
#include "service/FolderSecurity.h"
#include "platform/win32/CleanupCall.h"
#include "platform/win32/UniqueHandle.h"
#include "service/ServiceControl.h"
#include "service/ServiceFolder.h"
#include "service/SorvaneVelmoraService.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cwchar>

std::unique_ptr<SorvaneService> g_service;

namespace {

namespace ServiceHost = Sorvane::ServiceHost;

// The handler's seam speaks the service manager's own numbers.
static_assert(ServiceHost::kServiceControlStop == SERVICE_CONTROL_STOP);
static_assert(ServiceHost::kServiceControlInterrogate == SERVICE_CONTROL_INTERROGATE);
static_assert(ServiceHost::kServiceControlPreshutdown == SERVICE_CONTROL_PRESHUTDOWN);
static_assert(ServiceHost::kServiceAcceptStop == SERVICE_ACCEPT_STOP);
static_assert(ServiceHost::kServiceAcceptPreshutdown == SERVICE_ACCEPT_PRESHUTDOWN);
static_assert(ServiceHost::kServiceStopPending == SERVICE_STOP_PENDING);
static_assert(ServiceHost::kServiceStopped == SERVICE_STOPPED);
static_assert(ServiceHost::kControlHandled == NO_ERROR);
static_assert(ServiceHost::kControlNotImplemented == ERROR_CALL_NOT_IMPLEMENTED);

// The dispatcher returns as soon as SERVICE_STOPPED is reported, while ServiceMain may still
// be on its way out of that report, inside the service object. The object is destroyed only
// once ServiceMain has said it is done with it.
Sorvane::Win32::UniqueHandle serviceMainDone;
std::atomic<bool> serviceMainEntered{false};
// ServiceMain has nothing left to do after the report; this bounds the wait all the same.
constexpr DWORD kServiceMainDoneWaitMs = 10000;

struct SignalServiceMainDone {
  ~SignalServiceMainDone() {
    // Without the event (it could not be made) wmain does not wait for it.
    if (serviceMainDone) SORVANE_CLEANUP(SetEvent(serviceMainDone.Get()));
  }
};

// The process-wide references live in different translation units, so their own exit
// order is not ours to rely on. This object is created inside wmain, after all of them, and
// so is destroyed before any: it lets go of them in the order the shutdown needs. A service
// has torn down before it reported SERVICE_STOPPED and left nothing for here; a process that
// never became one still logs while its service object closes, so the logger goes last.
// Holds the data folder and the maker's folder against renaming while the engine uses them.
Sorvane::ServiceHost::EngineDataFolder dataFolder;

struct ProcessExitOrder {
  ~ProcessExitOrder() {
    Sorvane::Windows::IPC::NamedPipes::v0_1::pipeLogger.reset();
    g_service.reset();
    // Only once the engine is gone.
    dataFolder.hold.reset();
    g_logger.reset();
  }
};

// Run by the package at a first install, before it creates its folders: a data folder that
// someone made before the product ever owned it is moved aside rather than kept. Whether this
// is a first install is the package's to know, not the program's.
int PrepareDataFolder() {
  const Sorvane::ServiceHost::EngineDataFolder prepared =
      Sorvane::ServiceHost::SecureEngineDataFolder(Sorvane::ServiceHost::DataFolderMode::FirstInstall, true);
  return prepared.path.empty() ? 1 : 0;
}

// The program's switches, each a job of its own run by the package or the install script
// instead of the service.
struct ProgramSwitch {
  const wchar_t* name;
  int (*run)();
};
constexpr ProgramSwitch kSwitches[] = {
    {L"--prepare-data-folder", PrepareDataFolder},
};

}  // namespace

void WINAPI ServiceMain(DWORD argc, LPWSTR* argv) {
  serviceMainEntered = true;
  const SignalServiceMainDone done;
  SorvaneService& service = *g_service;
  SERVICE_STATUS_HANDLE handle =
      RegisterServiceCtrlHandlerExW(Sorvane::SystemNames::kServiceName, ServiceControlHandler, nullptr);
  service.statusHandle.store(handle);
  if (handle == nullptr) {
    SorvaneService::ServiceReportEvent(L"RegisterServiceCtrlHandler()");
    return;
  }
  service.status.SetServiceType(SERVICE_WIN32_OWN_PROCESS, 0);
  service.ReportServiceStatus(SERVICE_START_PENDING, NO_ERROR, 3000);
  service.ServiceInit(argc, argv);
}

DWORD WINAPI ServiceControlHandler(DWORD control, DWORD /*eventType*/, LPVOID /*eventData*/, LPVOID /*context*/) {
  SorvaneService* service = g_service.get();
  if (service == nullptr) {
    return ERROR_CALL_NOT_IMPLEMENTED;
  }
  return ServiceHost::HandleServiceControl(control, service->status, [service] {
    if (service->stopEvent) {
      SORVANE_CLEANUP(SetEvent(service->stopEvent.Get()));
    }
  });
}

int wmain(int argc, wchar_t* argv[]) {
  static ProcessExitOrder exitOrder;
  // The service manager starts the service without arguments of the program's own.
  if (argc > 1) {
    for (const ProgramSwitch& programSwitch : kSwitches) {
      if (std::wcscmp(argv[1], programSwitch.name) == 0) return programSwitch.run();
    }
    std::fprintf(stderr, "unknown switch; the switches are:");
    for (const ProgramSwitch& programSwitch : kSwitches) std::fprintf(stderr, " %ls", programSwitch.name);
    std::fprintf(stderr, "\n");
    return 2;
  }
  // Not from the first argument: started by its bare name from its own folder, that is
  // relative, and the engine is only ever loaded by a full path.
  const std::wstring serviceFolder = Sorvane::ServiceHost::ServiceFolderOf(Sorvane::Platform::ExecutablePath());
  // Before the service object binds the engine, which reads and acts on what lies in the data
  // folder as LocalSystem. A folder that cannot be made ours is never given to the engine: the
  // service runs without one, and the event log says why.
  dataFolder = Sorvane::ServiceHost::SecureEngineDataFolder(Sorvane::ServiceHost::DataFolderMode::ServiceStart, false);
  using Sorvane::ServiceHost::MissingFolder;
  const std::wstring logFolder = serviceFolder + L"\\" + Sorvane::SystemNames::kLogFolder;
  const DWORD logFolderSecured =
      Sorvane::ServiceHost::SecureFolder(logFolder, Sorvane::SystemNames::kFolderSecurity, MissingFolder::Skip);
  g_service = std::make_unique<SorvaneService>(serviceFolder, dataFolder.path);
  // A LOG folder that is there but refused keeps the rights it had, which an administrator
  // has to hear of: the log itself may be what someone else can write to.
  if (logFolderSecured != ERROR_SUCCESS && logFolderSecured != ERROR_FILE_NOT_FOUND) {
    SetLastError(logFolderSecured);
    SorvaneService::ServiceReportEvent(L"SecureFolder(" + logFolder + L")");
  }

  SERVICE_TABLE_ENTRYW dispatchTable[] = {
      {const_cast<LPWSTR>(Sorvane::SystemNames::kServiceName), ServiceMain},
      {nullptr, nullptr},
  };
  serviceMainDone = Sorvane::Win32::UniqueHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!StartServiceCtrlDispatcherW(dispatchTable)) {
    SorvaneService::ServiceReportEvent(L"StartServiceCtrlDispatcher");
  }
  if (serviceMainEntered && serviceMainDone) {
    WaitForSingleObject(serviceMainDone.Get(), kServiceMainDoneWaitMs);
  }
  return 0;
}
