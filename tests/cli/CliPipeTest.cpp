// sorvane-cli.exe against a small pipe server that answers like the service: the exit
// codes a caller relies on, with real pipes, framing and process boundaries.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using testing::HasSubstr;

std::wstring UniquePipeName() {
  static std::atomic<int> next{0};
  return L"\\\\.\\pipe\\sorvane-cli-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
         std::to_wstring(next++);
}

// Serves one client: reads its request up to the zero byte, writes the scripted messages,
// each with its terminator, then waits for the client to leave.
class FakeService {
 public:
  FakeService(std::wstring name, std::vector<std::string> replies) : name_(std::move(name)) {
    pipe_ = CreateNamedPipeW(name_.c_str(), PIPE_ACCESS_DUPLEX,
                             PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                             65536, 65536, 0, nullptr);
    EXPECT_NE(pipe_, INVALID_HANDLE_VALUE);
    thread_ = std::thread([this, replies = std::move(replies)] { Serve(replies); });
  }
  ~FakeService() {
    if (!connected_) {
      // Nobody came: a client of our own ends the wait for one.
      HANDLE client = CreateFileW(name_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      if (client != INVALID_HANDLE_VALUE) CloseHandle(client);
    }
    if (thread_.joinable()) thread_.join();
    CloseHandle(pipe_);
  }
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  // What the client sent, once the client has gone.
  std::string Received() {
    if (thread_.joinable()) thread_.join();
    return received_;
  }

 private:
  void Serve(const std::vector<std::string>& replies) {
    if (!ConnectNamedPipe(pipe_, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return;
    connected_ = true;
    char buffer[4096];
    DWORD read = 0;
    while (received_.find('\0') == std::string::npos && ReadFile(pipe_, buffer, sizeof(buffer), &read, nullptr)) {
      received_.append(buffer, read);
    }
    for (const std::string& reply : replies) {
      const std::string framed = reply + '\0';
      DWORD written = 0;
      if (!WriteFile(pipe_, framed.data(), static_cast<DWORD>(framed.size()), &written, nullptr)) break;
    }
    while (ReadFile(pipe_, buffer, sizeof(buffer), &read, nullptr)) {
    }
    DisconnectNamedPipe(pipe_);
  }

  std::wstring name_;
  HANDLE pipe_ = INVALID_HANDLE_VALUE;
  std::atomic<bool> connected_{false};
  std::string received_;
  std::thread thread_;
};

struct CliResult {
  DWORD code = 0xFFFFFFFF;
  std::string output;  // standard output and standard error together
  std::chrono::milliseconds took{};
};

CliResult RunCli(const std::wstring& arguments) {
  wchar_t module[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, module, MAX_PATH);
  std::wstring cli(module, length);
  cli = cli.substr(0, cli.find_last_of(L'\\') + 1) + L"sorvane-cli.exe";
  std::wstring commandLine = L"\"" + cli + L"\" " + arguments;

  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  EXPECT_TRUE(CreatePipe(&readEnd, &writeEnd, &inherit, 0));
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = writeEnd;
  startup.hStdError = writeEnd;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION process{};
  CliResult result;
  const auto start = std::chrono::steady_clock::now();
  const BOOL started = CreateProcessW(cli.c_str(), commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                      nullptr, nullptr, &startup, &process);
  CloseHandle(writeEnd);
  if (!started) {
    ADD_FAILURE() << "cannot start sorvane-cli.exe: " << GetLastError();
    CloseHandle(readEnd);
    return result;
  }
  char buffer[4096];
  DWORD read = 0;
  while (ReadFile(readEnd, buffer, sizeof(buffer), &read, nullptr) && read > 0) result.output.append(buffer, read);
  if (WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0) {
    GetExitCodeProcess(process.hProcess, &result.code);
  } else {
    TerminateProcess(process.hProcess, 99);
    ADD_FAILURE() << "sorvane-cli.exe did not end";
  }
  result.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  CloseHandle(readEnd);
  return result;
}

const char* const kForeignList = R"({"details":{"ProgramList":[]},"messageType":6})";
const char* const kStatus =
    R"({"details":{"deactivatedItems":2,"deactivatedPotential":9,"foundItems":20,"foundPotential":30,"ignoredItems":1,"impact":7,"percent":100,"state":2},"messageType":8})";

TEST(CliOverPipe, AnswerAmidForeignTrafficExitsZero) {
  const std::wstring pipe = UniquePipeName();
  FakeService service(pipe, {kForeignList, R"({"details":{"description":"x","progress":5,"state":1},"messageType":5})",
                             kStatus});
  const CliResult r = RunCli(L"--pipe " + pipe + L" status");
  EXPECT_EQ(r.code, 0u) << r.output;
  EXPECT_THAT(r.output, HasSubstr("Found items            20"));
  EXPECT_EQ(service.Received(),
            std::string(R"({"details":{"command":7,"ignore":false,"programID":""},"messageType":1})") + '\0');
}

TEST(CliOverPipe, ScanEndsAtItsAcknowledgementAfterTheProgress) {
  const std::wstring pipe = UniquePipeName();
  FakeService service(pipe, {R"({"details":{"description":"Registry","progress":40,"state":1},"messageType":5})",
                             R"({"details":{"command":3,"ignore":false,"programID":"Empty"},"messageType":4})",
                             R"({"details":{"description":"Done","progress":100,"state":2},"messageType":5})",
                             R"({"details":{"command":1,"ignore":false,"programID":"Empty"},"messageType":4})"});
  const CliResult r = RunCli(L"--pipe " + pipe + L" --json scan");
  EXPECT_EQ(r.code, 0u) << r.output;
  EXPECT_THAT(r.output, HasSubstr(R"("progress":40)"));
  EXPECT_THAT(r.output, HasSubstr(R"({"details":{"command":1,"ignore":false,"programID":"Empty"},"messageType":4})"));
  EXPECT_THAT(r.output, testing::Not(HasSubstr(R"("command":3)")));
}

TEST(CliOverPipe, ErrorReplyExitsOne) {
  const std::wstring pipe = UniquePipeName();
  FakeService service(pipe, {kForeignList, R"({"details":"Empty","messageType":13})"});
  const CliResult r = RunCli(L"--pipe " + pipe + L" details P1");
  EXPECT_EQ(r.code, 1u) << r.output;
  EXPECT_THAT(r.output, HasSubstr("error message"));
}

TEST(CliOverPipe, NoServiceExitsThreeWithoutHanging) {
  const CliResult r = RunCli(L"--pipe " + UniquePipeName() + L" status");
  EXPECT_EQ(r.code, 3u) << r.output;
  EXPECT_THAT(r.output, HasSubstr("not running"));
  EXPECT_LT(r.took, std::chrono::seconds(20));
}

TEST(CliOverPipe, OnlyForeignTrafficExitsFourAtTheTimeout) {
  const std::wstring pipe = UniquePipeName();
  FakeService service(pipe, {kForeignList, kStatus});
  const CliResult r = RunCli(L"--pipe " + pipe + L" --timeout 500 entries P1");
  EXPECT_EQ(r.code, 4u) << r.output;
  EXPECT_THAT(r.output, HasSubstr("no answer within 500 ms"));
}

}  // namespace
