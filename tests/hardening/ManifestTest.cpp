// The manifest embedded in each shipped program, read back from the file: without one Windows
// treats a program as written for an older Windows (GetVersionEx answers for that one) and
// makes no promise about how it runs it.

#include "FilesUnderTest.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>

namespace {

// The program's RT_MANIFEST resource 1, the one a process start reads.
std::optional<std::string> EmbeddedManifest(const wchar_t* file) {
  HMODULE module = LoadLibraryExW(file, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (module == nullptr) return std::nullopt;
  std::optional<std::string> text;
  if (HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24))) {
    if (HGLOBAL loaded = LoadResource(module, resource)) {
      text = std::string(static_cast<const char*>(LockResource(loaded)), SizeofResource(module, resource));
    }
  }
  FreeLibrary(module);
  return text;
}

TEST(ShippedPrograms, EachEmbedsAManifestThatRunsAsInvokerOnWindows10And11) {
  const struct {
    const wchar_t* file;
    bool longPathAware;
  } programs[] = {
      {FilesUnderTest::kService, true},
      {FilesUnderTest::kLauncher, false},
      {FilesUnderTest::kCli, false},
  };
  for (const auto& program : programs) {
    SCOPED_TRACE(std::filesystem::path(program.file).filename().string());
    const std::optional<std::string> manifest = EmbeddedManifest(program.file);
    ASSERT_TRUE(manifest) << "no manifest resource";
    EXPECT_NE(manifest->find(R"(<requestedExecutionLevel level="asInvoker" uiAccess="false"/>)"), std::string::npos)
        << *manifest;
    // One identifier stands for both Windows 10 and Windows 11.
    EXPECT_NE(manifest->find(R"(<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>)"), std::string::npos)
        << *manifest;
    EXPECT_EQ(manifest->find("<ws2:longPathAware>true</ws2:longPathAware>") != std::string::npos,
              program.longPathAware)
        << *manifest;
  }
}

}  // namespace
