#include "common/SystemNames.h"

#include "common/TextConversion.h"

#include <gtest/gtest.h>

#include <string>

namespace Sorvane {
namespace {

// The names come out of a generator; installed services, their event sources, the desktop
// client and the engine's saved state all know them by these exact spellings, so a slip in
// the names file or in the generator's quoting must fail here rather than in the field.
TEST(SystemNames, KeepTheirExactSpelling) {
  struct Case {
    const char* what;
    std::string actual;
    std::string expected;
  } cases[] = {
      {"pipe", ToUtf8(SystemNames::kPipeName), R"(\\.\pipe\kestrand\sorvane\service)"},
      {"pipe (UTF-8)", SystemNames::kPipeNameUtf8, R"(\\.\pipe\kestrand\sorvane\service)"},
      {"service", ToUtf8(SystemNames::kServiceName), "SorvaneVelmoraService"},
      {"service program", ToUtf8(SystemNames::kServiceProgram), "SorvaneVelmoraService.exe"},
      {"launcher", ToUtf8(SystemNames::kReactivatorProgram), "SorvaneReactivator.exe"},
      {"reactivator library", ToUtf8(SystemNames::kReactivatorLibrary), "SorvaneReactivator.dll"},
#ifdef _WIN32
      {"engine library", ToUtf8(SystemNames::kEngineLibrary), "SorvaneVelmora.dll"},
#else
      {"engine library", ToUtf8(SystemNames::kEngineLibrary), "libSorvaneVelmora.so"},
#endif
      {"data folder below ProgramData",
       ToUtf8(SystemNames::kDataMakerFolder) + "\\" + ToUtf8(SystemNames::kDataProductFolder), R"(Kestrand\Sorvane)"},
      // The package, the install script and the service set these rights on the data and log
      // folders; docs/security.md tells administrators to expect exactly this.
      {"folder rights", ToUtf8(SystemNames::kFolderSecurity),
       "O:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)"},
      {"log folder", ToUtf8(SystemNames::kLogFolder), "LOG"},
      {"log folder (UTF-8)", SystemNames::kLogFolderUtf8, "LOG"},
      {"log file", std::string(SystemNames::kLogFileNamePrefix) + "*" + SystemNames::kLogFileNameSuffix,
       "sorvane-service-log-*.log"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.actual, c.expected) << c.what;
  }
}

}  // namespace
}  // namespace Sorvane
