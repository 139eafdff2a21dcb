// The stop of the installed service as the service manager, an installer and a restart see
// it: SERVICE_STOPPED comes only once the engine is shut down and unloaded and the log is
// closed, however long the engine takes, and a start right after it works.

#include "ServiceFixtures.h"
#include "ServiceHarness.h"
#include "Waiting.h"

#include <psapi.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

using namespace E2e;
using namespace std::chrono_literals;

// The newest log file of the LOG folder: this start's.
std::filesystem::path NewestLogFile() {
  std::filesystem::path newest;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(BinFolder()) / "LOG")) {
    if (newest.empty() || entry.path().filename() > newest.filename()) newest = entry.path();
  }
  return newest;
}

std::vector<std::string> Lines(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

bool EndsWith(const std::string& line, const std::string& tail) {
  return line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
}

// Whether `process` has a module of that file name loaded.
bool HasModule(HANDLE process, const wchar_t* name) {
  HMODULE modules[512];
  DWORD needed = 0;
  if (!EnumProcessModules(process, modules, sizeof(modules), &needed)) return false;
  for (DWORD i = 0; i < needed / sizeof(HMODULE) && i < std::size(modules); ++i) {
    wchar_t base[MAX_PATH] = {};
    if (GetModuleBaseNameW(process, modules[i], base, MAX_PATH) > 0 && _wcsicmp(base, name) == 0) return true;
  }
  return false;
}

// No handle to the file is open anywhere: only then can it be opened with no sharing at all.
bool NobodyHoldsOpen(const std::filesystem::path& file) {
  const UniqueFileHandle exclusive(
      CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  return static_cast<bool>(exclusive);
}

class ServiceStopTest : public InstalledServiceTest {
 protected:
  void TearDown() override {
    RemoveCatalogue();
    InstalledServiceTest::TearDown();
  }
};

TEST_F(ServiceStopTest, StoppedIsReportedOnlyOnceTheEngineAndTheLogAreClosedAndARestartFollowsAtOnce) {
  const struct {
    const char* name;
    std::uint32_t shutdownDelayMs;
  } engines[] = {{"engine without delay", 0}, {"engine that takes 3 s to shut down", 3000}};
  for (const auto& engine : engines) {
    SCOPED_TRACE(engine.name);
    ASSERT_TRUE(InstallCatalogue(R"({"faults": {"shutdownDelayMs": )" + std::to_string(engine.shutdownDelayMs) + "}}"));
    ASSERT_TRUE(StartInstalledService()) << GetLastError();
    auto running = WaitForState(SERVICE_RUNNING, 30s);
    ASSERT_TRUE(running && running->dwCurrentState == SERVICE_RUNNING);
    EXPECT_EQ(running->dwControlsAccepted, static_cast<DWORD>(SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PRESHUTDOWN));
    const UniqueHandle process(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE,
                                           running->dwProcessId));
    ASSERT_TRUE(process);

    // Logging on, so that a log file is open, and a scan, so that the engine has worked.
    {
      auto client = PipeClient::Connect(10s);
      ASSERT_TRUE(client);
      ASSERT_TRUE(client->Send(R"({"details":{"debugLogging":true,"internalReporting":false},"messageType":3})"));
      ASSERT_TRUE(client->Send(CommandText(CommandType::StartScan)));
      ASSERT_TRUE(client->NextUntil([](const std::string& m) { return m == Acknowledgement(CommandType::StartScan); }));
    }
    ASSERT_TRUE(HasModule(process.Get(), L"SorvaneVelmora.dll")) << "cannot see the engine in the process";
    const std::filesystem::path log = NewestLogFile();
    ASSERT_FALSE(log.empty());
    ASSERT_FALSE(NobodyHoldsOpen(log)) << "cannot see that the service holds its log open";

    // Poll the status as fast as it comes, as an installer waiting for the stop would.
    const auto asked = std::chrono::steady_clock::now();
    SERVICE_STATUS stopping{};
    ASSERT_TRUE(SendControl(SERVICE_CONTROL_STOP, &stopping));
    EXPECT_EQ(stopping.dwCurrentState, static_cast<DWORD>(SERVICE_STOP_PENDING));
    EXPECT_GT(stopping.dwWaitHint, 0u);
    DWORD lastCheckPoint = 0;
    std::optional<SERVICE_STATUS_PROCESS> seen;
    ASSERT_TRUE(Sorvane::Testing::WaitUntil(
        [&] {
          seen = QueryStatus();
          if (!seen) return false;
          if (seen->dwCurrentState == SERVICE_STOP_PENDING) {
            EXPECT_GT(seen->dwWaitHint, 0u);
            EXPECT_GE(seen->dwCheckPoint, lastCheckPoint);
            lastCheckPoint = seen->dwCheckPoint;
          }
          return seen->dwCurrentState == SERVICE_STOPPED;
        },
        60s));
    // What is true the moment the service manager says SERVICE_STOPPED.
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
    const bool exited = WaitForSingleObject(process.Get(), 0) == WAIT_OBJECT_0;
    const bool engineLoaded = !exited && HasModule(process.Get(), L"SorvaneVelmora.dll");
    const bool logClosed = NobodyHoldsOpen(log);
    std::printf("%s: STOPPED %lld ms after the stop request; process %s, engine library %s, log %s\n", engine.name,
                static_cast<long long>(took.count()), exited ? "exited" : "still running",
                engineLoaded ? "loaded" : "unloaded", logClosed ? "closed" : "open");
    EXPECT_GE(took, std::chrono::milliseconds(engine.shutdownDelayMs)) << "STOPPED before the engine shut down";
    EXPECT_FALSE(engineLoaded);
    EXPECT_TRUE(logClosed);
    EXPECT_EQ(seen->dwWin32ExitCode, 0u);
    EXPECT_EQ(seen->dwCheckPoint, 0u);

    // The log is whole at that moment, and its closing lines keep their order.
    const std::vector<std::string> lines = Lines(log);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(EndsWith(lines.back(), "[Info] [Service] Closing down Deactivator")) << lines.back();
    // Between the two, only the pipe library's lines of the server's own way out.
    std::size_t close = lines.size() - 1;
    while (close > 0 && lines[close - 1].find("[NamedPipes] ") != std::string::npos) --close;
    ASSERT_GT(close, 0u);
    EXPECT_TRUE(EndsWith(lines[close - 1], "[Info] [Service] Close Service")) << lines[close - 1];
    EXPECT_TRUE(EndsWith(lines[lines.size() - 2], ": Stopped named pipe server")) << lines[lines.size() - 2];

    // An installer or a restart goes on at once: the old engine is already gone, so the new
    // one never overlaps it.
    ASSERT_TRUE(StartInstalledService()) << "a start right after STOPPED failed with " << GetLastError();
    auto restarted = WaitForState(SERVICE_RUNNING, 30s);
    ASSERT_TRUE(restarted && restarted->dwCurrentState == SERVICE_RUNNING);
    EXPECT_NE(restarted->dwProcessId, running->dwProcessId);
    {
      auto client = PipeClient::Connect(10s);
      ASSERT_TRUE(client);
      ASSERT_TRUE(client->Send(CommandText(CommandType::GetCurrentState)));
      const std::optional<std::string> state = client->Next();
      ASSERT_TRUE(state);
      EXPECT_EQ(Json::parse(*state).at("messageType"), static_cast<int>(MessageType::CurrentState)) << *state;
    }
    EXPECT_EQ(WaitForSingleObject(process.Get(), 30000), WAIT_OBJECT_0) << "the old process never ended";

    ASSERT_TRUE(SendControl(SERVICE_CONTROL_STOP, &stopping));
    auto stopped = WaitForState(SERVICE_STOPPED, 60s);
    ASSERT_TRUE(stopped && stopped->dwCurrentState == SERVICE_STOPPED);
    ASSERT_TRUE(WaitUntilNoProcess(kServiceImage, 30s));
  }
}

}  // namespace
