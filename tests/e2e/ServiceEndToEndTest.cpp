// The service installed in the service manager by its own install script, started and
// stopped through the service manager, and spoken to by real pipe clients.

#include "FakePipeServer.h"
#include "ServiceFixtures.h"
#include "service/host/ServiceRecoveryConfig.h"
#include "ServiceHarness.h"
#include "Waiting.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace E2e;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using testing::HasSubstr;

TEST(InstallScriptsTest, InstallRegistersEverythingAndUninstallRemovesIt) {
  Uninstall();
  ASSERT_EQ(RunScript(L"install-service.cmd"), std::optional<DWORD>(0));
  const std::filesystem::path logFolder = std::filesystem::path(BinFolder()) / "LOG";
  const wchar_t* eventSource = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\SorvaneVelmoraService";
  {
    const auto config = QueryInstalledConfig();
    ASSERT_TRUE(config);
    EXPECT_EQ(config->startType, static_cast<DWORD>(SERVICE_AUTO_START));
    EXPECT_EQ(config->serviceType, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
    // Quoted, so that blanks in the folder cannot start another program.
    EXPECT_EQ(config->binaryPath, L"\"" + BinFolder() + L"\\SorvaneVelmoraService.exe\"");
    // The script ran the service program's configure step, which sets this beside recovery.
    EXPECT_EQ(QueryPreshutdownTimeout(), std::optional<DWORD>(Sorvane::ServiceRecovery::kPreshutdownTimeoutMs));
    EXPECT_TRUE(std::filesystem::is_directory(logFolder));
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, eventSource, 0, KEY_READ, &key), ERROR_SUCCESS);
    const Sorvane::Win32::UniqueRegistryKey owned(key);
  }
  // A second install does not overwrite the first.
  EXPECT_EQ(RunScript(L"install-service.cmd"), std::optional<DWORD>(1));

  EXPECT_EQ(RunScript(L"uninstall-service.cmd"), std::optional<DWORD>(0));
  EXPECT_FALSE(OpenInstalledService());
  EXPECT_FALSE(std::filesystem::exists(logFolder));
  HKEY key = nullptr;
  EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, eventSource, 0, KEY_READ, &key), ERROR_SUCCESS);
  const Sorvane::Win32::UniqueRegistryKey owned(key);
  // Removing what is gone already is no error.
  EXPECT_EQ(RunScript(L"uninstall-service.cmd"), std::optional<DWORD>(0));
}

