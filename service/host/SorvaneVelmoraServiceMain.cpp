// Entry point, service main function and control handler of SorvaneVelmoraService.exe.

#include "NamedPipeServer.h"
#include "common/SystemNames.h"
#include "common/TextConversion.h"
#include "platform/ExecutablePath.h"
#include "service/host/EngineDataFolder.h"
#include "platform/win32/CleanupCall.h"
#include "platform/win32/SafeLibrarySearch.h"
#include "platform/win32/UniqueHandle.h"
#include "service/host/ProgramSwitches.h"
#include "service/host/ServiceConfigureStep.h"
#include "service/host/ServiceControlHandler.h"
#include "service/host/ServiceFolder.h"
#include "service/host/ServiceStopAllowances.h"
#include "service/host/ServiceStopWait.h"
#include "service/host/SorvaneVelmoraService.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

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
constexpr DWORD kServiceMainDoneWaitMs = static_cast<DWORD>(ServiceHost::kServiceMainDoneAllowance.count());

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
// never became one still logs while its service object closes, so the logger goes last. The
// service object lets go of the data folder it holds once its engine is gone.
struct ProcessExitOrder {
  ~ProcessExitOrder() {
    Sorvane::Windows::IPC::NamedPipes::v0_1::pipeLogger.reset();
    g_service.reset();
    g_logger.reset();
  }
};

// Run by the package at a first install, before it creates its folders: a data folder that
// someone made before the product ever owned it is moved aside rather than kept. Whether this
// is a first install is the package's to know, not the program's. A folder that cannot be
// moved aside stops the install: the package would otherwise make the stranger's folder ours,
// and every later start would trust it. The reason is the last line printed, and goes to the
// event log as the install's.
int PrepareDataFolder() {
  const Sorvane::ServiceHost::EngineDataFolder prepared = Sorvane::ServiceHost::SecureEngineDataFolder(
      Sorvane::ServiceHost::DataFolderMode::FirstInstall, Sorvane::ServiceHost::ConsoleEcho("prepare-data-folder: "));
  if (!prepared.path.empty()) return 0;
  return prepared.failure == Sorvane::ServiceHost::DataFolderFailure::ForeignEntryNotMovedAside
             ? Sorvane::ServiceHost::kForeignDataFolderKeptExitCode
             : 1;
}

// The program's switches, each a job of its own run by the package or the install script
// instead of the service.
constexpr Sorvane::ServiceHost::ProgramSwitch kSwitches[] = {
    {"--configure-service",
     "sets the installed service's recovery after a failure and its preshutdown timeout, then exits",
     &RunConfigureServiceStep},
    {"--prepare-data-folder",
     "at a first install, moves aside a data folder that someone else made, then exits",
     &PrepareDataFolder},
    {"--wait-for-stop",
     "waits until the installed service has stopped and its process has ended, then exits",
     &RunWaitForStopStep},
};

// The switch the command line names, run to its end; nothing when the process is to be the
// service.
std::optional<int> RunSwitch(int argc, wchar_t* argv[]) {
  std::vector<std::string> arguments;
  try {
    for (int i = 1; i < argc; ++i) arguments.push_back(Sorvane::ToUtf8(std::wstring_view(argv[i])));
  } catch (const std::range_error&) {
    std::fputs("SorvaneVelmoraService: an argument is not valid text\n", stderr);
    return Sorvane::ServiceHost::kSwitchUsageExitCode;
  }
  const Sorvane::ServiceHost::SwitchChoice choice = Sorvane::ServiceHost::ChooseSwitch(arguments, kSwitches);
  if (choice.usageError) {
    std::fputs(Sorvane::ServiceHost::SwitchUsage("SorvaneVelmoraService.exe", kSwitches).c_str(), stderr);
    return Sorvane::ServiceHost::kSwitchUsageExitCode;
  }
  if (choice.chosen == nullptr) return std::nullopt;
  return choice.chosen->run();
}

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
  // Should it fail (a system without the call), loading goes on in the order it always had.
  Sorvane::Win32::RestrictLibrarySearchToDefaultFolders();
  if (const std::optional<int> switchExitCode = RunSwitch(argc, argv)) {
    return *switchExitCode;
  }
  static ProcessExitOrder exitOrder;
  // Not from the first argument: started by its bare name from its own folder, that is
  // relative, and the engine is only ever loaded by a full path.
  const std::wstring serviceFolder = Sorvane::ServiceHost::ServiceFolderOf(Sorvane::Platform::ExecutablePath());
  // Nothing slow comes before the dispatcher: the service manager gives a process only so long
  // to reach it, and an engine that is slow at boot would make the start fail. The folders and
  // the engine come once the service has reported that it is starting (ServiceInit).
  g_service = std::make_unique<SorvaneService>(serviceFolder);

  SERVICE_TABLE_ENTRYW dispatchTable[] = {
      {const_cast<LPWSTR>(Sorvane::SystemNames::kServiceName), ServiceMain},
      {nullptr, nullptr},
  };
  serviceMainDone = Sorvane::Win32::UniqueHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!StartServiceCtrlDispatcherW(dispatchTable)) {
    const DWORD error = GetLastError();
    // Started from a console: the folders and the engine come as they always did before the
    // report, and the engine is shut down again at exit.
    g_service->PrepareFolders();
    g_service->BindEngine();
    SorvaneService::ServiceReportEvent(L"StartServiceCtrlDispatcher", error);
  }
  if (serviceMainEntered && serviceMainDone) {
    // Signalled, timed out or failed, the process goes on to its exit: the wait only gives
    // ServiceMain its moment, and its bound keeps the exit from hanging on it.
    (void)WaitForSingleObject(serviceMainDone.Get(), kServiceMainDoneWaitMs);
  }
  return 0;
}
