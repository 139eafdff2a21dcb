// sorvane-cli.exe against a small pipe server that answers like the service: the exit
// codes a caller relies on, with real pipes, framing and process boundaries.

#include "ChildProcess.h"
#include "FakePipeServer.h"
#include "platform/win32/UniqueHandle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Sorvane::Win32::UniqueFileHandle;
using testing::HasSubstr;

std::wstring UniquePipeName() {
  static std::atomic<int> next{0};
  return L"\\\\.\\pipe\\sorvane-cli-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
         std::to_wstring(next++);
}

using FakeService = Sorvane::Testing::FakePipeServer;

struct CliResult {
  std::optional<DWORD> code;  // nullopt when it could not be started or did not end in time
  std::string output;         // standard output and standard error together
  std::chrono::milliseconds took{};
};

CliResult RunCli(const std::wstring& arguments) {
  const std::wstring cli = Sorvane::Testing::CliBesideThisProgram();
  const auto start = std::chrono::steady_clock::now();
  Sorvane::Testing::CapturedRun run = Sorvane::Testing::RunCapturingOutput(L"\"" + cli + L"\" " + arguments, 120s);
  CliResult result{run.code, std::move(run.output),
                   std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)};
  if (!result.code) ADD_FAILURE() << "sorvane-cli.exe could not start or did not end";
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
  EXPECT_EQ(r.code, std::optional<DWORD>(0)) << r.output;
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
  EXPECT_EQ(r.code, std::optional<DWORD>(0)) << r.output;
  EXPECT_THAT(r.output, HasSubstr(R"("progress":40)"));
  EXPECT_THAT(r.output, HasSubstr(R"({"details":{"command":1,"ignore":false,"programID":"Empty"},"messageType":4})"));
  EXPECT_THAT(r.output, testing::Not(HasSubstr(R"("command":3)")));
}

TEST(CliOverPipe, ErrorReplyExitsOne) {
  const std::wstring pipe = UniquePipeName();
  FakeService service(pipe, {kForeignList, R"({"details":"Empty","messageType":13})"});
  const CliResult r = RunCli(L"--pipe " + pipe + L" status");
  EXPECT_EQ(r.code, std::optional<DWORD>(1)) << r.output;
  EXPECT_THAT(r.output, HasSubstr("error message"));
}

TEST(CliOverPipe, NoServiceExitsThreeWithoutHanging) {
  // With a ten-minute answer deadline, a run that waited for an answer without a connection
  // would sit far past the bound below; one that gives up at the connect ends in seconds,
  // however loaded the machine.
  const CliResult r = RunCli(L"--pipe " + UniquePipeName() + L" --timeout 600000 status");
  EXPECT_EQ(r.code, std::optional<DWORD>(3)) << r.output;
  EXPECT_THAT(r.output, HasSubstr("not running"));
  EXPECT_LT(r.took, std::chrono::seconds(60));
}

// The system's own answers at connect, besides an absent pipe: a pipe whose every instance
// stays taken, and a name that leads nowhere, which is no sign of a stopped service.
TEST(CliOverPipe, ABusyPipeAndOtherConnectErrorsAreToldApart) {
  const std::wstring pipe = UniquePipeName();
  FakeService service(pipe, {kStatus});
  // The one instance is taken by another client until the end.
  const UniqueFileHandle holder(
      CreateFileW(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(holder);
  const CliResult busy = RunCli(L"--pipe " + pipe + L" --timeout 500 status");
  EXPECT_EQ(busy.code, std::optional<DWORD>(3)) << busy.output;
  EXPECT_THAT(busy.output, HasSubstr("stayed busy for 500 ms"));
  EXPECT_GE(busy.took, 500ms);

  const CliResult nowhere = RunCli(L"--pipe \\\\.\\no-such-device\\x status");
  EXPECT_EQ(nowhere.code, std::optional<DWORD>(8)) << nowhere.output;
  EXPECT_THAT(nowhere.output, HasSubstr(": Windows error 3: "));
  EXPECT_THAT(nowhere.output, testing::Not(HasSubstr("not running")));
}

TEST(CliOverPipe, OnlyForeignTrafficExitsFourAtTheTimeout) {
  const std::wstring pipe = UniquePipeName();
  FakeService service(pipe, {kForeignList, kStatus});
  const CliResult r = RunCli(L"--pipe " + pipe + L" --timeout 500 full");
  EXPECT_EQ(r.code, std::optional<DWORD>(4)) << r.output;
  EXPECT_THAT(r.output, HasSubstr("sent; no answer within 500 ms"));
}

// The version printed is the one the build stamped into the program's version resource.
TEST(CliOverPipe, VersionComesFromTheProgramsOwnResource) {
  const CliResult r = RunCli(L"--version");
  EXPECT_EQ(r.code, std::optional<DWORD>(0)) << r.output;
  EXPECT_EQ(r.output, "sorvane-cli " SORVANE_VERSION_TEXT "\n");
}

}  // namespace