TEST_F(RunningServiceTest, StartsStopsAndLogsItsShutdownInOrder) {
  auto running = QueryStatus();
  ASSERT_TRUE(running);
  EXPECT_EQ(running->dwServiceType, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
  EXPECT_EQ(running->dwControlsAccepted, static_cast<DWORD>(SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PRESHUTDOWN));
  EXPECT_EQ(running->dwCheckPoint, 0u);
  EXPECT_EQ(running->dwWin32ExitCode, 0u);

  // An interrogation while running reports the same state again.
  SERVICE_STATUS interrogated{};
  ASSERT_TRUE(SendControl(SERVICE_CONTROL_INTERROGATE, &interrogated));
  EXPECT_EQ(interrogated.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
  EXPECT_EQ(interrogated.dwCheckPoint, 0u);

  UniqueHandle process(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, serviceProcessId));
  ASSERT_TRUE(process);

  ASSERT_TRUE(first->Send(R"({"details":{"debugLogging":true,"internalReporting":false},"messageType":3})"));
  ASSERT_TRUE(first->Send(CommandText(CommandType::GetCurrentState)));
  ASSERT_TRUE(first->Next());  // the settings took effect before this answer
  first.reset();
  second.reset();

  SERVICE_STATUS stopping{};
  ASSERT_TRUE(SendControl(SERVICE_CONTROL_STOP, &stopping));
  auto stopped = WaitForState(SERVICE_STOPPED, kProcessDeadline);
  ASSERT_TRUE(stopped && stopped->dwCurrentState == SERVICE_STOPPED);
  EXPECT_EQ(stopped->dwControlsAccepted, static_cast<DWORD>(SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PRESHUTDOWN));
  EXPECT_EQ(stopped->dwCheckPoint, 0u);
  EXPECT_EQ(stopped->dwWin32ExitCode, 0u);

  ASSERT_EQ(WaitForSingleObject(process.Get(), 30000), WAIT_OBJECT_0);
  DWORD exitCode = 1;
  ASSERT_TRUE(GetExitCodeProcess(process.Get(), &exitCode));
  EXPECT_EQ(exitCode, 0u);

  // The newest log file of the LOG folder is this start's.
  std::filesystem::path newest;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(BinFolder()) / "LOG")) {
    if (newest.empty() || entry.path().filename() > newest.filename()) newest = entry.path();
  }
  ASSERT_FALSE(newest.empty()) << "no log file";
  std::ifstream file(newest);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  ASSERT_GE(lines.size(), 2u);
  auto endsWith = [](const std::string& line, const std::string& tail) {
    return line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
  };
  EXPECT_TRUE(endsWith(lines.back(), "[Info] [Service] Closing down Deactivator")) << lines.back();
  auto close = std::find_if(lines.rbegin(), lines.rend(),
                            [&](const std::string& line) { return endsWith(line, "[Info] [Service] Close Service"); });
  ASSERT_NE(close, lines.rend()) << "no \"[Service] Close Service\" line";
  // The pipe library's own lines of its shutdown come after it, before the engine closes.
  const auto pipeLine = [&](const std::string& tail) {
    return std::find_if(lines.rbegin(), close, [&](const std::string& line) {
             return line.find("[Info] [NamedPipes] ") != std::string::npos && endsWith(line, tail);
           }) != close;
  };
  for (const char* tail : {": Disconnecting all clients", ": All clients disconnected", ": Stopped named pipe server"}) {
    EXPECT_TRUE(pipeLine(tail)) << "no pipe line ending \"" << tail << "\" after \"[Service] Close Service\"";
  }
}

TEST_F(RunningServiceTest, AcknowledgementsAreByteExactAndReachEveryClient) {
  ASSERT_TRUE(second->Send(CommandText(CommandType::StopScan)));
  ExpectBothReceive(R"({"details":{"command":2,"ignore":false,"programID":"Empty"},"messageType":4})");

  ASSERT_TRUE(first->Send(R"({"details":null,"messageType":2})"));
  ExpectBothReceive(R"({"details":2,"messageType":4})");

  ASSERT_TRUE(first->Send(CommandText(CommandType::GetCurrentState)));
  ExpectBothReceive(R"({"details":13,"messageType":12})");
}

TEST_F(RunningServiceTest, BadMessagesAreAnsweredWithTheErrorAndTheConnectionServesOn) {
  const std::string badMessages[] = {
      "this is not JSON",
      R"({"details":{"command":2,"ignore":false,"programID":""}})",
      R"({"details":{"command":2,"ignore":false,"programID":""},"messageType":1} trailing)",
      R"({"details":{"command":2,"programID":""},"messageType":1})",
      R"({"details":{"command":3,"ignore":false,"programID":"\udc00"},"messageType":1})",
  };
  for (const std::string& bad : badMessages) {
    SCOPED_TRACE(bad);
    ASSERT_TRUE(first->Send(bad));
    ExpectBothReceive(kErrorReply);
    ExpectNothingBeforeTheNextReply();
  }
}

TEST_F(RunningServiceTest, MessageKindsTheServiceDoesNotReadGetNoAnswer) {
  // Kinds only the service writes, and numbers that name no kind.
  for (int kind : {0, static_cast<int>(MessageType::Acknowledgement), static_cast<int>(MessageType::Progress),
                   static_cast<int>(MessageType::Error), 99, -1}) {
    SCOPED_TRACE(kind);
    ASSERT_TRUE(first->Send(Json{{"messageType", kind}, {"details", "Empty"}}.dump()));
    ExpectNothingBeforeTheNextReply();
  }
}

