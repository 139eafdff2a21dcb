#include "service/commands/ProgramDeactivator.h"

#include "common/RuleCheck.h"
#include "common/SystemNames.h"
#include "common/TextConversion.h"
#include "engine/EngineRecords.h"
#include "logging/LogCall.h"
#include "logging/LogText.h"
#include "platform/DynamicLibrary.h"
#include "platform/LibrarySearchPath.h"
#include "platform/LocalTime.h"
#include "service/commands/ProgramInformation.h"
#include "service/commands/ServiceController.h"

#include <fmt/format.h>

#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

using namespace ProgramDeactivatorSDK;
using Sorvane::ServiceHost::SendToClients;
using Sorvane::WideString;
using Velmora::ClientMessageType;
using Velmora::CommandType;
using Velmora::Json;
using Velmora::MessageType;
using Velmora::PendingCommand;

namespace {

// The engine's own notion of a session change: the user logs off or shuts down.
constexpr std::uint32_t kSessionEnding = 1;

std::string ToUtf8(const Sorvane::WideChar* text) {
  return Sorvane::ToUtf8(text == nullptr ? SORVANE_WIDE("") : text, Sorvane::WideLength(text));
}

// Runs `step` and ends any failure of it in the log, as "<failed>: <reason>" when the
// failure has a reason to give. What runs on the engine's threads must not throw back into
// the engine, and a failed step must not keep the steps after it from running.
template <typename Step>
void LogFailureOf(std::string_view failed, Step&& step) {
  try {
    std::forward<Step>(step)();
  } catch (const std::exception& failure) {
    SERVICE_LOG(Error, "{}: {}", failed, failure.what());
  } catch (...) {
    SERVICE_LOG(Error, "{}", failed);
  }
}

// The deactivator whose engine callback the calling thread is running, if any.
thread_local const void* t_inEngineCallbackOf = nullptr;

// Marks the thread as inside one of the engine's callbacks while it runs.
class EngineCallbackScope {
 public:
  explicit EngineCallbackScope(const void* deactivator) : outer(std::exchange(t_inEngineCallbackOf, deactivator)) {}
  ~EngineCallbackScope() { t_inEngineCallbackOf = outer; }
  EngineCallbackScope(const EngineCallbackScope&) = delete;
  EngineCallbackScope& operator=(const EngineCallbackScope&) = delete;

 private:
  const void* outer;
};

#define OUTSIDE_ENGINE_CALLBACK() \
  SORVANE_RULE(t_inEngineCallbackOf != this, "never runs inside one of the engine's callbacks")

// The engine binds its library at the first call into it, so the search path points at the
// service folder for exactly that call and is restored however the call ends.
class LibrarySearchFolderScope {
 public:
  explicit LibrarySearchFolderScope(const WideString& folder) { Sorvane::Platform::SetLibrarySearchFolder(&folder); }
  ~LibrarySearchFolderScope() { Sorvane::Platform::SetLibrarySearchFolder(nullptr); }
  LibrarySearchFolderScope(const LibrarySearchFolderScope&) = delete;
  LibrarySearchFolderScope& operator=(const LibrarySearchFolderScope&) = delete;
};

}  // namespace

ProgramDeactivator::ProgramDeactivator(std::shared_ptr<Sorvane::FileLogger> fileLogger, const WideString& folder,
                                       const WideString& engineDataFolder, SendToClients sink)
    : ProgramDeactivator(std::move(fileLogger), folder, engineDataFolder, std::move(sink), BindEngineLibrary(folder)) {}

ProgramDeactivator::ProgramDeactivator(std::shared_ptr<Sorvane::FileLogger> fileLogger, const WideString& folder,
                                       const WideString& engineDataFolder, SendToClients sink,
                                       std::unique_ptr<EngineLibrary> library)
    : engineLibrary(std::move(library)),
      logger(std::move(fileLogger)),
      serviceFolder(folder),
      dataFolder(engineDataFolder),
      sendToClients(std::move(sink)) {
  // The service must start even when the engine throws while it is loaded; the failure is
  // reported, and a missing interface is loaded again at its next use.
  LogFailureOf("[Service] Could not load the Program Deactivator", [this] { LoadProgramDeactivator(); });
}

