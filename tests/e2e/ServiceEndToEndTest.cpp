// The service installed in the service manager by its own install script, started and
// stopped through the service manager, and spoken to by real pipe clients.

#include "ServiceHarness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using namespace E2e;
using namespace std::chrono_literals;
using Json = nlohmann::json;

constexpr wchar_t kServiceImage[] = L"SorvaneVelmoraService.exe";
constexpr const char* kErrorReply = R"({"details":"Empty","messageType":13})";

std::string Command(int command, const std::string& programID = "", bool ignore = false) {
  return Json{{"messageType", 1}, {"details", {{"command", command}, {"programID", programID}, {"ignore", ignore}}}}
      .dump();
}

std::string Acknowledgement(int command) {
  return R"({"details":{"command":)" + std::to_string(command) + R"(,"ignore":false,"programID":"Empty"},"messageType":4})";
}

void Uninstall() {
  RunScript(L"uninstall-service.cmd");
}

// Installs with the install script; stops and removes everything again on every path.
class InstalledServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Uninstall();  // whatever an aborted earlier run left behind
    ASSERT_EQ(RunScript(L"install-service.cmd"), std::optional<DWORD>(0));
  }
  void TearDown() override {
    Uninstall();
    EXPECT_FALSE(OpenInstalledService()) << "the service is still installed";
  }
};

class RunningServiceTest : public InstalledServiceTest {
 protected:
  void SetUp() override {
    InstalledServiceTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(StartInstalledService()) << GetLastError();
    auto status = WaitForState(SERVICE_RUNNING, 30s);
    ASSERT_TRUE(status && status->dwCurrentState == SERVICE_RUNNING);
    serviceProcessId = status->dwProcessId;
    first = PipeClient::Connect(10s);
    second = PipeClient::Connect(10s);
    ASSERT_TRUE(first && second);
  }

  // Both clients see exactly `expected` next: a command from one is answered to all.
  void ExpectBothReceive(const std::string& expected) {
    EXPECT_EQ(first->Next(), std::optional<std::string>(expected));
    EXPECT_EQ(second->Next(), std::optional<std::string>(expected));
  }

  // Nothing else was sent in between: the acknowledgement of a fresh "Stop Scan" comes next.
  void ExpectNothingBeforeTheNextReply() {
    ASSERT_TRUE(first->Send(Command(2)));
    ExpectBothReceive(Acknowledgement(2));
  }

  DWORD serviceProcessId = 0;
  std::unique_ptr<PipeClient> first;
  std::unique_ptr<PipeClient> second;
};

TEST(InstallScriptsTest, InstallRegistersEverythingAndUninstallRemovesIt) {
  Uninstall();
  ASSERT_EQ(RunScript(L"install-service.cmd"), std::optional<DWORD>(0));
  const std::filesystem::path logFolder = std::filesystem::path(BinFolder()) / "LOG";
  const wchar_t* eventSource = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\SorvaneVelmoraService";
  {
    UniqueServiceHandle service = OpenInstalledService();
    ASSERT_TRUE(service);
    DWORD needed = 0;
    QueryServiceConfigW(service.get(), nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    ASSERT_TRUE(QueryServiceConfigW(service.get(), config, needed, &needed));
    EXPECT_EQ(config->dwStartType, static_cast<DWORD>(SERVICE_AUTO_START));
    EXPECT_EQ(config->dwServiceType, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
    // Quoted, so that blanks in the folder cannot start another program.
    EXPECT_EQ(std::wstring(config->lpBinaryPathName), L"\"" + BinFolder() + L"\\SorvaneVelmoraService.exe\"");
    EXPECT_TRUE(std::filesystem::is_directory(logFolder));
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, eventSource, 0, KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);
  }
  // A second install does not overwrite the first.
  EXPECT_EQ(RunScript(L"install-service.cmd"), std::optional<DWORD>(1));

  EXPECT_EQ(RunScript(L"uninstall-service.cmd"), std::optional<DWORD>(0));
  EXPECT_FALSE(OpenInstalledService());
  EXPECT_FALSE(std::filesystem::exists(logFolder));
  HKEY key = nullptr;
  EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, eventSource, 0, KEY_READ, &key), ERROR_SUCCESS);
  // Removing what is gone already is no error.
  EXPECT_EQ(RunScript(L"uninstall-service.cmd"), std::optional<DWORD>(0));
}