TEST_F(RunningServiceTest, AScanReportsProgressThenItsAcknowledgement) {
  ASSERT_TRUE(first->Send(CommandText(CommandType::StartScan)));
  auto messages = second->NextUntil([](const std::string& m) { return m == Acknowledgement(CommandType::StartScan); }, 60s);
  ASSERT_TRUE(messages) << "no acknowledgement of the scan";
  ASSERT_GE(messages->size(), 3u);
  unsigned previousPercent = 0;
  for (std::size_t i = 0; i + 1 < messages->size(); ++i) {
    const Json message = Json::parse((*messages)[i]);
    ASSERT_EQ(message.at("messageType"), static_cast<int>(MessageType::Progress)) << (*messages)[i];
    const Json& details = message.at("details");
    EXPECT_EQ(details.size(), 3u);
    EXPECT_TRUE(details.at("description").is_string());
    const unsigned percent = details.at("progress").get<unsigned>();
    EXPECT_GE(percent, previousPercent);
    previousPercent = percent;
    const bool last = i + 2 == messages->size();
    EXPECT_EQ(details.at("state"), last ? 2 : 1) << (*messages)[i];
  }
  EXPECT_EQ(previousPercent, 100u);
  // The scanning client saw the same stream.
  auto own = first->NextUntil([](const std::string& m) { return m == Acknowledgement(CommandType::StartScan); }, 10s);
  EXPECT_EQ(own, messages);
}

TEST_F(RunningServiceTest, SleepAndWakeReportTheProgramStatusThenTheAcknowledgement) {
  ASSERT_TRUE(first->Send(CommandText(CommandType::GetProgramList)));
  auto list = first->Next();
  ASSERT_TRUE(list);
  ASSERT_TRUE(second->Next());
  const Json programs = Json::parse(*list).at("details").at("ProgramList");
  ASSERT_FALSE(programs.empty());
  std::string id;
  for (const Json& program : programs) {
    if (program.at("state") == 0) {
      id = program.at("id").get<std::string>();
      break;
    }
  }
  ASSERT_FALSE(id.empty()) << "no awake program in " << programs.dump();

  for (CommandType command : {CommandType::SleepProgram, CommandType::WakeProgram}) {
    SCOPED_TRACE(Velmora::Describe(command).text);
    ASSERT_TRUE(first->Send(CommandText(command, id)));
    auto messages = second->NextUntil([&](const std::string& m) { return m == Acknowledgement(command); });
    ASSERT_TRUE(messages);
    ASSERT_EQ(messages->size(), 2u) << messages->front();
    const Json status = Json::parse(messages->front());
    EXPECT_EQ(status.at("messageType"), static_cast<int>(MessageType::ProgramStatus));
    EXPECT_EQ(status.at("details").at("programStatus").at("programID"), id);
    EXPECT_TRUE(status.at("details").at("fullProgramInfo").contains("programList"));
    // Further events of the same change may follow; let them pass before the next command.
    while (first->Next(1500ms)) {
    }
    while (second->Next(100ms)) {
    }
  }
}

// ---- hostile and stuck clients ------------------------------------------------------------

constexpr std::size_t kMiB = 1024 * 1024;
// The service's bounds: the longest message a client may send, and what may wait unwritten
// for one client.
constexpr std::size_t kIncomingLimit = 1 * kMiB;
constexpr std::size_t kBacklogLimit = 64 * kMiB;

bool IsReplyOfKind(const std::string& message, MessageType kind) {
  const std::string tail = ",\"messageType\":" + std::to_string(static_cast<int>(kind)) + "}";
  return message.size() >= tail.size() && message.compare(message.size() - tail.size(), tail.size(), tail) == 0;
}

// Writes `total` bytes with no zero byte, in pieces. 0 when all went through, else the
// error that stopped it (WAIT_TIMEOUT when a write hung).
DWORD WriteUnterminated(Sorvane::Testing::OverlappedPipeClient& client, std::size_t total) {
  const std::string piece(64 * 1024, '[');
  for (std::size_t written = 0; written < total; written += piece.size()) {
    if (!client.Write(piece.data(), piece.size(), 10s)) return client.LastWriteError();
  }
  return 0;
}

