// Every shipped file carries the mitigations of cmake/SorvaneHardening.cmake, read from its
// own headers and sections, and the check that says so catches a file built without any one
// of them.

#include "FilesUnderTest.h"
#include "PeMitigations.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using Hardening::HasStackProtection;
using Hardening::MissingMitigations;
using Hardening::PeImage;
using testing::Contains;
using testing::IsEmpty;

std::string Describe(const std::filesystem::path& path) { return path.filename().string(); }

TEST(ShippedFiles, CarryEveryMitigationAndTheServiceItsStackProtector) {
  for (const wchar_t* file : FilesUnderTest::kShipped) {
    const std::filesystem::path path(file);
    SCOPED_TRACE(Describe(path));
    PeImage image;
    std::string error;
    ASSERT_TRUE(Hardening::ReadPeImage(path, image, error)) << error;
    EXPECT_THAT(MissingMitigations(image), IsEmpty());
    EXPECT_TRUE(HasStackProtection(image));
  }
  PeImage service;
  std::string error;
  ASSERT_TRUE(Hardening::ReadPeImage(FilesUnderTest::kService, service, error)) << error;
  // The service parses what any local program sends it: its own check routine must be there
  // by name, not only a message that some routine linked in could print.
  if (service.hasSymbolTable) {
    EXPECT_THAT(service.symbols, Contains("__stack_chk_fail"));
  }
}

TEST(MitigationCheck, NamesWhatAFileWasBuiltWithout) {
  const struct {
    const char* fixture;
    const char* missing;
  } cases[] = {
      {"hardening_fixture_no_dynamic_base", "ASLR (dynamic base)"},
      {"hardening_fixture_no_high_entropy", "high-entropy ASLR"},
      {"hardening_fixture_no_nx", "DEP (NX compatible)"},
      {"hardening_fixture_no_relocations", "base relocations"},
      {"hardening_fixture_writable_code", "no writable and executable section (.wxcode)"},
  };
  const std::filesystem::path folder(FilesUnderTest::kFixtureFolder);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    PeImage image;
    std::string error;
    ASSERT_TRUE(Hardening::ReadPeImage(folder / (std::string(c.fixture) + ".exe"), image, error)) << error;
    EXPECT_THAT(MissingMitigations(image), Contains(c.missing));
    EXPECT_TRUE(HasStackProtection(image));
  }

  PeImage full, unprotected;
  std::string error;
  ASSERT_TRUE(Hardening::ReadPeImage(folder / "hardening_fixture_full.exe", full, error)) << error;
  EXPECT_THAT(MissingMitigations(full), IsEmpty());
  EXPECT_TRUE(HasStackProtection(full));
  ASSERT_TRUE(Hardening::ReadPeImage(folder / "hardening_fixture_no_stack_protector.exe", unprotected, error)) << error;
  EXPECT_THAT(MissingMitigations(unprotected), IsEmpty());
  EXPECT_FALSE(HasStackProtection(unprotected));
}

}  // namespace
