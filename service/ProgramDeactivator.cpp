#include "service/ProgramDeactivator.h"

#include "common/RuleCheck.h"
#include "common/SystemNames.h"
#include "common/TextConversion.h"
#include "engine/EngineRecords.h"
#include "logging/LogCall.h"
#include "logging/LogText.h"
#include "platform/DynamicLibrary.h"
#include "platform/LibrarySearchPath.h"
#include "platform/LocalTime.h"
#include "service/ProgramInformation.h"
#include "service/ServiceController.h"

#include <fmt/format.h>

#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

using namespace ProgramDeactivatorSDK;
using Sorvane::ServiceHost::SendToClients;
using Sorvane::WideString;
using Velmora::CommandType;
using Velmora::Json;
using Velmora::MessageType;
using Velmora::PendingCommand;

namespace {

// The engine's own notion of a session change: the user logs off or shuts down.
constexpr std::uint32_t kSessionEnding = 1;

bool ServiceLogEnabled(Tessik::v0_2::LogLevel level) {
  const std::shared_ptr<Tessik::v0_2::Logger> logger = g_logger;
  return logger && logger->IsEnabled(Sorvane::kServiceLogCategory, level);
}

std::string FormatLocalTime(const std::tm& time) {
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", time.tm_year + 1900, time.tm_mon + 1, time.tm_mday,
                     time.tm_hour, time.tm_min, time.tm_sec);
}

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
  switch (*message.messageType) {
    case MessageType::Command: {
      Velmora::CommandMessage command;
      Velmora::from_json(message.details, command);
      HandleCommand(command);
      break;
    }
    case MessageType::SessionChange: {
      SERVICE_LOG(Info, "[Update] Session Change message from Client received, user has Logged Off or Shutdown");
      currentCommand = PendingCommand::SessionChange();
      Engine().OnSessionChange(kSessionEnding);
      SERVICE_LOG(Info, "[Update] OnSessionChange completed, sending acknowledgement to Client");
      Send(MessageType::Acknowledgement, Json(Velmora::kSessionChangeAcknowledgement));
      break;
    }
    case MessageType::Settings: {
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
    // The service writes these kinds; one that comes from a client is ignored.
    case MessageType::Acknowledgement:
    case MessageType::Progress:
    case MessageType::ProgramList:
    case MessageType::ProgramDetails:
    case MessageType::Status:
    case MessageType::ProgramStatus:
    case MessageType::ProgramEntries:
    case MessageType::FullProgramDetails:
    case MessageType::CurrentState:
    case MessageType::Error:
      break;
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
  if (Velmora::Describe(type).Pending()) {
    currentCommand = type;
  }
  switch (type) {
    case CommandType::StartScan:
      EngineForPendingCommand(type).StartScan();
      break;
    case CommandType::SleepProgram: {
      IProgramDeactivator& engine = EngineForPendingCommand(type);
      engine.SleepProgram(Sorvane::ToUtf16(command.programID));
      break;
    }
    case CommandType::WakeProgram: {
      IProgramDeactivator& engine = EngineForPendingCommand(type);
      engine.WakeProgram(Sorvane::ToUtf16(command.programID));
      break;
    }
    case CommandType::SetIgnore: {
      IProgramDeactivator& engine = EngineForPendingCommand(type);
      engine.SetIgnore(Sorvane::ToUtf16(command.programID), command.ignore);
      break;
    }
    case CommandType::RevertAll: {
      EngineForPendingCommand(type).RevertAll(true);
      SERVICE_LOG(Info, "[Command] {} finished", Velmora::Describe(type).text);
      SendAcknowledgement(type);
      PendingCommand expected = type;
      currentCommand.compare_exchange_strong(expected, PendingCommand::None());
      break;
    }
    case CommandType::StopScan:
      Engine().StopScan();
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
}

// ---- Program information ----

ProgramDeactivatorStatus ProgramDeactivator::GetStatus() {
  SERVICE_LOG(Info, "Getting Status");
  const ProgramDeactivatorStatus status = Engine().GetStatus();
  SERVICE_LOG(Trace, "[Status] {}, Impact: {}, Found: {}, Deactivated: {}, Ignored: {}",
              ProgramDeactivatorStateText(static_cast<std::int32_t>(status.state)), status.impact, status.foundItems,
              status.deactivatedItems, status.ignoredItems);
  return status;
}

ProgramDetails ProgramDeactivator::FetchProgramDetails(const WideString& programId) {
  SERVICE_LOG(Info, "Getting Program Details");
  ProgramDetails details;
  IProgramDeactivator& engine = Engine();
  ProgramDetailsData* data = nullptr;
  engine.GetProgramDetails(programId, &data);
  if (data != nullptr) {
    const HeldProgramDetails held(engine, data);
    details.installDate = data->installDate;
    details.name = Sorvane::WideCopy(data->name);
    details.version = Sorvane::WideCopy(data->version);
    details.publisher = Sorvane::WideCopy(data->publisher);
  }

  // The local time serves only the log, so it is not worked out when nobody reads it.
  if (ServiceLogEnabled(Tessik::v0_2::LogLevel::Trace) || ServiceLogEnabled(Tessik::v0_2::LogLevel::Error)) {
    const std::optional<std::tm> installed = Sorvane::Platform::ToLocalTime(details.installDate);
    SERVICE_LOG(Trace, "[ProgramDetails] {}, Publisher: {}, Version: {}, InstallDate: {}", Sorvane::ToUtf8(details.name),
                Sorvane::ToUtf8(details.publisher), Sorvane::ToUtf8(details.version),
                installed ? FormatLocalTime(*installed) : std::string());
    if (!installed) {
      SERVICE_LOG(Error, "Invalid time for Program: {}", Sorvane::ToUtf8(details.name));
    }
  }
  return details;
}

Json ProgramDeactivator::GetProgramDetails(const WideString& programId) { return Json(FetchProgramDetails(programId)); }

// Every entry's line is logged before any entry is converted: each line holds all the texts
// that the entry's JSON form holds, so a text that fails to convert fails at the same line
// either way.
void ProgramDeactivator::FetchProgramEntries(const WideString& programId, std::vector<ProgramEntry>& entries) {
  SERVICE_LOG(Info, "Getting Program Entries");
  entries.clear();
  ReadProgramEntries(Engine(), programId, entries);
  SERVICE_LOG(Info, "{} Program Entries  Found", entries.size());  // two blanks: see "Created Enivornment"
  for (const ProgramEntry& entry : entries) {
    SERVICE_LOG(Trace, "[ProgramEntry] {}, {}, {}, ID: {}, Path: {}", Sorvane::ToUtf8(entry.name),
                ProgramEntryTypeText(static_cast<std::int32_t>(entry.type)),
                ProgramEntryStateText(static_cast<std::int32_t>(entry.state)), Sorvane::ToUtf8(entry.uid),
                Sorvane::ToUtf8(entry.fullPath));
  }
}

Json ProgramDeactivator::GetProgramEntries(const WideString& programId) {
  std::vector<ProgramEntry> entries;
  FetchProgramEntries(programId, entries);
  Json array = Json::array();
  array.get_ref<Json::array_t&>().reserve(entries.size());
  for (const ProgramEntry& entry : entries) {
    array.push_back(Json(entry));
  }
  return array;
}

void ProgramDeactivator::LogProgramItem(const ProgramItem& item) {
  SERVICE_LOG(Trace, "[ProgramItem] {} - {}{}, Impact: {}, {}, {}", Sorvane::ToUtf8(item.title),
              ProgramStateText(static_cast<std::int32_t>(item.state)),
              ProgramSubStateText(static_cast<std::int32_t>(item.subState)), item.TotalImpact(),
              Sorvane::ToUtf8(item.id), Sorvane::ToUtf8(item.iconPath));
}

struct ProgramDeactivator::FullProgramInformationForm {
  virtual ~FullProgramInformationForm() = default;
  virtual void Begin(std::size_t programs) = 0;
  // One program's records, in the order they are fetched: the item, its entries, its details.
  virtual void Item(const ProgramItem& item) = 0;
  virtual void Entries(const std::vector<ProgramEntry>& entries) = 0;
  virtual void Details(const ProgramDetails& details) = 0;
  virtual void End(const ProgramDeactivatorStatus& status) = 0;
};

// Per program: the item's line and form, the entries, the details; the status after the
// list. A form is made of each record as soon as it is fetched, so a text that does not
// convert stops the build at the same engine call whatever the form.
void ProgramDeactivator::ReadFullProgramInformation(FullProgramInformationForm& form) {
  SERVICE_LOG(Info, "Building full program information");
  std::vector<ProgramItem> items;
  ReadProgramList(Engine(), items);
  SERVICE_LOG(Info, "{} Programs Found", items.size());
  form.Begin(items.size());
  std::vector<ProgramEntry> entries;
  for (const ProgramItem& item : items) {
    LogProgramItem(item);
    form.Item(item);
    FetchProgramEntries(item.id, entries);
    form.Entries(entries);
    form.Details(FetchProgramDetails(item.id));
  }
  form.End(GetStatus());
}

Json ProgramDeactivator::BuildFullProgramInformation() {
  struct DocumentForm final : FullProgramInformationForm {
    void Begin(std::size_t programs) override { programList.get_ref<Json::array_t&>().reserve(programs); }
    void Item(const ProgramItem& item) override { program.programItem = Json(item); }
    void Entries(const std::vector<ProgramEntry>& entries) override {
      program.programEntries = Json::array();
      program.programEntries.get_ref<Json::array_t&>().reserve(entries.size());
      for (const ProgramEntry& entry : entries) {
        program.programEntries.push_back(Json(entry));
      }
    }
    void Details(const ProgramDetails& details) override {
      program.programDetails = Json(details);
      programList.push_back(Velmora::ToJson(std::move(program)));
      program = {};
    }
    void End(const ProgramDeactivatorStatus& status) override {
      result["programList"] = std::move(programList);
      result["status"] = Json(status);
    }
    Velmora::ProgramInformation program;
    Json programList = Json::array();
    Json result = Json::object();
  } form;
  ReadFullProgramInformation(form);
  return std::move(form.result);
}

// The object's members are written in key order, "programDetails", "programEntries",
// "programItem", but fetched item first and details last: the item and the entries wait in
// writers of their own, which keep their room from one program to the next.
void ProgramDeactivator::WriteFullProgramInformation(Velmora::JsonWriter& writer) {
  struct TextForm final : FullProgramInformationForm {
    explicit TextForm(Velmora::JsonWriter& out) : writer(out) {}
    void Begin(std::size_t) override {
      writer.BeginObject();
      writer.Key("programList");
      writer.BeginArray();
    }
    void Item(const ProgramItem& item) override {
      itemText.Clear();
      WriteJson(itemText, item);
    }
    void Entries(const std::vector<ProgramEntry>& entries) override {
      entriesText.Clear();
      entriesText.BeginArray();
      for (const ProgramEntry& entry : entries) {
        WriteJson(entriesText, entry);
      }
      entriesText.EndArray();
    }
    void Details(const ProgramDetails& details) override {
      writer.BeginObject();
      writer.Key("programDetails");
      WriteJson(writer, details);
      writer.Key("programEntries");
      writer.Raw(entriesText.View());
      writer.Key("programItem");
      writer.Raw(itemText.View());
      writer.EndObject();
    }
    void End(const ProgramDeactivatorStatus& status) override {
      writer.EndArray();
      writer.Key("status");
      WriteJson(writer, status);
      writer.EndObject();
    }
    Velmora::JsonWriter& writer;
    Velmora::JsonWriter itemText;
    Velmora::JsonWriter entriesText;
  } form(writer);
  ReadFullProgramInformation(form);
}

std::string ProgramDeactivator::FullProgramDetailsMessage() {
  Velmora::JsonWriter writer;
  writer.BeginObject();
  writer.Key("details");
  WriteFullProgramInformation(writer);
  writer.Key("messageType");
  writer.Int(static_cast<std::int32_t>(MessageType::FullProgramDetails));
  writer.EndObject();
  return writer.Take();
}

std::string ProgramDeactivator::WriteProgramStatusMessage(const Velmora::ProgramStatusMessage& status) {
  Velmora::JsonWriter writer;
  writer.BeginObject();
  writer.Key("details");
  writer.BeginObject();
  writer.Key("fullProgramInfo");
  WriteFullProgramInformation(writer);
  writer.Key("programStatus");
  writer.BeginObject();
  writer.Key("programID");
  writer.String(status.programID);
  writer.Key("state");
  writer.Int(status.state);
  writer.Key("subState");
  writer.Int(status.subState);
  writer.EndObject();
  writer.EndObject();
  writer.Key("messageType");
  writer.Int(static_cast<std::int32_t>(MessageType::ProgramStatus));
  writer.EndObject();
  return writer.Take();
}

// ---- Engine events ----

void ProgramDeactivator::OnProgress(ProgramDeactivatorState state, std::uint32_t percent,
                                    const Sorvane::WideChar* description) {
  const EngineCallbackScope inCallback(this);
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
  LogFailureOf("[ProgramStatus] Could not forward the program status event", [&] {
    Velmora::ProgramStatusMessage status;
    status.state = static_cast<std::int32_t>(state);
    status.subState = static_cast<std::int32_t>(subState);
    status.programID = ToUtf8(programId);
    SERVICE_LOG(Info, "[ProgramStatus] State: {}, SubState: {}, ID: {}", ProgramStateText(status.state),
                ProgramSubStateText(status.subState), Sorvane::LoggedText(status.programID));
    // Reverting reports every program it wakes, and a session that ends has no one to tell.
    const PendingCommand pending = currentCommand.load();
    if (pending != PendingCommand(CommandType::RevertAll) && pending != PendingCommand::SessionChange()) {
      sendToClients(WriteProgramStatusMessage(status));
    }
  });
  // A pending command completes even when the event itself could not be forwarded.
  LogFailureOf("[ProgramStatus] Could not complete the pending command", [&] {
    const std::optional<CommandType> pending = currentCommand.load().Command();
    if (!pending) {
      return;
    }
    if (Velmora::Describe(*pending).answered == Velmora::Answered::AfterProgramStatus) {
      SendCommandCompleted(*pending);
    } else if (*pending == CommandType::RevertAll) {
      FinishRevertAllIfNothingLeft();
    }
  });
}

void ProgramDeactivator::FinishRevertAllIfNothingLeft() {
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
    // Reverting is over as far as clients are concerned; its acknowledgement still comes
    // when the engine call returns.
    PendingCommand expected = CommandType::RevertAll;
    currentCommand.compare_exchange_strong(expected, PendingCommand::None());
  }
}
