/*
 * Checks the joining and full-path rules from tables, then the library loader that accepts full
 * paths only. The path style is an argument, so the Windows and the Posix tables both run on
 * either platform. The loader tests use real system libraries, and the Windows one builds its path
 * with JoinPath.
 */
#include "platform/PathRules.h"

#include "common/TextConversion.h"
#include "platform/DynamicLibrary.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

namespace Sorvane::Platform {
namespace {

WideString W(const char* text) { return ToUtf16(text); }

// A backslash goes between the parts unless the folder is empty, ends in either slash, or is one
// letter and a colon. "C:" with "LOG" stays "C:LOG", because a backslash would turn a path
// relative to the drive's current folder into one at its root. Slashes already present are kept,
// so "C:/Apps/Svc" gives "C:/Apps/Svc\LOG".
TEST(JoinPath, WindowsRule) {
  const struct {
    const char* folder;
    const char* name;
    const char* expected;
  } cases[] = {
      {"C:\\Apps\\Svc", "LOG", "C:\\Apps\\Svc\\LOG"},
      {"C:\\Apps\\Svc\\", "LOG", "C:\\Apps\\Svc\\LOG"},
      {"C:\\Apps\\Svc", "SorvaneReactivator.exe", "C:\\Apps\\Svc\\SorvaneReactivator.exe"},
      {"C:/Apps/Svc/", "LOG", "C:/Apps/Svc/LOG"},
      {"C:/Apps/Svc", "LOG", "C:/Apps/Svc\\LOG"},
      {"", "LOG", "LOG"},
      {"C:", "LOG", "C:LOG"},
      {"z:", "LOG", "z:LOG"},
      {"C:\\", "LOG", "C:\\LOG"},
      {"\\\\server\\share", "LOG", "\\\\server\\share\\LOG"},
      // Not a drive: a folder that merely ends in a colon or is longer than a letter.
      {"1:", "LOG", "1:\\LOG"},
      {"CD:", "LOG", "CD:\\LOG"},
      {"Svc", "", "Svc\\"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JoinPathWith(PathStyle::Windows, W(c.folder), W(c.name)), W(c.expected)) << c.folder << " + " << c.name;
  }
}

TEST(JoinPath, PosixRule) {
  const struct {
    const char* folder;
    const char* expected;
  } cases[] = {
      {"/opt/svc", "/opt/svc/LOG"},
      {"/opt/svc/", "/opt/svc/LOG"},
      {"", "LOG"},
      {"/", "/LOG"},
      // Backslash and drive letters mean nothing here.
      {"C:", "C:/LOG"},
      {"dir\\", "dir\\/LOG"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JoinPathWith(PathStyle::Posix, W(c.folder), W("LOG")), W(c.expected)) << c.folder;
  }
  // The form without a style must follow the platform's own; this is the one check here whose
  // expected text differs between builds.
  EXPECT_EQ(JoinPath(W("x"), W("y")), JoinPathWith(kNativePathStyle, W("x"), W("y")));
}

// "C:x.dll" depends on the drive's current folder and "\Apps\x.dll" on the current drive, so
// neither is full. Three leading backslashes are refused as well: the server name would be empty.
TEST(IsFullPath, OnlyPathsThatNeedNoSearchOrCurrentFolder) {
  const struct {
    PathStyle style;
    const char* path;
    bool full;
  } cases[] = {
      {PathStyle::Windows, "C:\\Apps\\SorvaneVelmora.dll", true},
      {PathStyle::Windows, "c:/apps/x.dll", true},
      {PathStyle::Windows, "\\\\server\\share\\x.dll", true},
      {PathStyle::Windows, "\\\\?\\C:\\x.dll", true},
      {PathStyle::Windows, "SorvaneVelmora.dll", false},
      {PathStyle::Windows, "Svc\\SorvaneVelmora.dll", false},
      {PathStyle::Windows, "C:SorvaneVelmora.dll", false},
      {PathStyle::Windows, "\\Apps\\x.dll", false},
      {PathStyle::Windows, "\\\\\\x.dll", false},
      {PathStyle::Windows, "", false},
      {PathStyle::Windows, "C:", false},
      {PathStyle::Posix, "/opt/svc/libSorvaneVelmora.so", true},
      {PathStyle::Posix, "libSorvaneVelmora.so", false},
      {PathStyle::Posix, "svc/libSorvaneVelmora.so", false},
      {PathStyle::Posix, "C:\\x.dll", false},
      {PathStyle::Posix, "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsFullPath(c.style, W(c.path)), c.full) << c.path;
  }
}

// On Linux a bare "libc.so.6" is a name dlopen would find by searching, so its refusal shows that
// the path rule decides and not a missing file.
TEST(DynamicLibrary, RefusesAnythingButAFullPathAndFindsNothingWhenEmpty) {
  for (const char* name : {"", "SorvaneVelmora.dll", "libc.so.6", "missing/libx.so"}) {
    const DynamicLibrary library = DynamicLibrary::Load(W(name));
    EXPECT_FALSE(library.IsLoaded()) << name;
    EXPECT_EQ(library.Find("anything"), nullptr);
  }
#ifdef _WIN32
  // This path passes the full-path rule, so here it is the load itself that fails, and the result
  // is again an empty library.
  EXPECT_FALSE(DynamicLibrary::Load(W("C:\\no\\such\\folder\\x.dll")).IsLoaded());
#else
  EXPECT_FALSE(DynamicLibrary::Load(W("/no/such/folder/x.so")).IsLoaded());
#endif
}

TEST(DynamicLibrary, MovingHandsOverTheLibrary) {
#ifdef _WIN32
  wchar_t system[260];
  const UINT length = GetSystemDirectoryW(system, 260);
  const WideString path = JoinPath(WideString(system, length), L"kernel32.dll");
  const char* exportName = "GetCurrentProcessId";
#else
  // The C library is always mapped; dlopen by a full path only adds a reference.
  const WideString path = W("/lib/x86_64-linux-gnu/libc.so.6");
  const char* exportName = "getpid";
#endif
  DynamicLibrary first = DynamicLibrary::Load(path);
  ASSERT_TRUE(first.IsLoaded());
  EXPECT_NE(first.Find(exportName), nullptr);
  EXPECT_EQ(first.Find("NoSuchExportAnywhere"), nullptr);
  DynamicLibrary second(std::move(first));
  // Reading the moved-from object is deliberate: a move must leave it empty, or two owners would
  // hold the same handle.
  EXPECT_FALSE(first.IsLoaded());
  EXPECT_TRUE(second.IsLoaded());
  DynamicLibrary third;
  third = std::move(second);
  EXPECT_FALSE(second.IsLoaded());
  // Looking up through the last owner shows that the handle survived both the move construction
  // and the move assignment.
  EXPECT_NE(third.Find(exportName), nullptr);
}

}  // namespace
}  // namespace Sorvane::Platform
