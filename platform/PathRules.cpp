/*
 * Joins and classifies paths by their characters alone, without asking the file system. The style
 * is a parameter throughout; only JoinPath fixes it to the build platform's.
 */
#include "platform/PathRules.h"

#include "platform/DynamicLibrary.h"

namespace Sorvane::Platform {
namespace {

bool IsSeparator(PathStyle style, WideChar c) {
  return c == SORVANE_WIDE('/') || (style == PathStyle::Windows && c == SORVANE_WIDE('\\'));
}

bool IsDriveLetter(WideChar c) {
  return (c >= SORVANE_WIDE('A') && c <= SORVANE_WIDE('Z')) || (c >= SORVANE_WIDE('a') && c <= SORVANE_WIDE('z'));
}

bool IsBareDrive(const WideString& folder) {
  return folder.size() == 2 && IsDriveLetter(folder[0]) && folder[1] == SORVANE_WIDE(':');
}

}  // namespace

WideString JoinPathWith(PathStyle style, const WideString& folder, const WideString& name) {
  if (folder.empty()) {
    return name;
  }
  // "C:" with "x" gives "C:x"; a backslash between them would name the drive's root instead. Under
  // Posix "C:" is an ordinary folder name and gives "C:/x".
  if (IsSeparator(style, folder.back()) || (style == PathStyle::Windows && IsBareDrive(folder))) {
    return folder + name;
  }
  WideString joined;
  joined.reserve(folder.size() + 1 + name.size());
  joined += folder;
  joined.push_back(style == PathStyle::Windows ? SORVANE_WIDE('\\') : SORVANE_WIDE('/'));
  joined += name;
  return joined;
}

bool IsFullPath(PathStyle style, const WideString& path) {
  if (style == PathStyle::Posix) {
    return !path.empty() && path[0] == SORVANE_WIDE('/');
  }
  // The size test comes first, so the three indexed characters exist; "C:\" alone already passes.
  if (path.size() >= 3 && IsDriveLetter(path[0]) && path[1] == SORVANE_WIDE(':') && IsSeparator(style, path[2])) {
    return true;
  }
  // The third character must start a name: "\\?\C:\x" passes with '?', "\\\x" does not.
  return path.size() >= 3 && IsSeparator(style, path[0]) && IsSeparator(style, path[1]) &&
         !IsSeparator(style, path[2]);
}

WideString JoinPath(const WideString& folder, const WideString& name) {
  return JoinPathWith(kNativePathStyle, folder, name);
}

}  // namespace Sorvane::Platform
