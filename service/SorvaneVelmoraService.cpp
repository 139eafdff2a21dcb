#include "service/SorvaneVelmoraService.h"

#include "NamedPipeServer.h"
#include "SorvaneVelmoraServiceMessages.h"
#include "common/SystemNames.h"
#include "common/TextConversion.h"
#include "logging/LogCall.h"
#include "service/PipeMessageHandling.h"
#include "service/ProgramDeactivator.h"

#include <chrono>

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

// How long each step of the stop may take before the service manager may count it as hung.
// Destroying the server waits up to 10 s for cancelled pipe operations, then joins its thread.
constexpr std::chrono::milliseconds kServerCloseAllowance{15000};
// The engine stops its threads and keeps what it must keep at its end; a real engine's data
// may take a while to write.
constexpr std::chrono::milliseconds kEngineCloseAllowance{30000};
// Flushing and closing one file.
constexpr std::chrono::milliseconds kLogCloseAllowance{5000};

}  // namespace

SorvaneService::SorvaneService(const std::wstring& serviceFolder, const std::wstring& dataFolder)
    : status(Sorvane::ToUtf8(Sorvane::SystemNames::kServiceName), g_checkPoint,
             [this](const ServiceStatusRecord& record) { SubmitStatus(record); }),
      stopEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      logger(Sorvane::CreateServiceLogger(serviceFolder)),
      programDeactivator(std::make_unique<ProgramDeactivator>(
          logger, serviceFolder, dataFolder, [this](std::string text) { SendToClients(std::move(text)); })) {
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
  RunUntilStopRequested();
  // A start that failed takes the same path: whatever was made is taken down before the
  // service manager hears that the service stopped.
  RunStopSequence(status, TeardownSteps());
}

void SorvaneService::RunUntilStopRequested() {
  if (!stopEvent) {
    return;
  }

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

  Server::Callbacks callbacks;
  callbacks.onMessage = [this](std::string message, std::uint64_t /*client*/) { OnPipeMessage(std::move(message)); };
  callbacks.onClientDisconnected = [](std::uint64_t /*client*/) {};

  std::unique_ptr<Server> created = Server::Create(Sorvane::SystemNames::kPipeName, std::move(callbacks), options);
  if (!created) {
    return;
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
}

void SorvaneService::CloseLog() {
  // The engine and the server, which held copies, are gone; these are the last references,
  // and the file closes with them.
  logger.reset();
  g_logger.reset();
}

void SorvaneService::OnPipeMessage(std::string text) {
  HandlePipeMessage(
      text, [this](const Velmora::Message& message) { programDeactivator->HandleMessage(message); },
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
  SetServiceStatus(statusHandle.load(), &reported);
}

void SorvaneService::SendToClients(std::string text) {
  server.Broadcast(std::move(text));
}

void SorvaneService::ServiceReportEvent(const std::wstring& functionName) {
  const DWORD error = GetLastError();
  SERVICE_LOG(Error, "{} failed with {}", Sorvane::ToUtf8(functionName), static_cast<std::uint32_t>(error));

  const Sorvane::Win32::UniqueEventSource source(RegisterEventSourceW(nullptr, Sorvane::SystemNames::kServiceName));
  if (!source) {
    return;
  }
  const std::wstring text = functionName + L" failed with " + std::to_wstring(error);
  LPCWSTR strings[2] = {Sorvane::SystemNames::kServiceName, text.c_str()};
  ReportEventW(source.Get(), EVENTLOG_ERROR_TYPE, 0, SVC_ERROR, nullptr, 2, 0, strings, nullptr);
}