ProgramDeactivator::~ProgramDeactivator() {
  OUTSIDE_ENGINE_CALLBACK();
  if (deactivator.load() == nullptr) {
    return;
  }
  SERVICE_LOG(Info, "[Service] Closing down Deactivator");
  // A callback still running while the engine winds down must not load a new engine.
  closing = true;
  deactivator = nullptr;
  engineLibrary->FreeInterface();
  engineLibrary->ShutdownEnvironment();
}

ProgramDeactivatorConfiguration ProgramDeactivator::BuildConfiguration(const WideString& serviceFolder,
                                                                       const WideString& dataFolder) {
  ProgramDeactivatorConfiguration configuration;
  configuration.productName1 = SORVANE_WIDE("Sorvane");
  configuration.productName2 = SORVANE_WIDE("Sorvane");
  configuration.dataFolder = dataFolder;
  configuration.logFolder = Sorvane::Platform::JoinPath(serviceFolder, Sorvane::SystemNames::kLogFolder);
  configuration.productName3 = SORVANE_WIDE("Sorvane");
  configuration.databaseFileName = SORVANE_WIDE("SorvaneProgramDeactivator.db");
  configuration.cacheDatabaseFileName = SORVANE_WIDE("SorvaneProgramDeactivatorCache.db");
  configuration.reactivatorPath = Sorvane::Platform::JoinPath(serviceFolder, Sorvane::SystemNames::kReactivatorProgram);
  configuration.serviceName = Sorvane::SystemNames::kServiceName;
  configuration.serviceStartupAutomatic = WindowsServiceController::IsServiceStartupAutomatic();
  return configuration;
}

void ProgramDeactivator::LoadProgramDeactivator() {
  OUTSIDE_ENGINE_CALLBACK();
  const std::lock_guard<std::mutex> lock(loadMutex);
  LoadWhileLocked();
}

void ProgramDeactivator::EnsureDeactivator() {
  if (deactivator.load() != nullptr || closing.load()) {
    return;
  }
  const std::lock_guard<std::mutex> lock(loadMutex);
  // Another thread may have loaded it while this one waited.
  if (deactivator.load() == nullptr && !closing.load()) {
    LoadWhileLocked();
  }
}

void ProgramDeactivator::LoadWhileLocked() {
  if (dataFolder.empty()) {
    // The folder could not be made ours: an engine there would read what someone else put in
    // it, as LocalSystem. The event log says why.
    SERVICE_LOG(Error, "[Service] The data folder is not the service's own; the Program Deactivator is not loaded");
    return;
  }
  SERVICE_LOG(Debug, "[Settings] Initializing settings and configuration");
  bool created = false;
  {
    const LibrarySearchFolderScope searchFolder(serviceFolder);
    const ProgramDeactivatorConfiguration configuration = BuildConfiguration(WideString(serviceFolder), dataFolder);
    const ProgramDeactivatorSettings settings{};
    created = engineLibrary->CreateEnvironment(configuration, settings);
  }
  // The odd spellings of the log texts here ("Enivornment", the two blanks in "Program
  // Entries  Found") are the log's own: whoever reads these logs matches the lines as they
  // stand, so they are kept, not mended.
  SERVICE_LOG(Debug, "Created Enivornment {}", created ? "Successfully" : "Unsuccessfully");
  if (!created) {
    return;
  }
  IProgramDeactivator* obtained = nullptr;
  engineLibrary->GetInterface(&obtained);
  if (obtained == nullptr) {
    return;
  }
  deactivator = obtained;
  if (obtained->Initialize()) {
    SERVICE_LOG(Info, "Deactivator Interface found, initializing the callbacks");
    SetupCallbacks();
  } else {
    SERVICE_LOG(Error, "Could not initialize the Program Deactivator");
  }
}

void ProgramDeactivator::SetupCallbacks() {
  IProgramDeactivator* engine = deactivator.load();
  engine->SetProgressCallback([this](ProgramDeactivatorState state, std::uint32_t percent,
                                     const Sorvane::WideChar* description) { OnProgress(state, percent, description); });
  engine->SetProgramStatusCallback([this](const Sorvane::WideChar* programId, ProgramState state,
                                          ProgramSubState subState) { OnProgramStatus(programId, state, subState); });
}

