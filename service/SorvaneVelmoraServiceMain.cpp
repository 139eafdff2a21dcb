// Entry point, service main function and control handler of SorvaneVelmoraService.exe.

#include "NamedPipeServer.h"
#include "common/SystemNames.h"
#include "platform/ExecutablePath.h"
#include "service/FolderSecurity.h"
#include "platform/win32/CleanupCall.h"
#include "platform/win32/UniqueHandle.h"
#include "service/ServiceControl.h"
#include "service/ServiceFolder.h"
#include "service/SorvaneVelmoraService.h"

#include <windows.h>

#include <atomic>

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
struct ProcessExitOrder {
  ~ProcessExitOrder() {
    Sorvane::Windows::IPC::NamedPipes::v0_1::pipeLogger.reset();
    g_service.reset();
    g_logger.reset();
  }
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

int wmain(int, wchar_t*[]) {
  static ProcessExitOrder exitOrder;
  // Not from the first argument: started by its bare name from its own folder, that is
  // relative, and the engine is only ever loaded by a full path.
  const std::wstring serviceFolder = Sorvane::ServiceHost::ServiceFolderOf(Sorvane::Platform::ExecutablePath());
  // Before the service object binds the engine, which reads and acts on what lies in the data
  // folder. A folder that cannot be secured is left as the package or the script made it; the
  // engine still runs, as it did before the service set any rights.
  using Sorvane::ServiceHost::MissingFolder;
  Sorvane::ServiceHost::SecureFolder(Sorvane::SystemNames::kDataFolder, Sorvane::SystemNames::kFolderSecurity,
                                     MissingFolder::Create);
  const std::wstring logFolder = serviceFolder + L"\\" + Sorvane::SystemNames::kLogFolder;
  const DWORD logFolderSecured =
      Sorvane::ServiceHost::SecureFolder(logFolder, Sorvane::SystemNames::kFolderSecurity, MissingFolder::Skip);
  g_service = std::make_unique<SorvaneService>(serviceFolder);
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
