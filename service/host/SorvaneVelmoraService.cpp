#include "service/host/SorvaneVelmoraService.h"

#include "NamedPipeServer.h"
#include "SorvaneVelmoraServiceMessages.h"
#include "common/SystemNames.h"
#include "common/TextConversion.h"
#include "logging/LogCall.h"
#include "service/datafolder/FolderSecurity.h"
#include "service/commands/PipeMessageHandling.h"
#include "service/host/PipeServerProcess.h"
#include "service/commands/ProgramDeactivator.h"
#include "service/host/ServiceRecoveryConfig.h"
#include "service/host/ServiceStopAllowances.h"

#include <chrono>
#include <optional>

namespace NamedPipes = Sorvane::Windows::IPC::NamedPipes::v0_1;
using namespace Sorvane::ServiceHost;

std::uint32_t g_checkPoint = 1;

// Event Viewer finds the text of this identifier in the executable's message table; an
// edit of the message source must not move it.
static_assert(SVC_ERROR == 0xC0020001);

namespace {

// Every local program may open the pipe, so the service bounds what one of them can make
// it hold. A client's own messages are under 1 KiB; a client may send 1 MiB before it is
// taken for hostile and disconnected.
constexpr std::size_t kMaxIncomingMessageSize = 1024 * 1024;
// A client that stops reading is disconnected once this much waits for it. The largest
// reply, the full program information, measured 8.1 MiB for 10,000 programs
// (docs/reliability.md): this leaves room for about eight of those at once, so a client
// that is merely slow is not cut off, while one that never reads costs at most this much.
constexpr std::size_t kMaxOutgoingBacklog = 64 * 1024 * 1024;
// What all clients together may make it hold, whatever their number: each message is held
// once for all its recipients, so this leaves one client its whole backlog and 32 MiB for
// everything else (a coalesced write of at most 64 KiB per client, messages in flight).
constexpr std::size_t kMaxOutgoingTotal = 96 * 1024 * 1024;
// What all clients' unfinished messages may hold together: each may hold up to the message
// limit for as long as it stays connected, and 255 of them would hold 255 MiB; this leaves 32
// clients a whole unfinished message each, far more than clients whose messages are under 1 KiB
// ever need at once.
constexpr std::size_t kMaxUnfinishedTotal = 32 * 1024 * 1024;
// Clients connected at once. The pipe's own instance limit of 255 means no limit (Wine too lets
// a 256th in), and each connection holds about 60 KiB (its read buffer and records) that no bound
// above counts: about 15 MiB for these. Past them the next client finds the pipe busy and waits
// for a place. 255 keeps every client that the heaviest stress case connects.
constexpr std::size_t kMaxClientsAtOnce = 255;

// The service's own exit codes, beside ERROR_SERVICE_SPECIFIC_ERROR (docs/stopping.md).
// Another process serves the pipe name: clients would reach it instead of the service.
constexpr DWORD kExitPipeServedByAnotherProcess = 1;
// The pipe server could not be made and Windows gave no error for it.
constexpr DWORD kExitPipeServerNotCreated = 2;

// At shutdown the service manager waits only the preshutdown timeout, then goes on.
static_assert(kStopAllowance < std::chrono::milliseconds{Sorvane::ServiceRecovery::kPreshutdownTimeoutMs},
              "the stop no longer fits the preshutdown timeout");

}  // namespace

SorvaneService::SorvaneService(const std::wstring& serviceFolder)
    : status(Sorvane::ToUtf8(Sorvane::SystemNames::kServiceName), g_checkPoint,
             [this](const ServiceStatusRecord& record) { SubmitStatus(record); }),
      stopEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      stopEventError(stopEvent ? NO_ERROR : GetLastError()),
      folder(serviceFolder),
      logger(Sorvane::CreateServiceLogger(serviceFolder)) {}

void SorvaneService::PrepareFolders() {
  // Before the engine, which reads and acts on what lies in the data folder as LocalSystem. A
  // folder that cannot be made ours is never given to the engine: the service runs without
  // one, and the event log says why.
  dataFolder = SecureEngineDataFolder(DataFolderMode::ServiceStart);
  const std::wstring logFolder = folder + L"\\" + Sorvane::SystemNames::kLogFolder;
  const DWORD logFolderSecured = SecureFolder(logFolder, Sorvane::SystemNames::kFolderSecurity, MissingFolder::Skip);
  // A LOG folder that is there but refused keeps the rights it had, which an administrator
  // has to hear of: the log itself may be what someone else can write to.
  if (logFolderSecured != ERROR_SUCCESS && logFolderSecured != ERROR_FILE_NOT_FOUND) {
    ServiceReportEvent(L"SecureFolder(" + logFolder + L")", logFolderSecured);
  }
}

