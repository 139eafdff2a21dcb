// The data folder's rules over real folders: what Win32 shows of them here, where links are
// the host's and the file system keeps no access lists.

#include "common/SystemNames.h"
#include "platform/win32/UniqueHandle.h"
#include "service/datafolder/DataFolderFileSystemWin32.h"
#include "service/datafolder/DataFolderGuard.h"
#include "tests/support/FolderLink.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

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

// The real calls, with every one that changes an owner or a DACL written down by the name it
// acts on.
class RecordedSecurity final : public DataFolderFileSystem {
 public:
  explicit RecordedSecurity(DataFolderFileSystem& real) : inner(real) {}
  std::vector<std::wstring> securityCalls;

  EntryKind Open(const Sorvane::WideString& path) override { return inner.Open(path); }
  bool RemoveLink(const Sorvane::WideString& path) override { return inner.RemoveLink(path); }
  std::optional<FolderOwner> OwnerWeMaySet() override { return inner.OwnerWeMaySet(); }
  bool CreateFolder(const Sorvane::WideString& path, FolderOwner owner) override {
    return inner.CreateFolder(path, owner);
  }
  FoundRights ReadRights(const Sorvane::WideString& path) override { return inner.ReadRights(path); }
  std::unique_ptr<ReclaimPrivileges> EnableReclaimPrivileges() override { return inner.EnableReclaimPrivileges(); }
  bool SetOwner(const Sorvane::WideString& path, FolderOwner owner) override {
    securityCalls.push_back(L"SetOwner " + Name(path));
    return inner.SetOwner(path, owner);
  }
  bool RestoreOwner(const Sorvane::WideString& path, const FoundRights& found) override {
    securityCalls.push_back(L"RestoreOwner " + Name(path));
    return inner.RestoreOwner(path, found);
  }
  bool SetRights(const Sorvane::WideString& path, FolderOwner owner) override {
    securityCalls.push_back(L"SetRights " + Name(path));
    return inner.SetRights(path, owner);
  }
  std::optional<std::vector<Sorvane::WideString>> ListChildren(const Sorvane::WideString& folder) override {
    return inner.ListChildren(folder);
  }
  ChildEntry OpenChild(const Sorvane::WideString& folder, const Sorvane::WideString& name) override {
    return inner.OpenChild(folder, name);
  }
  bool RemoveChild(const Sorvane::WideString& path) override { return inner.RemoveChild(path); }
  bool TakeOver(const Sorvane::WideString& path, FolderOwner owner) override {
    securityCalls.push_back(L"TakeOver " + Name(path));
    return inner.TakeOver(path, owner);
  }
  void ReleaseChildren(const Sorvane::WideString& folder) override { inner.ReleaseChildren(folder); }
  bool MoveAside(const Sorvane::WideString& path, const Sorvane::WideString& newName) override {
    return inner.MoveAside(path, newName);
  }
  bool ReachesHeldFolder(const Sorvane::WideString& path) override { return inner.ReachesHeldFolder(path); }
  std::string LastError() override { return inner.LastError(); }

 private:
  static std::wstring Name(const std::wstring& path) { return fs::path(path).filename().wstring(); }
  DataFolderFileSystem& inner;
};

// A user's hard link inside the folder shares its descriptor with a file elsewhere on the
// volume: the walk removes the name, never sets security through it, and holds every child
// against renaming while it works.
TEST_F(DataFolderFileSystemTest, AHardLinkInsideLosesItsNameAndItsFileKeepsItsPlaceContentAndRights) {
  const fs::path sub = fs::path(data) / "sub";
  fs::create_directories(sub);
  const fs::path state = fs::path(data) / "state.db";
  const fs::path outside = root.path / "outside.txt";
  std::ofstream(state) << "engine state";
  std::ofstream(sub / "kept.txt") << "kept";
  std::ofstream(outside) << "theirs";
  const std::wstring linked = (sub / "linked").wstring();
  ASSERT_TRUE(CreateHardLinkW(linked.c_str(), outside.wstring().c_str(), nullptr)) << GetLastError();
  ASSERT_EQ(fileSystem.Open(data), EntryKind::Folder);
  const std::optional<FolderOwner> owner = fileSystem.OwnerWeMaySet();
  ASSERT_TRUE(owner) << fileSystem.LastError();
  std::cout << "[ owner    ] " << (*owner == FolderOwner::System ? "SYSTEM" : "Administrators") << std::endl;

  RecordedSecurity recorded(fileSystem);
  std::vector<DataFolderReport> reports;
  const bool taken = TakeOverBelow(recorded, data, *owner, {}, reports);
  EXPECT_FALSE(MoveFileExW(state.wstring().c_str(), (state.wstring() + L".away").c_str(), 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION)) << "a held child could be renamed away";
  recorded.ReleaseChildren(data);

  std::string texts;
  for (const DataFolderReport& report : reports) texts += report.text + "\n";
  EXPECT_TRUE(taken) << texts;
  std::sort(recorded.securityCalls.begin(), recorded.securityCalls.end());
  EXPECT_EQ(recorded.securityCalls, (std::vector<std::wstring>{L"TakeOver kept.txt", L"TakeOver state.db", L"TakeOver sub"}));
  ASSERT_EQ(reports.size(), 1u) << texts;
  EXPECT_EQ(reports[0].kind, ReportKind::HardLinkRemoved);
  EXPECT_NE(texts.find("has 2 names"), std::string::npos) << texts;
  EXPECT_FALSE(fs::exists(linked));
  EXPECT_EQ(Read(outside), "theirs");
  EXPECT_EQ(Read(state), "engine state");
  EXPECT_EQ(Read(sub / "kept.txt"), "kept");
}

// Someone holds what stands in the data folder's place open without delete sharing: a first
// install cannot move it aside, says so, and leaves it where and as it was.
TEST_F(DataFolderFileSystemTest, AFirstInstallOverAnEntryHeldWithoutDeleteSharingIsRefusedAndLeftAsItWas) {
  fs::create_directories(maker);
  std::ofstream(fs::path(data)) << "planted";
  const Sorvane::Win32::UniqueFileHandle holder(CreateFileW(data.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(holder) << GetLastError();

  const DataFolderOutcome outcome = Secure(DataFolderMode::FirstInstall);
  EXPECT_TRUE(outcome.engineFolder.empty());
  EXPECT_EQ(outcome.failure, DataFolderFailure::ForeignEntryNotMovedAside) << Texts(outcome);
  EXPECT_NE(outcome.failureText.find("left as it was"), std::string::npos) << outcome.failureText;
  EXPECT_EQ(Read(fs::path(data)), "planted");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(maker)) ++entries;
  EXPECT_EQ(entries, 1u) << "something was moved or made beside it";
}

}  // namespace
