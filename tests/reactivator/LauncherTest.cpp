// SorvaneReactivator.exe run for real: its exit code follows the library's verdict, the
// started program sees the command line and show-window value handed on, and a library
// that cannot be bound ends the launcher quietly with its own code.

#include "platform/win32/UniqueHandle.h"
#include "reactivator/AutoReactivatorSDK.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Waiting.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace {

std::wstring BinFolder() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring module(path, length);
  return module.substr(0, module.find_last_of(L'\\') + 1);
}

// A private folder (with a blank in its name) that holds copies of the launcher and
// whatever library a test puts beside it; removed with everything in it. Each test has a
// folder of its own: the program a test's launcher started may still be ending when the next
// test begins, and while it runs its file can be neither deleted nor copied over.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::wstring& name) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    const std::string testName = test != nullptr ? test->name() : "";
    path = std::wstring(temp) + L"sorvane reactivator " + std::to_wstring(GetCurrentProcessId()) + L" " +
           std::wstring(testName.begin(), testName.end()) + L" " + name + L"\\";
    EXPECT_TRUE(CreateDirectoryW(path.c_str(), nullptr)) << "cannot create the scratch folder: " << GetLastError();
  }
  ~ScratchFolder() {
    // A started program that is still ending holds its file; it goes once the program has.
    const bool removed = Sorvane::Testing::WaitUntil([&] {
      for (const auto& file : files) DeleteFileW((path + file).c_str());
      return RemoveDirectoryW(path.c_str()) != FALSE;
    });
    EXPECT_TRUE(removed) << "the scratch folder stayed: " << GetLastError();
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  std::wstring Copy(const std::wstring& fromBin, const std::wstring& as) {
    files.push_back(as);
    EXPECT_TRUE(CopyFileW((BinFolder() + fromBin).c_str(), (path + as).c_str(), FALSE))
        << "cannot copy " << std::string(fromBin.begin(), fromBin.end()) << ": " << GetLastError();
    return path + as;
  }
  std::wstring Track(const std::wstring& name) {
    files.push_back(name);
    return path + name;
  }
  const std::wstring& Path() const { return path; }

 private:
  std::wstring path;
  std::vector<std::wstring> files;
};

// Runs the launcher with `arguments` after its quoted path; returns its exit code.
DWORD RunLauncher(const std::wstring& launcher, const std::wstring& arguments,
                  std::optional<WORD> showWindow = std::nullopt,
                  const std::wstring& workingFolder = {}, DWORD creationFlags = 0) {
  using namespace std::chrono_literals;
  Sorvane::Testing::ChildStart how;
  how.application = launcher;
  how.workingFolder = workingFolder;
  how.showWindow = showWindow;
  how.creationFlags = creationFlags;
  const auto code = Sorvane::Testing::RunToEnd(L"\"" + launcher + L"\"  \t" + arguments, 60s, how);
  EXPECT_TRUE(code.has_value()) << "the launcher was not started or did not end";
  return code.value_or(0xFFFFFFFF);
}