void SorvaneService::BindEngine() {
  programDeactivator =
      std::make_unique<ProgramDeactivator>(logger, folder, dataFolder.path,
                                           [this](std::string text) { SendToClients(std::move(text)); });
  SERVICE_LOG(Info, "[Service] Starting Service");
}

SorvaneService::~SorvaneService() {
  // Started from a console, the process never became a service and tears down here, at exit.
  // After a service's stop there is nothing left to do.
  for (const StopStep& step : TeardownSteps()) {
    step.run();
  }
}

void SorvaneService::ServiceInit(DWORD /*argc*/, LPWSTR* /*argv*/) {
  ServiceExitCode exit;
  if (!stopEvent) {
    WriteErrorEvent(L"its stop event could not be made (error " + std::to_wstring(stopEventError) + L")");
    exit = {stopEventError, 0};
  } else {
    // An engine at boot may open a large database on a disk that every other service is
    // reading too, for longer than the service manager, or an installer, waits for a start. So
    // the service reports RUNNING at once, without accepting any control, and only once the
    // engine is up and the pipe answers does it say it can take one. No progress is claimed
    // meanwhile, so an engine that hangs holds nothing else up.
    status.ReportRunningWhileInitializing();
    PrepareFolders();
    BindEngine();
    exit = RunUntilStopRequested();
  }
  // A start that failed takes the same path: whatever was made is taken down before the
  // service manager hears that the service stopped, and why.
  RunStopSequence(status, TeardownSteps(), kStopPacing, exit);
}

ServiceExitCode SorvaneService::RunUntilStopRequested() {
  NamedPipes::pipeLogger = logger;

  Server::Options options;
  options.rejectRemoteClients = true;
  options.maxInstances = 255;
  options.inBufferSize = 65536;
  options.outBufferSize = 65536;
  options.defaultTimeout = 50;
  options.securityAttributes = nullptr;
  options.maxIncomingMessageSize = kMaxIncomingMessageSize;
  options.maxOutgoingBacklog = kMaxOutgoingBacklog;
  options.maxOutgoingTotal = kMaxOutgoingTotal;
  options.maxUnfinishedTotal = kMaxUnfinishedTotal;
  options.maxClients = kMaxClientsAtOnce;

  Server::Callbacks callbacks;
  callbacks.onMessage = [this](std::string_view message, std::uint64_t /*client*/) { OnPipeMessage(message); };
  callbacks.onClientDisconnected = [](std::uint64_t /*client*/) {};

  std::unique_ptr<Server> created = Server::Create(Sorvane::SystemNames::kPipeName, std::move(callbacks), options);
  if (!created) {
    return ReportServerFailure(GetLastError());
  }
  server.Install(std::move(created));

  // The pause has been part of the start since the service's first version, which recorded no
  // reason for it, and nothing here depends on it: Create returns with the first instance made,
  // so a client that sees RUNNING finds the pipe, and one that opens it before the connection
  // thread's first connect is taken in as already connected (ConnectNextClient). It only gives
  // that thread a head start; it stays because clients have only ever met a service started so.
  Sleep(50);
  ReportServiceStatus(SERVICE_RUNNING, NO_ERROR, 0);

  for (;;) {
    DWORD waited = WaitForSingleObject(stopEvent.Get(), INFINITE);
    // A failed wait would fail again at once; stopping beats spinning forever.
    if (waited == WAIT_OBJECT_0 || waited == WAIT_FAILED) {
      break;
    }
  }
  return {};
}

ServiceExitCode SorvaneService::ReportServerFailure(DWORD createError) {
  const std::wstring pipe = Sorvane::SystemNames::kPipeName;
  if (const std::optional<PipeServerProcess> holder = FindPipeServerProcess(Sorvane::SystemNames::kPipeName)) {
    WriteErrorEvent(PipeAlreadyServedReason(pipe, *holder));
    return {ERROR_SERVICE_SPECIFIC_ERROR, kExitPipeServedByAnotherProcess};
  }
  WriteErrorEvent(L"the pipe " + pipe + L" could not be created (error " + std::to_wstring(createError) + L")");
  if (createError == NO_ERROR) return {ERROR_SERVICE_SPECIFIC_ERROR, kExitPipeServerNotCreated};
  return {createError, 0};
}

