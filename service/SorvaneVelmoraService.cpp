#include "service/SorvaneVelmoraService.h"

#include "NamedPipeServer.h"
#include "SorvaneVelmoraServiceMessages.h"
#include "common/SystemNames.h"
#include "common/TextConversion.h"
#include "logging/LogCall.h"
#include "service/PipeMessageHandling.h"
#include "service/ProgramDeactivator.h"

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

}  // namespace

SorvaneService::SorvaneService(const std::wstring& serviceFolder)
    : status(Sorvane::ToUtf8(Sorvane::SystemNames::kServiceName), g_checkPoint,
             [this](const ServiceStatusRecord& record) { SubmitStatus(record); }),
      stopEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      logger(Sorvane::CreateServiceLogger(serviceFolder)),
      programDeactivator(std::make_unique<ProgramDeactivator>(
          logger, serviceFolder, [this](std::string text) { SendToClients(std::move(text)); })) {
  SERVICE_LOG(Info, "[Service] Starting Service");
}

SorvaneService::~SorvaneService() {
  SERVICE_LOG(Info, "[Service] Close Service");
  // The server goes first so that no client message reaches a dying engine; engine events
  // that still arrive find no server and are dropped.
  server.Reset();
  programDeactivator.reset();
  logger.reset();
}

void SorvaneService::ServiceInit(DWORD /*argc*/, LPWSTR* /*argv*/) {
  if (!stopEvent) {
    ReportServiceStatus(SERVICE_STOPPED, NO_ERROR, 0);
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
    ReportServiceStatus(SERVICE_STOPPED, NO_ERROR, 0);
    return;
  }
  server.Install(std::move(created));

  Sleep(50);
  ReportServiceStatus(SERVICE_RUNNING, NO_ERROR, 0);

  for (;;) {
    DWORD waited = WaitForSingleObject(stopEvent.Get(), INFINITE);
    // A failed wait would fail again at once; stopping beats spinning forever.
    if (waited == WAIT_OBJECT_0 || waited == WAIT_FAILED) {
      break;
    }
  }
  ReportServiceStatus(SERVICE_STOPPED, NO_ERROR, 0);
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
