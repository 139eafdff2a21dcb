// The sample client that docs/protocol.md points client authors at, run as they would run it:
// against the installed service, and against an impostor on the service's pipe name.

#include "ServiceFixtures.h"
#include "tests/support/FakePipeServer.h"

#include <gmock/gmock.h>

namespace {

using namespace E2e;
using testing::HasSubstr;
using testing::Not;

Sorvane::Testing::CapturedRun RunSampleClient() {
  return Sorvane::Testing::RunCapturingOutput(L"\"" + BinFolder() + L"\\sample-client.exe\"", kProcessDeadline);
}

TEST_F(InstalledServiceTest, TheSampleClientReadsTheStatusAndFollowsAScanToItsEnd) {
  // Not running yet: the sample says so and ends without hanging.
  const auto absent = RunSampleClient();
  EXPECT_EQ(absent.code, std::optional<DWORD>(1)) << absent.output;
  EXPECT_THAT(absent.output, HasSubstr("nobody serves its pipe"));

  ASSERT_TRUE(StartInstalledService()) << GetLastError();
  const auto running = WaitForState(SERVICE_RUNNING, kProcessDeadline);
  ASSERT_TRUE(running && running->dwCurrentState == SERVICE_RUNNING);
  const auto run = RunSampleClient();
  EXPECT_EQ(run.code, std::optional<DWORD>(0)) << run.output;
  EXPECT_THAT(run.output, testing::ContainsRegex(R"(status: \d+ programs found, \d+ asleep, \d+ ignored)"));
  // Progress up to the end, and the acknowledgement last: the text stream turns each line
  // break into a carriage return and a line feed.
  EXPECT_THAT(run.output, HasSubstr("scan: 100%"));
  EXPECT_THAT(run.output, testing::EndsWith("scan finished\r\n"));
}

TEST_F(InstalledServiceTest, TheSampleClientSendsNothingToAnotherProcessOnThePipe) {
  // The service is installed and stopped; whoever takes its pipe name gets no byte.
  Sorvane::Testing::FakePipeServer impostor(kPipeName, {R"({"details":{},"messageType":8})"});
  ASSERT_TRUE(impostor.Serving());
  const auto run = RunSampleClient();
  EXPECT_EQ(run.code, std::optional<DWORD>(2)) << run.output;
  EXPECT_THAT(run.output, HasSubstr("serves the pipe, not the service; nothing was sent"));
  EXPECT_THAT(run.output, Not(HasSubstr("status:")));
  EXPECT_EQ(impostor.Received(), "");
}

}  // namespace