std::vector<StopStep> SorvaneService::TeardownSteps() {
  if (closed.exchange(true)) {
    return {};
  }
  return {
      {kServerCloseAllowance, [this] { CloseServer(); }},
      {kEngineCloseAllowance, [this] { CloseEngine(); }},
      {kLogCloseAllowance, [this] { CloseLog(); }},
  };
}

void SorvaneService::CloseServer() {
  SERVICE_LOG(Info, "[Service] Close Service");
  // Engine events that still arrive find no server and are dropped.
  server.Reset();
  // Only now: the server's connection thread logs its way out until the reset has joined it.
  NamedPipes::pipeLogger.reset();
}

void SorvaneService::CloseEngine() {
  // Releases the engine's interface, shuts its environment down and unloads its library.
  programDeactivator.reset();
  // Only once the engine is gone.
  dataFolder.hold.reset();
}

void SorvaneService::CloseLog() {
  // The engine and the server, which held copies, are gone; these are the last references,
  // and the file closes with them.
  logger.reset();
  g_logger.reset();
}

void SorvaneService::OnPipeMessage(std::string_view text) {
  HandlePipeMessage(
      text, [this](const Velmora::Message& message) { programDeactivator->HandleMessage(message); },
      [this](const Velmora::CommandMessage& command) { programDeactivator->HandleCommand(command); },
      [this](std::string reply) { SendToClients(std::move(reply)); });
}

void SorvaneService::ReportServiceStatus(DWORD currentState, DWORD win32ExitCode, DWORD waitHint) {
  status.Report(currentState, win32ExitCode, waitHint);
}

void SorvaneService::SubmitStatus(const ServiceStatusRecord& record) {
  SERVICE_STATUS reported{};
  reported.dwServiceType = record.serviceType;
  reported.dwCurrentState = record.currentState;
  reported.dwControlsAccepted = record.controlsAccepted;
  reported.dwWin32ExitCode = record.win32ExitCode;
  reported.dwServiceSpecificExitCode = record.serviceSpecificExitCode;
  reported.dwCheckPoint = record.checkPoint;
  reported.dwWaitHint = record.waitHint;
  if (!SetServiceStatus(statusHandle.load(), &reported)) {
    SERVICE_LOG(Error, "[Service] SetServiceStatus failed with {}", static_cast<std::uint32_t>(GetLastError()));
  }
}

void SorvaneService::SendToClients(std::string text) {
  server.Broadcast(std::move(text));
}

void SorvaneService::ServiceReportEvent(const std::wstring& functionName) {
  ServiceReportEvent(functionName, GetLastError());
}

void SorvaneService::ServiceReportEvent(const std::wstring& functionName, DWORD error) {
  SERVICE_LOG(Error, "{} failed with {}", Sorvane::ToUtf8(functionName), static_cast<std::uint32_t>(error));
  WriteEvent(functionName + L" failed with " + std::to_wstring(error));
}

void SorvaneService::WriteErrorEvent(const std::wstring& reason) {
  SERVICE_LOG(Error, "[Service] The service could not start: {}", Sorvane::ToUtf8(reason));
  WriteEvent(reason);
}

// Event Viewer shows the text as the reason in "The service could not start: ...".
void SorvaneService::WriteEvent(const std::wstring& text) {
  const Sorvane::Win32::UniqueEventSource source(RegisterEventSourceW(nullptr, Sorvane::SystemNames::kServiceName));
  if (!source) {
    SERVICE_LOG(Error, "[Service] RegisterEventSource failed with {}", static_cast<std::uint32_t>(GetLastError()));
    return;
  }
  LPCWSTR strings[2] = {Sorvane::SystemNames::kServiceName, text.c_str()};
  if (!ReportEventW(source.Get(), EVENTLOG_ERROR_TYPE, 0, SVC_ERROR, nullptr, 2, 0, strings, nullptr)) {
    SERVICE_LOG(Error, "[Service] ReportEvent failed with {}", static_cast<std::uint32_t>(GetLastError()));
  }
}
