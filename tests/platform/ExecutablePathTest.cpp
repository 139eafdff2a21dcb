#include "platform/ExecutablePath.h"

#include "common/TextConversion.h"
#include "platform/PathRules.h"

#include <gtest/gtest.h>

#include <string>

namespace Sorvane::Platform {
namespace {

// The program's own file by its full path, however it was started and from wherever.
TEST(ExecutablePath, IsTheFullPathOfThisProgram) {
  const WideString path = ExecutablePath();
#ifdef _WIN32
  const PathStyle style = PathStyle::Windows;
  const std::string name = "\\platform_tests.exe";
#else
  const PathStyle style = PathStyle::Posix;
  const std::string name = "/platform_tests";
#endif
  const std::string text = ToUtf8(path);
  EXPECT_TRUE(IsFullPath(style, path)) << text;
  EXPECT_TRUE(text.ends_with(name)) << text;
}

}  // namespace
}  // namespace Sorvane::Platform