TEST_F(RunningServiceTest, AMessageOverTheSizeLimitDisconnectsItsSenderOnlyAndItsMemoryReturns) {
  // Warm up: the first answers allocate what the service keeps for good.
  std::optional<std::string> state;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(second->Send(CommandText(CommandType::GetCurrentState)));
    state = second->Next();
    ASSERT_TRUE(state && IsReplyOfKind(*state, MessageType::CurrentState));
    ASSERT_EQ(first->Next(), state);
  }
  const auto before = QueryProcessMemory(serviceProcessId);
  ASSERT_TRUE(before);

  const auto hostile = Sorvane::Testing::OverlappedPipeClient::Connect(kPipeName);
  ASSERT_TRUE(hostile);
  std::atomic<bool> floodOver{false};
  DWORD floodError = 0;
  std::thread flood([&] {
    floodError = WriteUnterminated(*hostile, 4 * kIncomingLimit);
    floodOver = true;
  });
  // The second client is answered all along; first stands by and sees the same answers.
  int answered = 0;
  bool allAnswered = true;
  for (; !floodOver || answered < 5; ++answered) {
    const bool sent = second->Send(CommandText(CommandType::GetCurrentState));
    const auto toSecond = second->Next();
    const auto toFirst = first->Next();
    if (!sent || toSecond != state || toFirst != state) {
      allAnswered = false;
      break;
    }
  }
  flood.join();
  EXPECT_TRUE(allAnswered) << "round " << answered << " went unanswered";
  EXPECT_TRUE(floodError == ERROR_NO_DATA || floodError == ERROR_BROKEN_PIPE || floodError == ERROR_PIPE_NOT_CONNECTED)
      << "the sender was not disconnected: error " << floodError;

  const auto after = QueryProcessMemory(serviceProcessId);
  ASSERT_TRUE(after);
  EXPECT_LT(after->current, before->current + kIncomingLimit)
      << "before " << before->current << " after " << after->current;
  EXPECT_LT(after->peak, before->peak + 3 * kIncomingLimit) << "before " << before->peak << " after " << after->peak;
  ExpectNothingBeforeTheNextReply();
}

// A catalogue whose full program information is about as large as the largest reply
// measured (10,000 ordinary programs), from 1,000 programs with long names so that the
// service builds it faster.
class LargeCatalogueServiceTest : public RunningServiceTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(InstallCatalogue(GeneratedCatalogue(1000, 800)));
    RunningServiceTest::SetUp();
  }
  void TearDown() override {
    RunningServiceTest::TearDown();
    RemoveCatalogue();
  }
};

TEST_F(LargeCatalogueServiceTest, AClientThatNeverReadsIsDisconnectedAtTheLimitWhileAPullerGetsEveryReply) {
  second.reset();
  // The first reply builds everything once; its peak is the baseline.
  ASSERT_TRUE(first->Send(CommandText(CommandType::GetFullProgramDetails)));
  const auto firstReply = first->Next(60s);
  ASSERT_TRUE(firstReply && IsReplyOfKind(*firstReply, MessageType::FullProgramDetails));
  const std::size_t replySize = firstReply->size();
  const auto before = QueryProcessMemory(serviceProcessId);
  ASSERT_TRUE(before);

  const auto stuck = Sorvane::Testing::OverlappedPipeClient::Connect(kPipeName, GENERIC_READ);
  ASSERT_TRUE(stuck);
  // It is among those every reply goes to once it has had one; from then on it never reads.
  // The server takes a new connection on its own thread, so a reply sent right after the
  // connect may still go out before it: ask again until one arrives.
  bool registered = false;
  const auto giveUpAt = std::chrono::steady_clock::now() + 30s;
  while (!registered && std::chrono::steady_clock::now() < giveUpAt) {
    ASSERT_TRUE(first->Send(CommandText(CommandType::GetCurrentState)));
    const auto reply = first->Next();
    ASSERT_TRUE(reply && IsReplyOfKind(*reply, MessageType::CurrentState));
    const auto seen = stuck->Next(500ms);
    registered = seen && *seen == *reply;
  }
  ASSERT_TRUE(registered) << "the stuck client was never registered";

  std::size_t pulled = 0;
  int replies = 0;
  while (pulled < 300 * kMiB) {
    ASSERT_TRUE(first->Send(CommandText(CommandType::GetFullProgramDetails)));
    const auto reply = first->Next(60s);
    ASSERT_TRUE(reply) << "reply " << replies << " lost";
    ASSERT_TRUE(IsReplyOfKind(*reply, MessageType::FullProgramDetails) && reply->size() == replySize) << "reply " << replies;
    pulled += reply->size();
    ++replies;
  }
  const auto after = QueryProcessMemory(serviceProcessId);
  ASSERT_TRUE(after);
  EXPECT_LT(after->peak, before->peak + 2 * kBacklogLimit)
      << "peak before " << before->peak << " after " << after->peak << ", reply " << replySize << " bytes";

  // The stuck client gets what its pipe held and then a broken pipe: it was disconnected.
  const std::size_t drained = stuck->Drain(5s);
  const DWORD error = stuck->LastReadError();
  EXPECT_TRUE(error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED) << "error " << error;
  EXPECT_LT(drained, pulled) << "the stuck client was never cut off";
  std::printf("full program information: %zu bytes; %d replies pulled; peak %zu -> %zu bytes\n",
              replySize, replies, before->peak, after->peak);
}

