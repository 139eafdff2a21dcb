#pragma once

// Path rules kept apart from the operating-system calls, so that both forms can be checked
// on any build machine.

#include "common/WideText.h"

namespace Sorvane::Platform {

enum class PathStyle {
  Windows,  // backslash preferred, slash accepted, drive letters
  Posix,    // slash only
};

#ifdef _WIN32
inline constexpr PathStyle kNativePathStyle = PathStyle::Windows;
#else
inline constexpr PathStyle kNativePathStyle = PathStyle::Posix;
#endif

// `folder` joined with `name`: the style's separator goes between them unless the folder is
// empty, already ends in a separator, or (Windows) is a bare drive such as "C:", which
// names the drive's current folder and so takes the name directly.
WideString JoinPathWith(PathStyle style, const WideString& folder, const WideString& name);

// True for a path that names one file without any search: on Windows a drive letter with
// a separator ("C:\x", "C:/x") or a UNC or device path ("\\server\share", "\\?\C:\x"); on
// POSIX anything beginning with a slash. "C:x" and "\x" depend on the current drive or
// folder and do not count.
bool IsFullPath(PathStyle style, const WideString& path);

}  // namespace Sorvane::Platform
