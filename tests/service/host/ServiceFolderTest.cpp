#include "common/TextConversion.h"
#include "service/host/ServiceFolder.h"

#include <gtest/gtest.h>

namespace {

using Sorvane::ServiceHost::ServiceFolderOf;

struct FolderCase {
  const char* path;
  // Empty when the path names no folder, as for a bare file name.
  const char* folder;
};

TEST(ServiceFolderTest, ParentFolderOfTheExecutablePath) {
  const FolderCase cases[] = {
      {R"(C:\Program Files\Sorvane\SorvaneVelmoraService.exe)", R"(C:\Program Files\Sorvane)"},
      {R"(C:/Program Files/Sorvane/SorvaneVelmoraService.exe)", R"(C:/Program Files/Sorvane)"},
      {R"(C:\Apps/Svc\/x.exe)", R"(C:\Apps/Svc)"},
      {R"(C:\Apps\Svc\\\x.exe)", R"(C:\Apps\Svc)"},
      {R"(C:\x.exe)", R"(C:\)"},
      {R"(C:/x.exe)", R"(C:/)"},
      {R"(C:\\x.exe)", R"(C:\\)"},
      {R"(C:x.exe)", R"(C:)"},
      {R"(C:\)", R"(C:\)"},
      {R"(SorvaneVelmoraService.exe)", ""},
      {"", ""},
      {R"(\x.exe)", R"(\)"},
      {R"(\\server\share\Svc\x.exe)", R"(\\server\share\Svc)"},
      {R"(\\server\share\x.exe)", R"(\\server\share\)"},
      {R"(//server/share/x.exe)", R"(//server/share/)"},
      {R"(\\server\share)", R"(\\server\share)"},
      {R"(\\?\C:\Svc\x.exe)", R"(\\?\C:\Svc)"},
      {R"(Z:\tmp\bin\)", R"(Z:\tmp\bin)"},
      {R"(bin\x.exe)", R"(bin)"},
  };
  for (const FolderCase& c : cases) {
    EXPECT_EQ(Sorvane::ToUtf8(ServiceFolderOf(Sorvane::ToUtf16(c.path))), c.folder) << "path: " << c.path;
  }
}

}  // namespace