TEST_F(InstalledServiceTest, StopsWhenThePipeNameIsAlreadyServed) {
  const UniqueFileHandle squatter(CreateNamedPipeW(kPipeName, PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                                   PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr));
  ASSERT_TRUE(squatter);
  StartInstalledService();
  auto status = WaitForState(SERVICE_STOPPED, kProcessDeadline);
  ASSERT_TRUE(status && status->dwCurrentState == SERVICE_STOPPED);
  // Not a clean stop: the service manager, sc query and the failure actions all see why.
  EXPECT_EQ(status->dwWin32ExitCode, static_cast<DWORD>(ERROR_SERVICE_SPECIFIC_ERROR));
  EXPECT_EQ(status->dwServiceSpecificExitCode, 1u) << "the code for a pipe name another process serves";
  EXPECT_TRUE(WaitUntilNoProcess(kServiceImage, kProcessDeadline)) << "the service process did not exit";
}

// An engine that takes longer to load than the service manager waits for a process to reach
// its dispatcher (Wine waits 10 s, Windows 30 s), and longer than an installer waits for a
// start (30 s): the service reaches the dispatcher first and reports RUNNING at once, without
// accepting a control, and claims no progress while the engine loads. A stop meanwhile is
// refused. Once the engine is up and the pipe answers, it takes the stop.
TEST_F(InstalledServiceTest, StartsWhenTheEngineTakesLongerToLoadThanTheServiceManagerWaits) {
  constexpr auto kEngineDelay = 45s;
  const EngineDelay slowStart("createDelayMs", kEngineDelay);
  ASSERT_TRUE(slowStart.installed);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(StartInstalledService()) << "StartService failed with " << GetLastError();

  // The service manager's view while the engine loads, polled as an installer would.
  std::vector<SERVICE_STATUS_PROCESS> seen;
  bool stopRefused = false;
  DWORD stopError = 0;
  std::unique_ptr<PipeClient> client;
  ASSERT_TRUE(Sorvane::Testing::WaitUntil(
      [&] {
        const auto status = QueryStatus();
        if (!status) return false;
        if (status->dwControlsAccepted != 0) return true;
        if (seen.empty() || std::memcmp(&seen.back(), &*status, sizeof(*status)) != 0) seen.push_back(*status);
        if (!stopRefused && status->dwCurrentState == SERVICE_RUNNING) {
          SERVICE_STATUS ignored{};
          stopRefused = !SendControl(SERVICE_CONTROL_STOP, &ignored);
          stopError = GetLastError();
        }
        return false;
      },
      kProcessDeadline));
  const auto ready = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(seen.empty());
  for (const SERVICE_STATUS_PROCESS& status : seen) {
    SCOPED_TRACE(testing::Message() << "state " << status.dwCurrentState << ", checkpoint " << status.dwCheckPoint);
    EXPECT_EQ(status.dwControlsAccepted, 0u);
    if (status.dwCurrentState == SERVICE_START_PENDING) {
      EXPECT_EQ(status.dwCheckPoint, 1u) << "progress claimed while nothing moved";
    } else {
      EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
      EXPECT_EQ(status.dwCheckPoint, 0u);
      EXPECT_EQ(status.dwWaitHint, 0u);
    }
  }
  EXPECT_EQ(seen.back().dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING)) << "RUNNING came only with the engine";
  EXPECT_TRUE(stopRefused) << "a stop was taken before the start had finished";
  std::printf("%zu distinct states seen while the engine loaded; the stop meanwhile: error %lu; ready after %lld ms\n",
              seen.size(), static_cast<unsigned long>(stopError),
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(ready).count()));
  EXPECT_GE(ready, kEngineDelay) << "the engine was not slow";

  client = PipeClient::Connect(10s);
  ASSERT_TRUE(client);
  ASSERT_TRUE(client->Send(CommandText(CommandType::StopScan)));
  EXPECT_EQ(client->Next(), std::optional<std::string>(Acknowledgement(CommandType::StopScan)));
  client.reset();
  SERVICE_STATUS stopping{};
  ASSERT_TRUE(SendControl(SERVICE_CONTROL_STOP, &stopping));
  EXPECT_TRUE(WaitForState(SERVICE_STOPPED, kProcessDeadline));
}