IProgramDeactivator& ProgramDeactivator::Engine() {
  EnsureDeactivator();
  IProgramDeactivator* engine = deactivator.load();
  if (engine == nullptr) {
    throw std::runtime_error("the Program Deactivator could not be loaded");
  }
  return *engine;
}

PendingCommand ProgramDeactivator::CurrentCommand() const { return currentCommand.load(); }

void ProgramDeactivator::Send(MessageType type, Json details) {
  sendToClients(Velmora::BuildMessage(type, std::move(details)));
}

void ProgramDeactivator::SendAcknowledgement(CommandType command) {
  Send(MessageType::Acknowledgement, Velmora::CommandRecord(command, "Empty"));
}

void ProgramDeactivator::SendCommandCompleted(CommandType command) {
  // Claimed before sending: two events racing for one pending command acknowledge it once,
  // and a command that replaced it in the meantime stays pending.
  PendingCommand expected = command;
  if (!currentCommand.compare_exchange_strong(expected, PendingCommand::None())) {
    return;
  }
  SendAcknowledgement(command);
}

// ---- Messages ----

void ProgramDeactivator::HandleMessage(const Velmora::Message& message) {
  OUTSIDE_ENGINE_CALLBACK();
  // A number that names no message type is read without error and ignored.
  if (!message.messageType) {
    return;
  }
  // The service writes the other kinds; one that comes from a client is ignored.
  const std::optional<ClientMessageType> kind = Velmora::FromClient(*message.messageType);
  if (!kind) {
    return;
  }
  switch (*kind) {
    case ClientMessageType::Command: {
      Velmora::CommandMessage command;
      Velmora::from_json(message.details, command);
      HandleCommand(command);
      break;
    }
    case ClientMessageType::SessionChange: {
      SERVICE_LOG(Info, "[Update] Session Change message from Client received, user has Logged Off or Shutdown");
      currentCommand = PendingCommand::SessionChange();
      Engine().OnSessionChange(kSessionEnding);
      SERVICE_LOG(Info, "[Update] OnSessionChange completed, sending acknowledgement to Client");
      Send(MessageType::Acknowledgement, Json(Velmora::kSessionChangeAcknowledgement));
      break;
    }
    case ClientMessageType::Settings: {
      ProgramDeactivatorSettings settings;
      from_json(message.details, settings);
      engineLibrary->UpdateSettings(settings);
      // Logging, once on, stays on for the life of the process.
      if (settings.debugLogging) {
        if (logger) {
          logger->SetDebugLogging(true);
        }
        SERVICE_LOG(Info, "[Settings] Internal Reporting: {}", settings.internalReporting ? "Enabled" : "Disabled");
      }
      break;
    }
  }
}

IProgramDeactivator& ProgramDeactivator::EngineForPendingCommand(CommandType command) {
  try {
    return Engine();
  } catch (...) {
    // Without an engine nothing can complete the command, so it is not left pending.
    PendingCommand expected = command;
    currentCommand.compare_exchange_strong(expected, PendingCommand::None());
    throw;
  }
}

