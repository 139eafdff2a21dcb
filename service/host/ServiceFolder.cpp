#include "service/host/ServiceFolder.h"

namespace Sorvane::ServiceHost {
namespace {

bool IsSeparator(WideChar c) {
  return c == WideChar('\\') || c == WideChar('/');
}

bool IsDriveLetter(WideChar c) {
  return (c >= WideChar('A') && c <= WideChar('Z')) || (c >= WideChar('a') && c <= WideChar('z'));
}

// Length of the drive or share that opens the path, 0 when there is none.
std::size_t RootNameLength(WideStringView path) {
  if (path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == WideChar(':')) {
    return 2;
  }
  // "\\server\share": two separators, then two components. Three separators in a row are
  // just a rooted path.
  if (path.size() >= 3 && IsSeparator(path[0]) && IsSeparator(path[1]) && !IsSeparator(path[2])) {
    std::size_t position = 2;
    while (position < path.size() && !IsSeparator(path[position])) {
      ++position;
    }
    while (position < path.size() && IsSeparator(path[position])) {
      ++position;
    }
    while (position < path.size() && !IsSeparator(path[position])) {
      ++position;
    }
    return position;
  }
  return 0;
}

}  // namespace

WideString ServiceFolderOf(WideStringView executablePath) {
  std::size_t bodyStart = RootNameLength(executablePath);
  while (bodyStart < executablePath.size() && IsSeparator(executablePath[bodyStart])) {
    ++bodyStart;
  }
  std::size_t end = executablePath.size();
  while (end > bodyStart && !IsSeparator(executablePath[end - 1])) {
    --end;
  }
  while (end > bodyStart && IsSeparator(executablePath[end - 1])) {
    --end;
  }
  return WideString(executablePath.substr(0, end));
}

}  // namespace Sorvane::ServiceHost
