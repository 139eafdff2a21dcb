// Entry point, service main function and control handler of SorvaneVelmoraService.exe.

#include "NamedPipeServer.h"
#include "common/SystemNames.h"
#include "platform/ExecutablePath.h"
#include "service/FolderSecurity.h"
#include "service/ServiceFolder.h"
#include "service/SorvaneVelmoraService.h"

#include <windows.h>

std::unique_ptr<SorvaneService> g_service;

namespace {

// The process-wide references live in different translation units, so their own exit
// order is not ours to rely on. This object is created inside wmain, after all of them, and
// so is destroyed before any: it lets go of them in the order the shutdown needs. The
// service object still logs while it closes, so the logger goes last.
struct ProcessExitOrder {
  ~ProcessExitOrder() {
    Sorvane::Windows::IPC::NamedPipes::v0_1::pipeLogger.reset();
    g_service.reset();
    g_logger.reset();
  }
};

}  // namespace

void WINAPI ServiceMain(DWORD argc, LPWSTR* argv) {
  SorvaneService& service = *g_service;
  SERVICE_STATUS_HANDLE handle = RegisterServiceCtrlHandlerW(Sorvane::SystemNames::kServiceName, ServiceControlHandler);
  service.statusHandle.store(handle);
  if (handle == nullptr) {
    SorvaneService::ServiceReportEvent(L"RegisterServiceCtrlHandler()");
    return;
  }
  service.status.SetServiceType(SERVICE_WIN32_OWN_PROCESS, 0);
  service.ReportServiceStatus(SERVICE_START_PENDING, NO_ERROR, 3000);
  service.ServiceInit(argc, argv);
}

void WINAPI ServiceControlHandler(DWORD control) {
  SorvaneService* service = g_service.get();
  if (service == nullptr) {
    return;
  }
  switch (control) {
    case SERVICE_CONTROL_STOP:
      service->ReportServiceStatus(SERVICE_STOP_PENDING, NO_ERROR, 0);
      if (service->stopEvent) {
        SetEvent(service->stopEvent.Get());
      }
      break;
    default:
      service->status.ReportCurrentState(NO_ERROR, 0);
      break;
  }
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
  Sorvane::ServiceHost::SecureFolder(serviceFolder + L"\\" + Sorvane::SystemNames::kLogFolder,
                                     Sorvane::SystemNames::kFolderSecurity, MissingFolder::Skip);
  g_service = std::make_unique<SorvaneService>(serviceFolder);

  SERVICE_TABLE_ENTRYW dispatchTable[] = {
      {const_cast<LPWSTR>(Sorvane::SystemNames::kServiceName), ServiceMain},
      {nullptr, nullptr},
  };
  if (!StartServiceCtrlDispatcherW(dispatchTable)) {
    SorvaneService::ServiceReportEvent(L"StartServiceCtrlDispatcher");
  }
  return 0;
}
