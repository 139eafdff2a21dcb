// sorvane-cli.exe printing to a real console: program names beyond ASCII show as they are,
// and the console's output code page, which belongs to the console and to every other
// program in it, is the same after the run as before.

#include "platform/win32/UniqueHandle.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FakePipeServer.h"
#include "tests/support/Waiting.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <optional>
#include <string>

namespace {

using Sorvane::Win32::UniqueFileHandle;
using namespace std::chrono_literals;

// Everything on the console's screen, row after row.
std::wstring ScreenText(HANDLE console) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(console, &info)) return {};
  std::wstring text(static_cast<std::size_t>(info.dwSize.X) * info.dwSize.Y, L' ');
  DWORD read = 0;
  ReadConsoleOutputCharacterW(console, text.data(), static_cast<DWORD>(text.size()), COORD{0, 0}, &read);
  text.resize(read);
  return text;
}

// A console that outlives the CLI's run, as a cmd window does. Started without a window, a
// console program gets a console with no window of its own, which works without a display;
// this test attaches to it to share it with the CLI and to read its screen.
class ConsoleKeeper {
 public:
  ConsoleKeeper() {
    Sorvane::Testing::ChildStart how;
    how.creationFlags = CREATE_NO_WINDOW;
    keeper = Sorvane::Testing::StartChild(L"cmd.exe /c pause", how);
  }
  ~ConsoleKeeper() {
    FreeConsole();
    if (keeper) {
      TerminateProcess(keeper.Process(), 0);
      WaitForSingleObject(keeper.Process(), 10000);
    }
  }
  ConsoleKeeper(const ConsoleKeeper&) = delete;
  ConsoleKeeper& operator=(const ConsoleKeeper&) = delete;

  bool Attach() {
    FreeConsole();
    return keeper && Sorvane::Testing::WaitUntil([&] { return AttachConsole(keeper.ProcessId()) != FALSE; });
  }

 private:
  Sorvane::Win32::UniqueProcessInformation keeper;
};

TEST(CliOnAConsole, ShowsNamesBeyondAsciiAndLeavesTheCodePageAsItFoundIt) {
  ConsoleKeeper console;
  ASSERT_TRUE(console.Attach()) << GetLastError();
  SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
  const UniqueFileHandle screen(CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0,
                                            nullptr));
  ASSERT_TRUE(screen);

  // What a user's console runs on: an OEM code page, not UTF-8.
  constexpr UINT kOemUnitedStates = 437;
  ASSERT_TRUE(SetConsoleOutputCP(kOemUnitedStates));

  const std::wstring pipe = L"\\\\.\\pipe\\sorvane-cli-console-test-" + std::to_wstring(GetCurrentProcessId());
  const Sorvane::Testing::FakePipeServer service(
      pipe,
      {"{\"details\":{\"ProgramList\":[{\"iconPath\":\"\",\"id\":\"cafe\",\"impactValues\":[1,2,3],\"state\":0,"
      "\"subState\":0,\"title\":\"Caf\xC3\xA9 \xCE\xA9mega \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\"}]},"
      "\"messageType\":6}"});

  // No window flag: the CLI shares the console this test attached to, as it would a cmd window.
  Sorvane::Testing::ChildStart how;
  how.output = screen.Get();
  const auto code =
      Sorvane::Testing::RunToEnd(L"\"" + Sorvane::Testing::CliBesideThisProgram() + L"\" --pipe " + pipe + L" list", 60s, how);

  const std::wstring shown = ScreenText(screen.Get());
  EXPECT_EQ(code, std::optional<DWORD>(0));
  EXPECT_EQ(GetConsoleOutputCP(), kOemUnitedStates);
  EXPECT_NE(shown.find(L"Caf\u00E9 \u03A9mega \u041F\u0440\u0438\u0432\u0435\u0442"), std::wstring::npos)
      << "the name is not on the screen";
}

}  // namespace