// The probe's record, once it has been written completely. The launcher may end before the
// program it started has written anything, so the record is waited for.
std::optional<std::wstring> AwaitRecord(const std::wstring& path) {
  Sorvane::Win32::UniqueFileHandle file;
  const bool appeared = Sorvane::Testing::WaitUntil([&] {
    file.Reset(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
    return file.IsValid();
  });
  if (!appeared) {
    return std::nullopt;
  }
  std::wstring text(4096, L'\0');
  DWORD read = 0;
  ReadFile(file.Get(), text.data(), static_cast<DWORD>(text.size() * sizeof(wchar_t)), &read, nullptr);
  text.resize(read / sizeof(wchar_t));
  return text;
}

class LauncherTest : public testing::Test {
 protected:
  ScratchFolder folder{L"launcher"};
  std::wstring launcher = folder.Copy(L"SorvaneReactivator.exe", L"SorvaneReactivator.exe");
  std::wstring library = folder.Copy(L"SorvaneReactivator.dll", L"SorvaneReactivator.dll");
  std::wstring probe = folder.Copy(L"reactivator_probe.exe", L"reactivator probe.exe");
  std::wstring record = folder.Track(L"record.txt");
};

TEST_F(LauncherTest, StartedProgramGivesExitCodeOneAndSeesWhatWasHandedOn) {
  const std::wstring arguments = L"\"" + probe + L"\" \"" + record + L"\" a  b";
  EXPECT_EQ(RunLauncher(launcher, arguments, SW_SHOWMINNOACTIVE), 1u);
  const auto recorded = AwaitRecord(record);
  ASSERT_TRUE(recorded.has_value()) << "the probe was not started";
  EXPECT_EQ(*recorded, std::to_wstring(SW_SHOWMINNOACTIVE) + L"\n" + arguments);
}

TEST_F(LauncherTest, WithoutAShowWindowValueTheDefaultIsHandedOn) {
  const std::wstring arguments = L"\"" + probe + L"\" \"" + record + L"\"";
  EXPECT_EQ(RunLauncher(launcher, arguments), 1u);
  const auto recorded = AwaitRecord(record);
  ASSERT_TRUE(recorded.has_value()) << "the probe was not started";
  EXPECT_EQ(recorded->substr(0, recorded->find(L'\n')), std::to_wstring(SW_SHOWDEFAULT));
}

TEST_F(LauncherTest, NothingStartedGivesExitCodeZero) {
  EXPECT_EQ(RunLauncher(launcher, L"\"" + folder.Path() + L"no such program.exe\" x"), 0u);
  EXPECT_EQ(RunLauncher(launcher, L""), 0u);
}

// The library is taken from the launcher's folder only: a copy in the working folder (as
// one planted on the search path would be) is never used.
TEST(LauncherBinding, MissingLibraryEndsQuietlyWithItsOwnCodeAndIsNotSearchedFor) {
  ScratchFolder alone{L"alone"};
  const std::wstring launcher = alone.Copy(L"SorvaneReactivator.exe", L"SorvaneReactivator.exe");
  const std::wstring started = L"\"" + BinFolder() + L"reactivator_probe.exe\" \"" +
                               alone.Track(L"record.txt") + L"\"";
  EXPECT_EQ(RunLauncher(launcher, started), static_cast<DWORD>(AutoReactivatorSDK::kExitLibraryUnavailable));
  EXPECT_EQ(RunLauncher(launcher, started, std::nullopt, BinFolder()),
            static_cast<DWORD>(AutoReactivatorSDK::kExitLibraryUnavailable));
  EXPECT_EQ(GetFileAttributesW((alone.Path() + L"record.txt").c_str()), INVALID_FILE_ATTRIBUTES)
      << "a program was started without the library";
}

// Loader dialogs are kept off for the library load alone, on the loading thread: when the
// library starts a program, the launcher's process runs in the mode it was started with,
// which the program inherits.
TEST(LauncherBinding, TheLibraryRunsInTheErrorModeTheLauncherWasStartedWith) {
  ScratchFolder folder{L"error mode"};
  const std::wstring launcher = folder.Copy(L"SorvaneReactivator.exe", L"SorvaneReactivator.exe");
  folder.Copy(L"reactivator_error_mode.dll", L"SorvaneReactivator.dll");
  const std::wstring record = folder.Track(L"modes.txt");
  EXPECT_EQ(RunLauncher(launcher, L"\"" + record + L"\"", std::nullopt, {}, CREATE_DEFAULT_ERROR_MODE), 1u);
  const auto modes = AwaitRecord(record);
  ASSERT_TRUE(modes.has_value()) << "the library was not called";
  // The process's mode, then the thread's.
  EXPECT_EQ(*modes, L"0 0");
}

TEST(LauncherBinding, LibraryWithoutTheEntryPointEndsQuietlyWithItsOwnCode) {
  ScratchFolder folder{L"no entry"};
  const std::wstring launcher = folder.Copy(L"SorvaneReactivator.exe", L"SorvaneReactivator.exe");
  folder.Copy(L"reactivator_no_entry.dll", L"SorvaneReactivator.dll");
  EXPECT_EQ(RunLauncher(launcher, L"anything.exe"),
            static_cast<DWORD>(AutoReactivatorSDK::kExitLibraryUnavailable));
}

// What the library imports is taken from the launcher's folder, never from PATH: with its only
// copy there the launcher ends as without a library; beside the launcher, it is found.
TEST(LauncherBinding, ALibraryItImportsIsNotTakenFromPath) {
  const std::wstring planted = L"" SORVANE_PLANTED_LIBRARY;
  const std::wstring dependency = planted.substr(planted.find_last_of(L"\\/") + 1);
  ScratchFolder onPath{L"on path"};
  ASSERT_TRUE(CopyFileW(planted.c_str(), onPath.Track(dependency).c_str(), FALSE)) << GetLastError();
  ScratchFolder folder{L"dependent"};
  const std::wstring launcher = folder.Copy(L"SorvaneReactivator.exe", L"SorvaneReactivator.exe");
  folder.Copy(L"reactivator_dependent.dll", L"SorvaneReactivator.dll");

  wchar_t savedPath[32768] = {};
  GetEnvironmentVariableW(L"PATH", savedPath, 32768);
  ASSERT_TRUE(SetEnvironmentVariableW(L"PATH", (onPath.Path() + L";" + savedPath).c_str()));
  const DWORD fromPath = RunLauncher(launcher, L"anything.exe");
  SetEnvironmentVariableW(L"PATH", savedPath);
  EXPECT_EQ(fromPath, static_cast<DWORD>(AutoReactivatorSDK::kExitLibraryUnavailable));

  ASSERT_TRUE(CopyFileW(planted.c_str(), folder.Track(dependency).c_str(), FALSE)) << GetLastError();
  EXPECT_EQ(RunLauncher(launcher, L"anything.exe"), static_cast<DWORD>(AutoReactivatorSDK::kExitStarted));
}

}  // namespace
