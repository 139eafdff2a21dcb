// The rights that the service gives its data and log folders at every start: the descriptor
// from the names header, and where it refuses to put it.

#include "common/SystemNames.h"
#include "platform/win32/UniqueHandle.h"
#include "service/datafolder/FolderSecurity.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace {

using Sorvane::ServiceHost::MissingFolder;
using Sorvane::ServiceHost::SecureFolder;
using Sorvane::SystemNames::kFolderSecurity;
using Sorvane::Win32::UniqueLocalMemory;

// A fresh folder below the temporary folder, as the service sees paths: drive, backslashes.
class FolderSecurityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    root = std::filesystem::temp_directory_path() /
           ("folder-security-" + std::to_string(random()) + "-" + std::to_string(random()));
    std::filesystem::create_directories(root);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  std::wstring Path(const std::wstring& relative) const {
    return std::filesystem::path(root / relative).make_preferred().wstring();
  }
  std::filesystem::path root;
};

TEST(FolderDescriptor, IsOwnedBySystemProtectedAndGivesUsersNoWriteAccess) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(kFolderSecurity, SDDL_REVISION_1, &descriptor,
                                                                   nullptr));
  const UniqueLocalMemory owned(descriptor);

  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
  EXPECT_TRUE(control & SE_DACL_PROTECTED) << "the DACL would take ProgramData's rights in";

  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  ASSERT_TRUE(GetSecurityDescriptorOwner(descriptor, &owner, &defaulted));
  ASSERT_NE(owner, nullptr);
  EXPECT_TRUE(IsWellKnownSid(owner, WinLocalSystemSid));

  BOOL present = FALSE;
  PACL dacl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
  ASSERT_TRUE(present && dacl != nullptr);
  // Every allowing entry: SYSTEM and Administrators get full control, Users read and execute,
  // nobody else anything; each applies to the folder, its subfolders and its files.
  ACL_SIZE_INFORMATION size{};
  ASSERT_TRUE(GetAclInformation(dacl, &size, sizeof(size), AclSizeInformation));
  ASSERT_EQ(size.AceCount, 3u);
  for (DWORD i = 0; i < size.AceCount; ++i) {
    SCOPED_TRACE(i);
    void* entry = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, &entry));
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    ASSERT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(allowed->Header.AceFlags, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
    PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    if (IsWellKnownSid(sid, WinLocalSystemSid) || IsWellKnownSid(sid, WinBuiltinAdministratorsSid)) {
      EXPECT_EQ(allowed->Mask, static_cast<DWORD>(FILE_ALL_ACCESS));
    } else {
      EXPECT_TRUE(IsWellKnownSid(sid, WinBuiltinUsersSid));
      EXPECT_EQ(allowed->Mask, static_cast<DWORD>(FILE_GENERIC_READ | FILE_GENERIC_EXECUTE));
    }
  }
}

TEST_F(FolderSecurityTest, CreatesAMissingFolderWithTheFoldersAboveIt) {
  const std::wstring folder = Path(L"Vendor\\Product");
  EXPECT_EQ(SecureFolder(folder, kFolderSecurity, MissingFolder::Create), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  // An existing folder is secured again, as at every start.
  EXPECT_EQ(SecureFolder(folder, kFolderSecurity, MissingFolder::Create), static_cast<DWORD>(ERROR_SUCCESS));
}

TEST_F(FolderSecurityTest, LeavesAMissingLogFolderMissing) {
  const std::wstring folder = Path(L"LOG");
  EXPECT_EQ(SecureFolder(folder, kFolderSecurity, MissingFolder::Skip), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(std::filesystem::exists(folder));
}

// A service registered under its short (8.3) path finds its LOG folder by that path. It is the
// same folder, not one reached through a link, and gets its rights like any other.
TEST_F(FolderSecurityTest, SecuresAFolderNamedByItsShortPath) {
  const std::wstring folder = Path(L"Folder With A Long Name");
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  std::wstring shortPath(MAX_PATH, L'\0');
  const DWORD length = GetShortPathNameW(folder.c_str(), shortPath.data(), static_cast<DWORD>(shortPath.size()));
  ASSERT_GT(length, 0u) << GetLastError();
  ASSERT_LT(length, shortPath.size());
  shortPath.resize(length);
  if (shortPath == folder) {
    GTEST_SKIP() << "this file system gives the folder no short name";
  }
  EXPECT_EQ(SecureFolder(shortPath, kFolderSecurity, MissingFolder::Skip), static_cast<DWORD>(ERROR_SUCCESS))
      << "refused " << std::string(shortPath.begin(), shortPath.end());
}

TEST_F(FolderSecurityTest, RefusesAFileInThePlaceOfTheFolder) {
  // A link in the folder's place is refused too, on Windows; Wine opens what a link points to
  // even when asked for the link itself, so that case cannot be shown here.
  const std::wstring file = Path(L"file");
  std::ofstream(std::filesystem::path(file)) << "planted";
  EXPECT_EQ(SecureFolder(file, kFolderSecurity, MissingFolder::Skip), static_cast<DWORD>(ERROR_DIRECTORY));
  EXPECT_EQ(SecureFolder(file, kFolderSecurity, MissingFolder::Create), static_cast<DWORD>(ERROR_DIRECTORY));
}

}  // namespace
