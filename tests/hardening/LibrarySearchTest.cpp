// After the start-up call of every shipped program, a library loaded by its bare name is not
// taken from the current folder or from a folder on PATH, the places a standard user may be
// able to write to; the engine's way of loading, a full path after SetDllDirectoryW, still
// works.

#include "FilesUnderTest.h"
#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace {

using namespace std::chrono_literals;

class PlantedLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temporary[MAX_PATH] = {};
    ASSERT_GT(GetTempPathW(MAX_PATH, temporary), 0u);
    root = std::filesystem::path(temporary) / (L"sorvane-planted-" + std::to_wstring(GetCurrentProcessId()));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / L"current");
    std::filesystem::create_directories(root / L"onpath");
  }
  void TearDown() override {
    SetEnvironmentVariableW(L"PATH", savedPath.empty() ? nullptr : savedPath.c_str());
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }

  void Plant(const wchar_t* folder) {
    std::filesystem::copy_file(FilesUnderTest::kPlantedLibrary, root / folder / kPlantedName,
                               std::filesystem::copy_options::overwrite_existing);
  }
  void PutOnPath(const std::filesystem::path& folder) {
    const DWORD size = GetEnvironmentVariableW(L"PATH", nullptr, 0);
    savedPath.assign(size, L'\0');
    savedPath.resize(GetEnvironmentVariableW(L"PATH", savedPath.data(), size));
    ASSERT_TRUE(SetEnvironmentVariableW(L"PATH", (folder.wstring() + L";" + savedPath).c_str()));
  }
  std::optional<DWORD> Probe(const std::wstring& extra = L"") {
    Sorvane::Testing::ChildStart how;
    how.application = FilesUnderTest::kLibrarySearchProbe;
    how.workingFolder = (root / L"current").wstring();
    return Sorvane::Testing::RunToEnd(L"probe " + std::wstring(kPlantedName) + extra, 120s, how);
  }

  static constexpr const wchar_t* kPlantedName = L"sorvane_planted.dll";
  std::filesystem::path root;
  std::wstring savedPath;
};

TEST_F(PlantedLibrary, ABareNameLoadFindsNeitherTheCurrentFolderNorAFolderOnPath) {
  const struct {
    const wchar_t* plantedIn;
  } cases[] = {{L"current"}, {L"onpath"}};
  PutOnPath(root / L"onpath");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::filesystem::path(c.plantedIn).string());
    std::filesystem::remove(root / L"current" / kPlantedName);
    std::filesystem::remove(root / L"onpath" / kPlantedName);
    Plant(c.plantedIn);
    // Without the start-up call the planted copy is found: the probe would catch a miss.
    EXPECT_EQ(Probe(L" --unrestricted"), std::optional<DWORD>(1));
    EXPECT_EQ(Probe(), std::optional<DWORD>(0)) << "a planted library was loaded";
  }
}

// The engine is loaded by its full path, with its folder set by SetDllDirectoryW for what it
// loads in turn: both stay allowed.
TEST_F(PlantedLibrary, AFullPathAndTheDllDirectoryStillLoad) {
  Plant(L"current");
  const std::filesystem::path planted = root / L"current" / kPlantedName;
  ASSERT_TRUE(SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS));
  HMODULE byPath = LoadLibraryW(planted.c_str());
  EXPECT_NE(byPath, nullptr) << GetLastError();
  if (byPath) FreeLibrary(byPath);

  ASSERT_TRUE(SetDllDirectoryW((root / L"current").c_str()));
  HMODULE byFolder = LoadLibraryW(kPlantedName);
  EXPECT_NE(byFolder, nullptr) << GetLastError();
  if (byFolder) FreeLibrary(byFolder);
  SetDllDirectoryW(nullptr);
}

}  // namespace
