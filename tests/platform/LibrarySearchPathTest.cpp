/*
 * Sets the extra folder for library searches, reads it back through the platform layer and on
 * Windows from the system too, then clears it with a null pointer.
 */
#include "platform/LibrarySearchPath.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

namespace Sorvane::Platform {
namespace {

#ifdef _WIN32
std::wstring SystemSearchFolder() {
  wchar_t buffer[1024] = {};
  const DWORD length = GetDllDirectoryW(1024, buffer);
  // The returned length leaves out the terminator and is 0 when no folder is set, which gives an
  // empty string.
  return std::wstring(buffer, length);
}
#endif

TEST(LibrarySearchFolder, SetThenRestored) {
  const WideString folder = SORVANE_WIDE("C:\\Apps\\Svc");
  SetLibrarySearchFolder(&folder);
  EXPECT_EQ(CurrentLibrarySearchFolder(), folder);
#ifdef _WIN32
  EXPECT_EQ(SystemSearchFolder(), folder);
#endif
  SetLibrarySearchFolder(nullptr);
  EXPECT_EQ(CurrentLibrarySearchFolder(), WideString());
#ifdef _WIN32
  EXPECT_EQ(SystemSearchFolder(), std::wstring());
#endif
}

}  // namespace
}  // namespace Sorvane::Platform