void ProgramDeactivator::HandleCommand(const Velmora::CommandMessage& command) {
  OUTSIDE_ENGINE_CALLBACK();
  SERVICE_LOG(Info, "[Command] {}, ID: {}, Ignore: {}",
              command.command ? Velmora::Describe(*command.command).text : Velmora::kUnknownCommandText,
              Sorvane::LoggedText(command.programID), command.ignore);
  if (!command.command) {
    return;
  }
  const CommandType type = *command.command;
  // Stored before the engine is called: an event that the call triggers already sees it.
  PendingCommand previous = currentCommand.load();
  if (Velmora::Describe(type).Pending()) {
    previous = currentCommand.exchange(type);
  }
  // A change or a scan holds its place in the backlog from before the engine call, which
  // may report it at once, until the engine reports it; a call that fails gives it back.
  const auto handOver = [&](const WideString* programId, auto&& call) {
    ClaimEnginePlace(type, previous, programId);
    try {
      call();
    } catch (...) {
      if (programId != nullptr) {
        engineBacklog.WithdrawChange(*programId);
      } else {
        engineBacklog.WithdrawScan();
      }
      throw;
    }
  };
  switch (type) {
    case CommandType::StartScan: {
      IProgramDeactivator& engine = EngineForPendingCommand(type);
      handOver(nullptr, [&] { engine.StartScan(); });
      break;
    }
    case CommandType::SleepProgram: {
      IProgramDeactivator& engine = EngineForPendingCommand(type);
      const WideString programId = Sorvane::ToUtf16(command.programID);
      handOver(&programId, [&] { engine.SleepProgram(programId); });
      break;
    }
    case CommandType::WakeProgram: {
      IProgramDeactivator& engine = EngineForPendingCommand(type);
      const WideString programId = Sorvane::ToUtf16(command.programID);
      handOver(&programId, [&] { engine.WakeProgram(programId); });
      break;
    }
    case CommandType::SetIgnore: {
      IProgramDeactivator& engine = EngineForPendingCommand(type);
      const WideString programId = Sorvane::ToUtf16(command.programID);
      handOver(&programId, [&] { engine.SetIgnore(programId, command.ignore); });
      break;
    }
    case CommandType::RevertAll:
      EngineForPendingCommand(type).RevertAll(true);
      break;
    case CommandType::StopScan:
      Engine().StopScan();
      // Once the engine returns, no scan asked for before reports any more.
      engineBacklog.ScansStopped();
      SendAcknowledgement(type);
      break;
    case CommandType::GetProgramList: {
      std::vector<ProgramItem> items;
      ReadProgramList(Engine(), items);
      Json list = Json::array();
      list.get_ref<Json::array_t&>().reserve(items.size());
      for (const ProgramItem& item : items) {
        list.push_back(Json(item));
        LogProgramItem(item);
      }
      Json details = Json::object();
      details["ProgramList"] = std::move(list);
      Send(MessageType::ProgramList, std::move(details));
      break;
    }
    case CommandType::GetProgramDetails: {
      const WideString programId = Sorvane::ToUtf16(command.programID);
      Send(MessageType::ProgramDetails, GetProgramDetails(programId));
      break;
    }
    case CommandType::GetProgramEntries: {
      const WideString programId = Sorvane::ToUtf16(command.programID);
      Json details = Json::object();
      details["ProgramEntries"] = GetProgramEntries(programId);
      Send(MessageType::ProgramEntries, std::move(details));
      break;
    }
    case CommandType::GetStatus:
      Send(MessageType::Status, Json(GetStatus()));
      break;
    case CommandType::GetFullProgramDetails:
      sendToClients(FullProgramDetailsMessage());
      break;
    case CommandType::GetCurrentState:
      Send(MessageType::CurrentState, Json(currentCommand.load().Number()));
      break;
  }
  if (Velmora::Describe(type).answered == Velmora::Answered::WhenEngineReturns) {
    SERVICE_LOG(Info, "[Command] {} finished", Velmora::Describe(type).text);
    SendAcknowledgement(type);
    PendingCommand expected = type;
    currentCommand.compare_exchange_strong(expected, PendingCommand::None());
  }
}

void ProgramDeactivator::ClaimEnginePlace(CommandType command, PendingCommand previous, const WideString* programId) {
  const auto claim = [&] {
    return programId != nullptr ? engineBacklog.ClaimChange(*programId) : engineBacklog.ClaimScan();
  };
  if (claim()) {
    return;
  }
  if (programId != nullptr) {
    // Changes of programs the engine does not know are never reported; only when the backlog
    // is full is it worth asking which those are.
    std::vector<ProgramItem> items;
    ReadProgramList(Engine(), items);
    std::vector<WideString> known;
    known.reserve(items.size());
    for (ProgramItem& item : items) {
      known.push_back(std::move(item.id));
    }
    engineBacklog.ForgetAllBut(known);
    if (claim()) {
      return;
    }
  }
  // The engine never sees this command, so the one pending before it is still the one owed.
  PendingCommand expected = command;
  currentCommand.compare_exchange_strong(expected, previous);
  throw std::runtime_error(fmt::format("[Command] {} refused: the engine still owes {} commands",
                                       Velmora::Describe(command).text, engineBacklog.Owed()));
}

