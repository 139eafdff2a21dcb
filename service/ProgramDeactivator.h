#pragma once

// Owns the engine and consumes every client message: commands become engine calls, the
// engine's progress and program-status events become messages for all clients.

#include "common/WideText.h"
#include "engine/EngineLibrary.h"
#include "engine/ProgramDeactivatorSDK.h"
#include "logging/FileLogger.h"
#include "service/JsonWriter.h"
#include "service/Message.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ProgramDeactivator {
 public:
  using SendToClients = std::function<void(std::string)>;

  // Binds the engine library that lies in `folder`.
  ProgramDeactivator(std::shared_ptr<Sorvane::FileLogger> fileLogger, const Sorvane::WideString& folder,
                     SendToClients sink);
  ProgramDeactivator(std::shared_ptr<Sorvane::FileLogger> fileLogger, const Sorvane::WideString& folder,
                     SendToClients sink, std::unique_ptr<ProgramDeactivatorSDK::EngineLibrary> library);
  ~ProgramDeactivator();

  ProgramDeactivator(const ProgramDeactivator&) = delete;
  ProgramDeactivator& operator=(const ProgramDeactivator&) = delete;

  // Failures (malformed payloads, text that does not convert, an engine that cannot be
  // loaded, anything the engine throws) travel to the caller, which answers with the error
  // message.
  void HandleMessage(const Velmora::Message& message);
  void HandleCommand(const Velmora::CommandMessage& command);

  void LoadProgramDeactivator();
  void EnsureDeactivator();

  ProgramDeactivatorSDK::ProgramDeactivatorStatus GetStatus();
  Velmora::Json GetProgramDetails(const Sorvane::WideString& programId);
  Velmora::Json GetProgramEntries(const Sorvane::WideString& programId);
  Velmora::Json BuildFullProgramInformation();
  // The "Get Full Program Details" reply as it goes on the wire, written straight from the
  // engine's records: the bytes, engine calls and log lines of BuildMessage over
  // BuildFullProgramInformation, without a document of one node per member.
  std::string FullProgramDetailsMessage();
  static void LogProgramItem(const ProgramDeactivatorSDK::ProgramItem& item);

  // The command whose completion is still to be acknowledged, or the mark of a session change.
  Velmora::PendingCommand CurrentCommand() const;

  // The configuration handed to the engine when its environment is created.
  static ProgramDeactivatorSDK::ProgramDeactivatorConfiguration BuildConfiguration(
      const Sorvane::WideString& serviceFolder);

 private:
  void SetupCallbacks();
  void SendAcknowledgement(Velmora::CommandType command);
  // Acknowledges `command` and clears it, if it is still the pending one.
  void SendCommandCompleted(Velmora::CommandType command);
  void OnProgress(ProgramDeactivatorSDK::ProgramDeactivatorState state, std::uint32_t percent,
                  const Sorvane::WideChar* description);
  void OnProgramStatus(const Sorvane::WideChar* programId, ProgramDeactivatorSDK::ProgramState state,
                       ProgramDeactivatorSDK::ProgramSubState subState);
  void FinishRevertAllIfNothingLeft();
  void LoadWhileLocked();
  // The engine interface, loading it first when none is held; raises when it still cannot
  // be had, so that nothing is called through a missing interface.
  ProgramDeactivatorSDK::IProgramDeactivator& Engine();
  ProgramDeactivatorSDK::IProgramDeactivator& EngineForPendingCommand(Velmora::CommandType command);
  void Send(Velmora::MessageType type, Velmora::Json details);

  // The records behind the replies, fetched with the log lines that go with them.
  ProgramDeactivatorSDK::ProgramDetails FetchProgramDetails(const Sorvane::WideString& programId);
  void FetchProgramEntries(const Sorvane::WideString& programId, std::vector<ProgramDeactivatorSDK::ProgramEntry>& entries);
  // What the full program information is made into: a document or text.
  struct FullProgramInformationForm;
  // Every record of the full program information, in the engine's order, into `form`.
  void ReadFullProgramInformation(FullProgramInformationForm& form);
  void WriteFullProgramInformation(Velmora::JsonWriter& writer);
  // The program-status message of one event, the full program information written into it.
  std::string WriteProgramStatusMessage(const Velmora::ProgramStatusMessage& status);

  // First in, last out: the library stays bound until everything else has gone.
  std::unique_ptr<ProgramDeactivatorSDK::EngineLibrary> engineLibrary;
  // Written by a load on one thread while the engine's callbacks read it on others.
  std::atomic<ProgramDeactivatorSDK::IProgramDeactivator*> deactivator{nullptr};
  std::shared_ptr<Sorvane::FileLogger> logger;
  Sorvane::WideString serviceFolder;
  std::atomic<Velmora::PendingCommand> currentCommand{};
  SendToClients sendToClients;
  // A command and a callback may both find the engine missing; the library search path
  // that a load changes is process-wide.
  std::mutex loadMutex;
  std::atomic<bool> closing{false};
};
