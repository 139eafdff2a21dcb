#pragma once

// A symbolic link to a folder, for tests that plant one where the service keeps its folders.
// Windows makes it with CreateSymbolicLinkW. Wine answers that call with success and makes
// nothing, but shows its host's symbolic links as reparse points; there the host's ln makes
// it, which Wine can start. Either way the link is only taken as made once the system shows
// it as a reparse point.

#include <windows.h>

#include <chrono>
#include <string>
#include <thread>

namespace Sorvane::Testing {

inline bool IsReparsePoint(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

inline bool MakeFolderLink(const std::wstring& link, const std::wstring& target) {
  if (CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY) && IsReparsePoint(link)) {
    return true;
  }
  using UnixName = char*(CDECL*)(const wchar_t*);
  const auto unixName = reinterpret_cast<UnixName>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (unixName == nullptr) return false;
  char* unixLink = unixName(link.c_str());
  char* unixTarget = unixName(target.c_str());
  std::wstring commandLine;
  if (unixLink != nullptr && unixTarget != nullptr) {
    // Wine splits the line into the host program's arguments as Windows programs do.
    const std::string text = std::string("ln -s \"") + unixTarget + "\" \"" + unixLink + "\"";
    commandLine.assign(text.begin(), text.end());
  }
  HeapFree(GetProcessHeap(), 0, unixLink);
  HeapFree(GetProcessHeap(), 0, unixTarget);
  if (commandLine.empty()) return false;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(L"Z:\\bin\\ln", commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return false;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  // A host process cannot be waited for from inside Wine: the link is there when it shows.
  for (int tries = 0; tries < 600 && !IsReparsePoint(link); ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return IsReparsePoint(link);
}

}  // namespace Sorvane::Testing