// ---- Engine events ----

void ProgramDeactivator::OnProgress(ProgramDeactivatorState state, std::uint32_t percent,
                                    const Sorvane::WideChar* description) {
  const EngineCallbackScope inCallback(this);
  if (state == ProgramDeactivatorState::Scanned) {
    engineBacklog.ScanReported();
  }
  LogFailureOf("[Progress] Could not forward the progress event", [&] {
    Velmora::ProgressMessage progress;
    progress.state = static_cast<std::int32_t>(state);
    progress.progress = percent;
    progress.description = ToUtf8(description);
    Send(MessageType::Progress, Json(progress));
    SERVICE_LOG(Info, "[Progress] {} - {}% - {}", ProgramDeactivatorStateText(progress.state), percent,
                progress.description);
  });
  // The scan has finished even when its last event could not be forwarded; the client
  // still gets its acknowledgement.
  LogFailureOf("[Progress] Could not acknowledge the scan", [&] {
    if (state != ProgramDeactivatorState::Scanned) {
      return;
    }
    const std::optional<CommandType> pending = currentCommand.load().Command();
    if (pending && Velmora::Describe(*pending).answered == Velmora::Answered::AfterScan) {
      SendCommandCompleted(*pending);
    }
  });
}

void ProgramDeactivator::OnProgramStatus(const Sorvane::WideChar* programId, ProgramState state,
                                         ProgramSubState subState) {
  const EngineCallbackScope inCallback(this);
  LogFailureOf("[ProgramStatus] Could not settle the engine's backlog", [&] {
    engineBacklog.ChangeReported(WideString(programId == nullptr ? SORVANE_WIDE("") : programId));
  });
  LogFailureOf("[ProgramStatus] Could not forward the program status event", [&] {
    Velmora::ProgramStatusMessage status;
    status.state = static_cast<std::int32_t>(state);
    status.subState = static_cast<std::int32_t>(subState);
    status.programID = ToUtf8(programId);
    SERVICE_LOG(Info, "[ProgramStatus] State: {}, SubState: {}, ID: {}", ProgramStateText(status.state),
                ProgramSubStateText(status.subState), Sorvane::LoggedText(status.programID));
    // A command answered when the engine returns reports every program it changes on its way,
    // and a session that ends has no one to tell.
    const PendingCommand pending = currentCommand.load();
    const std::optional<CommandType> command = pending.Command();
    const bool withheld = pending == PendingCommand::SessionChange() ||
                          (command && Velmora::Describe(*command).answered == Velmora::Answered::WhenEngineReturns);
    if (!withheld) {
      sendToClients(WriteProgramStatusMessage(status));
    }
  });
  // A pending command completes even when the event itself could not be forwarded.
  LogFailureOf("[ProgramStatus] Could not complete the pending command", [&] {
    const std::optional<CommandType> pending = currentCommand.load().Command();
    if (!pending) {
      return;
    }
    switch (Velmora::Describe(*pending).answered) {
      case Velmora::Answered::AfterProgramStatus:
        SendCommandCompleted(*pending);
        break;
      case Velmora::Answered::WhenEngineReturns:
        EndPendingIfNothingLeftDeactivated(*pending);
        break;
      case Velmora::Answered::AtOnce:
      case Velmora::Answered::AfterScan:
        break;
    }
  });
}

void ProgramDeactivator::EndPendingIfNothingLeftDeactivated(CommandType command) {
  bool nothingLeft = Engine().GetStatus().deactivatedItems == 0;
  if (!nothingLeft) {
    std::vector<ProgramItem> items;
    ReadProgramList(Engine(), items);
    nothingLeft = true;
    for (const ProgramItem& item : items) {
      if (item.state == ProgramState::Deactivated && item.subState != ProgramSubState::DeactivatedExternal) {
        nothingLeft = false;
        break;
      }
    }
  }
  if (nothingLeft) {
    // The command is over as far as clients are concerned; its acknowledgement still comes
    // when the engine call returns.
    PendingCommand expected = command;
    currentCommand.compare_exchange_strong(expected, PendingCommand::None());
  }
}