// Another process serving the service's pipe name, as anyone may while the service is stopped.
using PipeImpostor = Sorvane::Testing::FakePipeServer;

constexpr const char* kStateReply = R"({"details":13,"messageType":12})";
// What "state" sends: its request and the zero byte after it.
constexpr std::size_t kStateRequestBytes = 73;

TEST_F(InstalledServiceTest, ClientsSendNothingToAnotherProcessServingTheServicePipe) {
  const std::string impostorProcess = "served by process " + std::to_string(GetCurrentProcessId());
  // Every spelling that the system resolves to the service's pipe is checked, and so is a
  // client that only listens: the client asks the opened pipe for its name rather than
  // reading the text it was given.
  const std::wstring refused[] = {
      L"state",
      L"--pipe kestrand\\sorvane\\service status",
      L"--pipe \\\\.\\PIPE\\Kestrand\\Sorvane\\Service list",
      L"--pipe \\\\.\\pipe/kestrand/sorvane/service list",
      L"--pipe \\\\.\\pipe\\..\\pipe\\kestrand\\sorvane\\service state",
      L"--pipe \\\\.\\UNC\\..\\pipe\\kestrand\\sorvane\\service state",
      L"--pipe \\\\?\\GLOBALROOT\\Device\\NamedPipe\\kestrand\\sorvane\\service state",
      L"--pipe \\\\.\\pipe\\kestrand\\sorvane\\.\\x\\..\\service. state",
      L"--json sleep P1",
      L"watch --count 1",
      L"--pipe \\\\.\\pipe\\..\\pipe\\kestrand\\sorvane\\service watch --count 1",
  };
  for (const std::wstring& arguments : refused) {
    SCOPED_TRACE(std::string(arguments.begin(), arguments.end()));
    PipeImpostor impostor(kPipeName, {kStateReply});
    ASSERT_TRUE(impostor.Serving());
    const CliRun run = RunCli(arguments);
    EXPECT_EQ(run.code, std::optional<DWORD>(5)) << run.output;
    EXPECT_THAT(run.output, HasSubstr(impostorProcess));
    EXPECT_THAT(run.output, HasSubstr("SorvaneVelmoraService is not running"));
    EXPECT_EQ(impostor.Received().size(), 0u);
  }
  {
    // The clients of the tests refuse it too.
    PipeImpostor impostor(kPipeName);
    ASSERT_TRUE(impostor.Serving());
    EXPECT_FALSE(PipeClient::Connect(2s));
    EXPECT_EQ(impostor.Received().size(), 0u);
  }
  {
    // The explicit opt-out talks to whoever serves the pipe.
    PipeImpostor impostor(kPipeName, {kStateReply});
    const CliRun run = RunCli(L"--no-verify state");
    EXPECT_EQ(run.code, std::optional<DWORD>(0)) << run.output;
    EXPECT_EQ(impostor.Received().size(), kStateRequestBytes);
  }
}

