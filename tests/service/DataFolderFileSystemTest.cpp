// The data folder's rules over real folders: what Win32 shows of them here, where links are
// the host's and the file system keeps no access lists.

#include "common/SystemNames.h"
#include "service/DataFolderFileSystemWin32.h"
#include "service/DataFolderGuard.h"
#include "tests/support/FolderLink.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace Sorvane::ServiceHost;
using Sorvane::SystemNames::kFolderSecurity;
using Sorvane::Testing::MakeFolderLink;
using Sorvane::Testing::TempFolder;
namespace fs = std::filesystem;

constexpr wchar_t kStamp[] = L"20261229-170000";

class DataFolderFileSystemTest : public ::testing::Test {
 protected:
  DataFolderOutcome Secure(DataFolderMode mode = DataFolderMode::ServiceStart) {
    return SecureDataFolder(fileSystem, programData, L"Kestrand", L"Sorvane", mode, kStamp);
  }
  static std::string Texts(const DataFolderOutcome& outcome) {
    std::string texts;
    for (const DataFolderReport& report : outcome.reports) texts += report.text + "\n";
    return texts;
  }
  static std::string Read(const fs::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  TempFolder root{"data-folder"};
  const std::wstring programData = fs::path(root.path / "ProgramData").make_preferred().wstring();
  const std::wstring maker = programData + L"\\Kestrand";
  const std::wstring data = maker + L"\\Sorvane";
  Win32DataFolderFileSystem fileSystem{kFolderSecurity};

  void SetUp() override { fs::create_directories(programData); }
};

TEST_F(DataFolderFileSystemTest, MakesMissingFoldersAndHoldsThemAgainstRenaming) {
  const DataFolderOutcome outcome = Secure();
  EXPECT_EQ(outcome.engineFolder, data) << Texts(outcome);
  EXPECT_TRUE(fs::is_directory(data));
  // Neither folder can be swapped for another while the hold lasts.
  EXPECT_FALSE(MoveFileExW(data.c_str(), (data + L".away").c_str(), 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(MoveFileExW(maker.c_str(), (maker + L".away").c_str(), 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
}

TEST_F(DataFolderFileSystemTest, ExistingFoldersWithoutAccessListsAreKeptAndSaidSoOnce) {
  fs::create_directories(data);
  std::ofstream(fs::path(data) / "state.db") << "engine state";
  for (const DataFolderMode mode : {DataFolderMode::ServiceStart, DataFolderMode::FirstInstall}) {
    Win32DataFolderFileSystem again{kFolderSecurity};
    const DataFolderOutcome outcome = SecureDataFolder(again, programData, L"Kestrand", L"Sorvane", mode, kStamp);
    EXPECT_EQ(outcome.engineFolder, data) << Texts(outcome);
    ASSERT_EQ(outcome.reports.size(), 1u) << Texts(outcome);
    EXPECT_EQ(outcome.reports[0].kind, ReportKind::NoAccessLists);
    EXPECT_EQ(Read(fs::path(data) / "state.db"), "engine state");
  }
}

TEST_F(DataFolderFileSystemTest, AFileInTheDataFolderPlaceIsMovedAsideAndAFolderMade) {
  fs::create_directories(maker);
  std::ofstream(fs::path(data)) << "planted";
  const DataFolderOutcome outcome = Secure();
  EXPECT_EQ(outcome.engineFolder, data) << Texts(outcome);
  EXPECT_TRUE(fs::is_directory(data));
  EXPECT_EQ(Read(fs::path(maker) / (std::wstring(L"Sorvane.untrusted-") + kStamp)), "planted");
}

// Wine opens what a link points to even when asked for the link itself, so the link cannot be
// removed through Win32 here: the service must then leave the folder alone and the engine
// unbound. On Windows the same case removes the link (DataFolderGuardTest).
TEST_F(DataFolderFileSystemTest, AMakerFolderLinkIsNeverFollowed) {
  const fs::path elsewhere = root.path / "elsewhere";
  fs::create_directories(elsewhere);
  std::ofstream(elsewhere / "theirs.txt") << "theirs";
  ASSERT_TRUE(MakeFolderLink(maker, elsewhere.wstring()));

  const DataFolderOutcome outcome = Secure();
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(elsewhere)) ++entries;
  EXPECT_EQ(entries, 1u) << "something was made in the link's target";
  EXPECT_EQ(Read(elsewhere / "theirs.txt"), "theirs");
  if (outcome.engineFolder.empty()) {
    ASSERT_FALSE(outcome.reports.empty());
    EXPECT_EQ(outcome.reports.back().kind, ReportKind::Failed);
    EXPECT_NE(Texts(outcome).find("without following it"), std::string::npos) << Texts(outcome);
  } else {
    // Where the link could be removed, a real folder took its place.
    EXPECT_FALSE(Sorvane::Testing::IsReparsePoint(maker));
    EXPECT_TRUE(fs::is_directory(data));
  }
}

}  // namespace
