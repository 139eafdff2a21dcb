// Naming the process that holds a pipe name, as the service's start-failure event does, with a
// pipe this test serves itself.

#include "service/host/PipeServerProcess.h"

#include "platform/win32/UniqueHandle.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace {

using namespace Sorvane::ServiceHost;

std::wstring TestPipeName() {
  return L"\\\\.\\pipe\\sorvane-pipe-server-process-test-" + std::to_wstring(GetCurrentProcessId());
}

std::wstring OwnImage() {
  std::wstring image(32768, L'\0');
  DWORD length = static_cast<DWORD>(image.size());
  EXPECT_TRUE(QueryFullProcessImageNameW(GetCurrentProcess(), 0, image.data(), &length));
  image.resize(length);
  return image;
}

TEST(PipeServerProcess, TheProcessServingTheNameIsFoundWithItsProgram) {
  const std::wstring name = TestPipeName();
  EXPECT_FALSE(FindPipeServerProcess(name.c_str())) << "nobody serves the name yet";

  const Sorvane::Win32::UniqueFileHandle squatter(
      CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                       4096, 4096, 0, nullptr));
  ASSERT_TRUE(squatter) << GetLastError();
  const auto found = FindPipeServerProcess(name.c_str());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->processId, GetCurrentProcessId());
  EXPECT_EQ(found->image, OwnImage());
  EXPECT_EQ(PipeAlreadyServedReason(name, *found),
            L"the pipe " + name + L" is already served by process " + std::to_wstring(GetCurrentProcessId()) + L" (" +
                OwnImage() + L")");

  // Its one instance is now taken by the lookup above: a second lookup finds the name served
  // but cannot ask by whom.
  const auto busy = FindPipeServerProcess(name.c_str());
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->processId, 0u);
  EXPECT_EQ(PipeAlreadyServedReason(name, *busy), L"the pipe " + name + L" is already served by another process");
}

}  // namespace
