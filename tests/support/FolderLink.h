#pragma once

// A symbolic link to a folder, for tests that plant one where the service keeps its folders.
// Windows makes it with CreateSymbolicLinkW. Wine answers that call with success and makes
// nothing, but shows its host's symbolic links as reparse points; there the host's ln makes
// it, which Wine can start. Either way the link is only taken as made once the system shows
// it as a reparse point.

#include <windows.h>

#include <chrono>
#include <initializer_list>
#include <string>
#include <thread>

namespace Sorvane::Testing {

inline bool IsReparsePoint(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Wine's own name for a path on its host; empty elsewhere.
inline std::string HostPath(const std::wstring& path) {
  using UnixName = char*(CDECL*)(const wchar_t*);
  const auto unixName = reinterpret_cast<UnixName>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (unixName == nullptr) return {};
  char* name = unixName(path.c_str());
  std::string result = name != nullptr ? name : "";
  HeapFree(GetProcessHeap(), 0, name);
  return result;
}

// Starts one of the host's programs with `arguments`, each quoted: Wine splits the line into
// the host program's arguments as Windows programs do.
inline bool RunHostProgram(const wchar_t* program, std::initializer_list<std::string> arguments) {
  std::string text = "host";
  for (const std::string& argument : arguments) text += " \"" + argument + "\"";
  std::wstring commandLine(text.begin(), text.end());
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    return false;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

// A host process cannot be waited for from inside Wine: what it does is done when it shows.
template <typename Done>
bool WaitUntil(Done done) {
  for (int tries = 0; tries < 600 && !done(); ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return done();
}

inline bool MakeFolderLink(const std::wstring& link, const std::wstring& target) {
  if (CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY) && IsReparsePoint(link)) {
    return true;
  }
  const std::string hostLink = HostPath(link);
  const std::string hostTarget = HostPath(target);
  if (hostLink.empty() || hostTarget.empty() || !RunHostProgram(L"Z:\\bin\\ln", {"-s", hostTarget, hostLink})) {
    return false;
  }
  return WaitUntil([&] { return IsReparsePoint(link); });
}

// Removes the link itself. Wine would delete what the link points to through any Win32 call,
// so there the host's rm takes it.
inline bool RemoveFolderLink(const std::wstring& link) {
  const std::string hostLink = HostPath(link);
  if (hostLink.empty()) return RemoveDirectoryW(link.c_str()) != FALSE;
  if (!RunHostProgram(L"Z:\\bin\\rm", {"-f", hostLink})) return false;
  return WaitUntil([&] { return GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES; });
}

}  // namespace Sorvane::Testing