// However it is spelt, a pipe that the system names other than the service's is talked to
// without the check.
TEST_F(InstalledServiceTest, AnotherPipeGivenExplicitlyIsTrustedAsGiven) {
  const std::wstring name = L"sorvane-e2e-explicit-" + std::to_wstring(GetCurrentProcessId());
  const std::wstring spellings[] = {
      L"\\\\.\\pipe\\" + name,
      L"\\\\.\\PIPE\\..\\pipe\\" + name,
      L"\\\\?\\GLOBALROOT\\Device\\NamedPipe\\" + name,
  };
  for (const std::wstring& spelling : spellings) {
    SCOPED_TRACE(std::string(spelling.begin(), spelling.end()));
    PipeImpostor server(L"\\\\.\\pipe\\" + name, {kStateReply});
    ASSERT_TRUE(server.Serving());
    const CliRun run = RunCli(L"--pipe " + spelling + L" state");
    EXPECT_EQ(run.code, std::optional<DWORD>(0)) << run.output;
    EXPECT_EQ(server.Received().size(), kStateRequestBytes);
  }
}

TEST(NotInstalledServiceTest, AProcessServingTheServicePipeIsRefused) {
  Uninstall();
  PipeImpostor impostor(kPipeName, {kStateReply});
  ASSERT_TRUE(impostor.Serving());
  const CliRun run = RunCli(L"state");
  EXPECT_EQ(run.code, std::optional<DWORD>(5)) << run.output;
  EXPECT_THAT(run.output, HasSubstr("SorvaneVelmoraService is not installed"));
  EXPECT_EQ(impostor.Received().size(), 0u);
}

// The service takes any ID: a sleep for one it does not know would stay pending until another
// program's event. sorvane-cli looks the ID up first and sends nothing more for an unknown one.
TEST_F(RunningServiceTest, AnUnknownProgramIdIsRefusedAndLeavesNothingPending) {
  first.reset();
  second.reset();
  for (const wchar_t* arguments : {L"sleep no-such-program", L"ignore no-such-program", L"details no-such-program",
                                   L"entries no-such-program"}) {
    SCOPED_TRACE(std::wstring_view(arguments).size());
    const CliRun run = RunCli(arguments);
    EXPECT_EQ(run.code, std::optional<DWORD>(9)) << run.output;
    EXPECT_THAT(run.output, HasSubstr("no program with ID \"no-such-program\"; nothing was sent"));
  }
  const CliRun state = RunCli(L"--json state");
  EXPECT_EQ(state.code, std::optional<DWORD>(0)) << state.output;
  EXPECT_THAT(state.output, HasSubstr(R"({"details":0,"messageType":12})"));
}

TEST_F(RunningServiceTest, EverySubcommandPassesTheCheckAndWorks) {
  ASSERT_TRUE(first->Send(CommandText(CommandType::GetProgramList)));
  const auto list = first->Next();
  ASSERT_TRUE(list);
  const Json programs = Json::parse(*list).at("details").at("ProgramList");
  ASSERT_FALSE(programs.empty());
  const std::wstring id = [&] {
    const std::string text = programs.front().at("id").get<std::string>();
    return std::wstring(text.begin(), text.end());
  }();
  // Clients that never read would only fill the service's queues for them.
  first.reset();
  second.reset();
  const std::wstring works[] = {
      L"status", L"list", L"full", L"details " + id, L"entries " + id, L"sleep " + id, L"wake " + id,
      L"ignore " + id, L"ignore " + id + L" --off", L"state", L"stop-scan", L"scan", L"revert-all",
      L"settings --debug-logging off", L"session-change", L"send \"{\\\"details\\\":null,\\\"messageType\\\":2}\"",
      L"--pipe kestrand\\sorvane\\service status",
  };
  for (const std::wstring& arguments : works) {
    SCOPED_TRACE(std::string(arguments.begin(), arguments.end()));
    const CliRun run = RunCli(arguments);
    EXPECT_EQ(run.code, std::optional<DWORD>(0)) << run.output;
  }

  // watch only listens, on a pipe it opened for reading alone: someone else's traffic gives
  // it its message.
  auto talker = PipeClient::Connect(10s);
  ASSERT_TRUE(talker);
  std::atomic<bool> watching{true};
  CliRun watch;
  std::thread watcher([&] {
    watch = RunCli(L"watch --count 1");
    watching = false;
  });
  // Talk until the watcher has had its message, however long it takes to start and connect
  // on a loaded machine: its own time limit ends the talk if it never gets one.
  while (watching && talker->Send(CommandText(CommandType::StopScan))) {
    Sorvane::Testing::WaitUntil([&] { return !watching; }, 200ms);
  }
  watcher.join();
  EXPECT_EQ(watch.code, std::optional<DWORD>(0)) << watch.output;
}