TEST_F(RunningServiceTest, StartsStopsAndLogsItsShutdownInOrder) {
  auto running = QueryStatus();
  ASSERT_TRUE(running);
  EXPECT_EQ(running->dwServiceType, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
  EXPECT_EQ(running->dwControlsAccepted, static_cast<DWORD>(SERVICE_ACCEPT_STOP));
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
  ASSERT_TRUE(first->Send(Command(12)));
  ASSERT_TRUE(first->Next());  // the settings took effect before this answer
  first.reset();
  second.reset();

  SERVICE_STATUS stopping{};
  ASSERT_TRUE(SendControl(SERVICE_CONTROL_STOP, &stopping));
  auto stopped = WaitForState(SERVICE_STOPPED, 30s);
  ASSERT_TRUE(stopped && stopped->dwCurrentState == SERVICE_STOPPED);
  EXPECT_EQ(stopped->dwControlsAccepted, static_cast<DWORD>(SERVICE_ACCEPT_STOP));
  EXPECT_EQ(stopped->dwCheckPoint, 0u);
  EXPECT_EQ(stopped->dwWin32ExitCode, 0u);

  ASSERT_EQ(WaitForSingleObject(process.get(), 30000), WAIT_OBJECT_0);
  DWORD exitCode = 1;
  ASSERT_TRUE(GetExitCodeProcess(process.get(), &exitCode));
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
  EXPECT_NE(close, lines.rend()) << "no \"[Service] Close Service\" line";
}

TEST_F(RunningServiceTest, AcknowledgementsAreByteExactAndReachEveryClient) {
  ASSERT_TRUE(second->Send(Command(2)));
  ExpectBothReceive(R"({"details":{"command":2,"ignore":false,"programID":"Empty"},"messageType":4})");

  ASSERT_TRUE(first->Send(R"({"details":null,"messageType":2})"));
  ExpectBothReceive(R"({"details":2,"messageType":4})");

  ASSERT_TRUE(first->Send(Command(12)));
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
  for (int kind : {0, 4, 5, 13, 99, -1}) {
    SCOPED_TRACE(kind);
    ASSERT_TRUE(first->Send(Json{{"messageType", kind}, {"details", "Empty"}}.dump()));
    ExpectNothingBeforeTheNextReply();
  }
}

TEST_F(RunningServiceTest, AScanReportsProgressThenItsAcknowledgement) {
  ASSERT_TRUE(first->Send(Command(1)));
  auto messages = second->NextUntil([](const std::string& m) { return m == Acknowledgement(1); }, 60s);
  ASSERT_TRUE(messages) << "no acknowledgement of the scan";
  ASSERT_GE(messages->size(), 3u);
  unsigned previousPercent = 0;
  for (std::size_t i = 0; i + 1 < messages->size(); ++i) {
    const Json message = Json::parse((*messages)[i]);
    ASSERT_EQ(message.at("messageType"), 5) << (*messages)[i];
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
  auto own = first->NextUntil([](const std::string& m) { return m == Acknowledgement(1); }, 10s);
  EXPECT_EQ(own, messages);
}

TEST_F(RunningServiceTest, SleepAndWakeReportTheProgramStatusThenTheAcknowledgement) {
  ASSERT_TRUE(first->Send(Command(5)));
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

  for (int command : {3, 4}) {
    SCOPED_TRACE(command);
    ASSERT_TRUE(first->Send(Command(command, id)));
    auto messages = second->NextUntil([&](const std::string& m) { return m == Acknowledgement(command); });
    ASSERT_TRUE(messages);
    ASSERT_EQ(messages->size(), 2u) << messages->front();
    const Json status = Json::parse(messages->front());
    EXPECT_EQ(status.at("messageType"), 9);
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

bool IsReplyOfKind(const std::string& message, int kind) {
  const std::string tail = ",\"messageType\":" + std::to_string(kind) + "}";
  return message.size() >= tail.size() && message.compare(message.size() - tail.size(), tail.size(), tail) == 0;
}

// Writes `total` bytes with no zero byte, in pieces. 0 when all went through, else the
// error that stopped it (WAIT_TIMEOUT when a write hung).
DWORD WriteUnterminated(HANDLE pipe, std::size_t total) {
  const std::string piece(64 * 1024, '[');
  UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  for (std::size_t written = 0; written < total; written += piece.size()) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = event.get();
    ResetEvent(event.get());
    DWORD done = 0;
    if (!WriteFile(pipe, piece.data(), static_cast<DWORD>(piece.size()), nullptr, &overlapped) &&
        GetLastError() != ERROR_IO_PENDING) {
      return GetLastError();
    }
    if (WaitForSingleObject(event.get(), 10000) != WAIT_OBJECT_0) {
      CancelIoEx(pipe, &overlapped);
      GetOverlappedResult(pipe, &overlapped, &done, TRUE);
      return WAIT_TIMEOUT;
    }
    if (!GetOverlappedResult(pipe, &overlapped, &done, FALSE)) return GetLastError();
  }
  return 0;
}

TEST_F(RunningServiceTest, AMessageOverTheSizeLimitDisconnectsItsSenderOnlyAndItsMemoryReturns) {
  // Warm up: the first answers allocate what the service keeps for good.
  std::optional<std::string> state;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(second->Send(Command(12)));
    state = second->Next();
    ASSERT_TRUE(state && IsReplyOfKind(*state, 12));
    ASSERT_EQ(first->Next(), state);
  }
  const auto before = QueryProcessMemory(serviceProcessId);
  ASSERT_TRUE(before);

  UniqueHandle hostile(CreateFileW(kPipeName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_OVERLAPPED, nullptr));
  ASSERT_NE(hostile.get(), INVALID_HANDLE_VALUE);
  std::atomic<bool> floodOver{false};
  DWORD floodError = 0;
  std::thread flood([&] {
    floodError = WriteUnterminated(hostile.get(), 4 * kIncomingLimit);
    floodOver = true;
  });
  // The second client is answered all along; first stands by and sees the same answers.
  int answered = 0;
  bool allAnswered = true;
  for (; !floodOver || answered < 5; ++answered) {
    const bool sent = second->Send(Command(12));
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
  ASSERT_TRUE(first->Send(Command(11)));
  const auto firstReply = first->Next(60s);
  ASSERT_TRUE(firstReply && IsReplyOfKind(*firstReply, 11));
  const std::size_t replySize = firstReply->size();
  const auto before = QueryProcessMemory(serviceProcessId);
  ASSERT_TRUE(before);

  UniqueHandle stuck(CreateFileW(kPipeName, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
  ASSERT_NE(stuck.get(), INVALID_HANDLE_VALUE);
  Sleep(200);  // registered before the first broadcast

  std::size_t pulled = 0;
  int replies = 0;
  while (pulled < 300 * kMiB) {
    ASSERT_TRUE(first->Send(Command(11)));
    const auto reply = first->Next(60s);
    ASSERT_TRUE(reply) << "reply " << replies << " lost";
    ASSERT_TRUE(IsReplyOfKind(*reply, 11) && reply->size() == replySize) << "reply " << replies;
    pulled += reply->size();
    ++replies;
  }
  const auto after = QueryProcessMemory(serviceProcessId);
  ASSERT_TRUE(after);
  EXPECT_LT(after->peak, before->peak + 2 * kBacklogLimit)
      << "peak before " << before->peak << " after " << after->peak << ", reply " << replySize << " bytes";

  // The stuck client gets what its pipe held and then a broken pipe: it was disconnected.
  std::vector<char> buffer(64 * 1024);
  UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  std::size_t drained = 0;
  DWORD error = 0;
  for (;;) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = event.get();
    ResetEvent(event.get());
    DWORD read = 0;
    if (!ReadFile(stuck.get(), buffer.data(), static_cast<DWORD>(buffer.size()), nullptr, &overlapped) &&
        GetLastError() != ERROR_IO_PENDING) {
      error = GetLastError();
      break;
    }
    if (WaitForSingleObject(event.get(), 5000) != WAIT_OBJECT_0) {
      CancelIoEx(stuck.get(), &overlapped);
      GetOverlappedResult(stuck.get(), &overlapped, &read, TRUE);
      error = WAIT_TIMEOUT;
      break;
    }
    if (!GetOverlappedResult(stuck.get(), &overlapped, &read, FALSE)) {
      error = GetLastError();
      break;
    }
    drained += read;
  }
  EXPECT_TRUE(error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED) << "error " << error;
  EXPECT_LT(drained, pulled) << "the stuck client was never cut off";
  std::printf("full program information: %zu bytes; %d replies pulled; peak %zu -> %zu bytes\n",
              replySize, replies, before->peak, after->peak);
}

TEST_F(InstalledServiceTest, StopsWhenThePipeNameIsAlreadyServed) {
  UniqueHandle squatter(CreateNamedPipeW(kPipeName, PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                         PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr));
  ASSERT_NE(squatter.get(), INVALID_HANDLE_VALUE);
  StartInstalledService();
  auto status = WaitForState(SERVICE_STOPPED, 30s);
  ASSERT_TRUE(status && status->dwCurrentState == SERVICE_STOPPED);
  EXPECT_EQ(status->dwWin32ExitCode, 0u);
  EXPECT_TRUE(WaitUntilNoProcess(kServiceImage, 30s)) << "the service process did not exit";
}

TEST(ConsoleStartTest, LoadsTheEngineAndExitsWithZeroWhenNotStartedByTheServiceManager) {
  // The simulated engine creates its data folder when its environment is created: a fresh
  // one shows that the service loaded the engine before it found no service manager.
  wchar_t temporary[MAX_PATH] = {};
  ASSERT_GT(GetTempPathW(MAX_PATH, temporary), 0u);
  const std::filesystem::path dataFolder =
      std::filesystem::path(temporary) / (L"sorvane-console-start-" + std::to_wstring(GetCurrentProcessId()));
  std::filesystem::remove_all(dataFolder);
  ASSERT_TRUE(SetEnvironmentVariableW(L"SORVANE_ENGINE_DATA_FOLDER", dataFolder.c_str()));

  const auto exitCode = RunProcess(L"\"" + BinFolder() + L"\\SorvaneVelmoraService.exe\"", 60s);

  SetEnvironmentVariableW(L"SORVANE_ENGINE_DATA_FOLDER", nullptr);
  EXPECT_EQ(exitCode, std::optional<DWORD>(0)) << "ended otherwise or hung";
  EXPECT_TRUE(std::filesystem::is_directory(dataFolder)) << "the engine was not loaded";
  std::filesystem::remove_all(dataFolder);
}

}  // namespace
