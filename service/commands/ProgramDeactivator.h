#pragma once

// Owns the engine and consumes every client message: commands become engine calls, the
// engine's progress and program-status events become messages for all clients.
//
// Threads. Client messages arrive on one thread at a time (the pipe server's connection
// thread, in the service), and the engine reports its events on threads of its own, several
// at once and at any time, also while a command runs. What both sides share is atomic
// (`deactivator`, `currentCommand`, `closing`), the load under `loadMutex`, and the sink,
// which may be called from any thread. An event builds its message on the engine's thread,
// calling back into the engine to read the records; the engine calls its callbacks outside
// its own locks, so that is no deadlock. Nothing here may be called from inside an engine
// callback but what the callbacks themselves call: a command there could wait for the very
// thread that runs it, and the destructor would. In every tree but a release such a call ends
// the process.

#include "common/WideText.h"
#include "engine/EngineLibrary.h"
#include "engine/ProgramDeactivatorSDK.h"
#include "logging/FileLogger.h"
#include "service/commands/EngineBacklog.h"
#include "service/protocol/JsonWriter.h"
#include "service/protocol/Message.h"
#include "service/commands/SendToClients.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ProgramDeactivator {
 public:
  // Binds the engine library that lies in `folder`, and loads the engine with its data in
  // `dataFolder`. One thread, before any other call; from the moment the engine is loaded its
  // callbacks may call `sink`. An empty `dataFolder` is one that could not be made the
  // service's own: the engine is then never loaded, and every command fails as it does when the
  // engine cannot be.
  ProgramDeactivator(std::shared_ptr<Sorvane::FileLogger> fileLogger, const Sorvane::WideString& folder,
                     const Sorvane::WideString& dataFolder, Sorvane::ServiceHost::SendToClients sink);
  ProgramDeactivator(std::shared_ptr<Sorvane::FileLogger> fileLogger, const Sorvane::WideString& folder,
                     const Sorvane::WideString& dataFolder, Sorvane::ServiceHost::SendToClients sink,
                     std::unique_ptr<ProgramDeactivatorSDK::EngineLibrary> library);
  // Once no client message can arrive any more (the server is gone), never inside an engine
  // callback: it waits for the engine's threads to end. Callbacks still running find no engine
  // and load none.
  ~ProgramDeactivator();

  ProgramDeactivator(const ProgramDeactivator&) = delete;
  ProgramDeactivator& operator=(const ProgramDeactivator&) = delete;

  // The client-message thread, one message at a time, never inside an engine callback.
  // Failures (malformed payloads, text that does not convert, an engine that cannot be
  // loaded, anything the engine throws) travel to the caller, which answers with the error
  // message.
  void HandleMessage(const Velmora::Message& message);
  void HandleCommand(const Velmora::CommandMessage& command);

  // The constructor's load; from elsewhere, never inside an engine callback, where creating
  // the environment anew would end the engine thread that runs it.
  void LoadProgramDeactivator();
  // Any thread, callbacks included: loads the engine under `loadMutex` when none is held. The
  // callbacks only run once an interface is held, and it stays held until the destructor sets
  // `closing`, so on an engine thread this takes the lock only if that ever changed; the lock
  // order is then `loadMutex` before the engine's own locks on every thread.
  void EnsureDeactivator();

  // The readers below run on the client-message thread for a command and on an engine thread
  // for a program-status event, at once if need be: they hold nothing of their own across
  // the engine calls, and each record is copied and released before the next call.
  ProgramDeactivatorSDK::ProgramDeactivatorStatus GetStatus();
  Velmora::Json GetProgramDetails(const Sorvane::WideString& programId);
  Velmora::Json GetProgramEntries(const Sorvane::WideString& programId);
  // What the full program information is made into: the message's text here, a document in
  // the tests that hold the text to it.
  struct FullProgramInformationForm {
    virtual ~FullProgramInformationForm() = default;
    virtual void Begin(std::size_t programs) = 0;
    // One program's records, in the order they are fetched: the item, its entries, its details.
    virtual void Item(const ProgramDeactivatorSDK::ProgramItem& item) = 0;
    virtual void Entries(const std::vector<ProgramDeactivatorSDK::ProgramEntry>& entries) = 0;
    virtual void Details(const ProgramDeactivatorSDK::ProgramDetails& details) = 0;
    virtual void End(const ProgramDeactivatorSDK::ProgramDeactivatorStatus& status) = 0;
  };
  // Every record of the full program information, in the engine's order, into `form`.
  void ReadFullProgramInformation(FullProgramInformationForm& form);
  // The "Get Full Program Details" reply as it goes on the wire, written straight from the
  // engine's records, without a document of one node per member.
  std::string FullProgramDetailsMessage();
  static void LogProgramItem(const ProgramDeactivatorSDK::ProgramItem& item);

  // The command whose completion is still to be acknowledged, or the mark of a session change.
  // Any thread.
  Velmora::PendingCommand CurrentCommand() const;
  // State changes and scans handed to the engine that it has not reported back yet. Any thread.
  std::size_t OwedByEngine() const { return engineBacklog.Owed(); }

  // The configuration handed to the engine when its environment is created. Any thread.
  static ProgramDeactivatorSDK::ProgramDeactivatorConfiguration BuildConfiguration(
      const Sorvane::WideString& serviceFolder, const Sorvane::WideString& dataFolder);

 private:
  void SetupCallbacks();
  void SendAcknowledgement(Velmora::CommandType command);
  // Acknowledges `command` and clears it, if it is still the pending one. Any thread: the
  // pending command is claimed atomically.
  void SendCommandCompleted(Velmora::CommandType command);
  // The engine's callbacks, on its threads; they catch every failure, since nothing may be
  // thrown back into the engine.
  void OnProgress(ProgramDeactivatorSDK::ProgramDeactivatorState state, std::uint32_t percent,
                  const Sorvane::WideChar* description);
  void OnProgramStatus(const Sorvane::WideChar* programId, ProgramDeactivatorSDK::ProgramState state,
                       ProgramDeactivatorSDK::ProgramSubState subState);
  // A command answered when the engine returns stops being the current one once no program
  // is left deactivated by the engine, even before its call returns.
  void EndPendingIfNothingLeftDeactivated(Velmora::CommandType command);
  void LoadWhileLocked();
  // The engine interface, loading it first when none is held; raises when it still cannot
  // be had, so that nothing is called through a missing interface.
  ProgramDeactivatorSDK::IProgramDeactivator& Engine();
  ProgramDeactivatorSDK::IProgramDeactivator& EngineForPendingCommand(Velmora::CommandType command);
  // Takes a place in the engine's backlog for `command` (a change of `programId`, or a scan
  // when there is none), or refuses the command: `currentCommand` goes back to `previous`,
  // since the engine never saw it, and the failure travels to the caller.
  void ClaimEnginePlace(Velmora::CommandType command, Velmora::PendingCommand previous,
                        const Sorvane::WideString* programId);
  void Send(Velmora::MessageType type, Velmora::Json details);

  // The records behind the replies, fetched with the log lines that go with them.
  ProgramDeactivatorSDK::ProgramDetails FetchProgramDetails(const Sorvane::WideString& programId);
  void FetchProgramEntries(const Sorvane::WideString& programId, std::vector<ProgramDeactivatorSDK::ProgramEntry>& entries);
  void WriteFullProgramInformation(Velmora::JsonWriter& writer);
  // The program-status message of one event, the full program information written into it.
  std::string WriteProgramStatusMessage(const Velmora::ProgramStatusMessage& status);

  // First in, last out: the library stays bound until everything else has gone.
  std::unique_ptr<ProgramDeactivatorSDK::EngineLibrary> engineLibrary;
  // Written by a load on one thread while the engine's callbacks read it on others.
  std::atomic<ProgramDeactivatorSDK::IProgramDeactivator*> deactivator{nullptr};
  std::shared_ptr<Sorvane::FileLogger> logger;
  Sorvane::WideString serviceFolder;
  Sorvane::WideString dataFolder;
  std::atomic<Velmora::PendingCommand> currentCommand{};
  Sorvane::ServiceHost::EngineBacklog engineBacklog;
  Sorvane::ServiceHost::SendToClients sendToClients;
  // A command and a callback may both find the engine missing; the library search path
  // that a load changes is process-wide.
  std::mutex loadMutex;
  std::atomic<bool> closing{false};
};