// Started from a console rather than by the service manager, by its full path or by its bare
// name from its own folder: either way it finds its folder, loads the engine beside it, and
// exits with 0 when it finds no service manager to serve.
TEST(ConsoleStartTest, LoadsTheEngineAndExitsWithZeroWhenNotStartedByTheServiceManager) {
  wchar_t temporary[MAX_PATH] = {};
  ASSERT_GT(GetTempPathW(MAX_PATH, temporary), 0u);
  wchar_t startFolder[MAX_PATH] = {};
  ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, startFolder), 0u);
  const struct {
    const wchar_t* name;
    std::wstring commandLine;
    std::wstring workingFolder;
  } starts[] = {
      {L"full path", L"\"" + BinFolder() + L"\\SorvaneVelmoraService.exe\"", startFolder},
      {L"bare name", L"SorvaneVelmoraService.exe", BinFolder()},
  };
  for (const auto& start : starts) {
    SCOPED_TRACE(std::filesystem::path(start.name).string());
    // The simulated engine creates its data folder when its environment is created: a fresh
    // one shows that the service loaded the engine before it found no service manager.
    const std::filesystem::path dataFolder =
        std::filesystem::path(temporary) / (L"sorvane-console-start-" + std::to_wstring(GetCurrentProcessId()));
    std::filesystem::remove_all(dataFolder);
    ASSERT_TRUE(SetEnvironmentVariableW(L"SORVANE_ENGINE_DATA_FOLDER", dataFolder.c_str()));
    ASSERT_TRUE(SetCurrentDirectoryW(start.workingFolder.c_str()));

    const auto exitCode = Sorvane::Testing::RunToEnd(start.commandLine, kProcessDeadline);

    SetCurrentDirectoryW(startFolder);
    SetEnvironmentVariableW(L"SORVANE_ENGINE_DATA_FOLDER", nullptr);
    EXPECT_EQ(exitCode, std::optional<DWORD>(0)) << "ended otherwise or hung";
    EXPECT_TRUE(std::filesystem::is_directory(dataFolder)) << "the engine was not loaded";
    std::filesystem::remove_all(dataFolder);
  }
}

// The service program's switches run their step and exit without becoming the service: the
// configure step fails plainly when there is no service to configure, and a switch that does not
// exist is a usage error rather than a console start that exits with 0.
TEST(ServiceProgramSwitches, RunTheirStepOrRefuseAndNeverStartTheService) {
  Uninstall();
  const std::wstring program = L"\"" + BinFolder() + L"\\SorvaneVelmoraService.exe\"";
  const struct {
    const wchar_t* arguments;
    DWORD exitCode;
    const char* says;
  } cases[] = {
      {L" --configure-service", 1, "configure-service: OpenService(SorvaneVelmoraService) failed with 1060"},
      {L" --configure-servce", 2, "usage: SorvaneVelmoraService.exe [switch]"},
      {L" --configure-service extra", 2, "--configure-service  sets the installed service's recovery"},
      // What the package runs after it asked for the stop: with no service there is nothing to wait for.
      {L" --wait-for-stop", 0, "wait-for-stop: SorvaneVelmoraService is not installed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::filesystem::path(c.arguments).string());
    const auto run = Sorvane::Testing::RunCapturingOutput(program + c.arguments, kProcessDeadline);
    EXPECT_EQ(run.code, std::optional<DWORD>(c.exitCode)) << run.output;
    EXPECT_THAT(run.output, HasSubstr(c.says));
  }
}

}  // namespace
