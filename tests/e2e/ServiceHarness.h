#pragma once

// What the end-to-end tests need to drive the installed service from outside, as a real
// client and an administrator would: the service manager, the install scripts, pipe clients.

#include "ChildProcess.h"
#include "OverlappedPipeClient.h"
#include "common/SystemNames.h"
#include "platform/win32/UniqueHandle.h"

#include <windows.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace E2e {

using Sorvane::SystemNames::kPipeName;
using Sorvane::SystemNames::kServiceName;

using Sorvane::Win32::UniqueFileHandle;
using Sorvane::Win32::UniqueHandle;
using Sorvane::Win32::UniqueServiceHandle;
using CliRun = Sorvane::Testing::CapturedRun;

// The folder of this test program, where the service, the engine and the scripts lie too.
std::wstring BinFolder();

// How long a step that starts a process may take: sorvane-cli, the service reaching a state,
// msiexec. Under Wine a process start is many round trips to the wineserver, and on a loaded
// two-core machine that adds up to seconds; a step that passes never waits this long, and a
// hang still fails its test. An install script starts a dozen processes and gets longer.
inline constexpr std::chrono::seconds kProcessDeadline{300};
inline constexpr std::chrono::seconds kScriptDeadline{600};

// Runs one of the install scripts beside the service with cmd.
std::optional<DWORD> RunScript(const wchar_t* script);

// Runs sorvane-cli.exe from the bin folder with `arguments`, capturing what it prints.
CliRun RunCli(const std::wstring& arguments, std::chrono::milliseconds timeout = kProcessDeadline);

// The service's entry in the service manager; empty when it is not installed.
UniqueServiceHandle OpenInstalledService();
// What the service manager holds of the installed service; nullopt when it cannot be read.
struct ServiceConfig {
  DWORD serviceType = 0;
  DWORD startType = 0;
  std::wstring binaryPath;
  std::wstring account;  // empty when none is set
};
std::optional<ServiceConfig> QueryInstalledConfig();
// The preshutdown timeout the service manager holds for it, in milliseconds. Wine keeps it
// and reads it back (its default is 180,000); it keeps no failure actions, so this is what
// shows that the configure step ran.
std::optional<DWORD> QueryPreshutdownTimeout();
std::optional<SERVICE_STATUS_PROCESS> QueryStatus();
// Polls until the service reports `state`; the last status seen, if any. SERVICE_RUNNING
// counts once the service accepts controls, which it does once its engine is up and its pipe
// answers; before that it reports RUNNING without any.
std::optional<SERVICE_STATUS_PROCESS> WaitForState(DWORD state, std::chrono::milliseconds timeout);
// Starts it with two start arguments, which the service ignores.
bool StartInstalledService();
bool SendControl(DWORD control, SERVICE_STATUS* status);
// Whether any process of this image name is alive.
bool IsProcessRunning(const wchar_t* imageName);
bool WaitUntilNoProcess(const wchar_t* imageName, std::chrono::milliseconds timeout);

// A catalogue document for the simulated engine with `programCount` programs shaped like
// the built-in ones (three start-up entries each, realistic names and paths). A
// `padding` of n adds n characters to every title and path: the same bytes on the wire
// from fewer programs, which the service builds faster.
std::string GeneratedCatalogue(std::size_t programCount, std::size_t padding = 0);
// Puts a catalogue into the engine's data folder, where the service's engine reads it when
// it starts; RemoveCatalogue takes it away again (the built-in programs come back).
bool InstallCatalogue(const std::string& document);
void RemoveCatalogue();
// One of the engine's timing faults ("createDelayMs", "shutdownDelayMs") in its catalogue for as
// long as this lives; the engine reads it as it starts.
class EngineDelay {
 public:
  EngineDelay(const char* knob, std::chrono::milliseconds delay)
      : installed(InstallCatalogue(std::string(R"({"faults": {")") + knob + "\": " + std::to_string(delay.count()) +
                                   "}}")) {}
  ~EngineDelay() { RemoveCatalogue(); }
  EngineDelay(const EngineDelay&) = delete;
  EngineDelay& operator=(const EngineDelay&) = delete;
  const bool installed;
};

// The service process's current and peak private memory, in bytes; nullopt when it
// cannot be asked.
struct ProcessMemory {
  std::size_t current = 0;  // private bytes
  std::size_t peak = 0;     // peak working set: under Wine its only high-water mark
};
std::optional<ProcessMemory> QueryProcessMemory(DWORD processId);

// A client of the service pipe: writes zero-terminated messages and reads them back one
// by one, with a time limit on every write and read. On the service's own pipe it connects
// only when the service's process serves it, as every client of the service must.
class PipeClient {
 public:
  static std::unique_ptr<PipeClient> Connect(std::chrono::milliseconds timeout, const wchar_t* pipeName = kPipeName);

  bool Send(const std::string& message) { return client->Send(message, std::chrono::seconds(10)); }
  // The next complete message, or nullopt when none came in time or the pipe broke.
  std::optional<std::string> Next(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return client->Next(timeout);
  }
  // Messages until one satisfies `isLast` (included); empty optional on time-out.
  template <typename Predicate>
  std::optional<std::vector<std::string>> NextUntil(Predicate isLast,
                                                    std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    return client->NextUntil(std::move(isLast), timeout);
  }

 private:
  explicit PipeClient(std::unique_ptr<Sorvane::Testing::OverlappedPipeClient> connected)
      : client(std::move(connected)) {}
  std::unique_ptr<Sorvane::Testing::OverlappedPipeClient> client;
};

}  // namespace E2e
