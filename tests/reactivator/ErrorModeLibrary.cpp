// Stands in for the reactivator library in one launcher test: instead of starting a program
// it records the error modes in force at the moment it would start one, the process's (which
// a started program inherits) and the calling thread's, in the file its command line names.

#include "platform/win32/UniqueHandle.h"
#include "reactivator/AutoReactivatorSDK.h"

#include <windows.h>

#include <cstdint>
#include <string>

extern "C" __declspec(dllexport) bool AutoReactivatorRunProgram(const wchar_t* commandLine, std::int32_t) {
  std::wstring path = commandLine == nullptr ? L"" : commandLine;
  if (path.size() >= 2 && path.front() == L'"' && path.back() == L'"') path = path.substr(1, path.size() - 2);
  const std::wstring record = std::to_wstring(GetErrorMode()) + L" " + std::to_wstring(GetThreadErrorMode());
  const Sorvane::Win32::UniqueFileHandle file(
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  DWORD written = 0;
  return WriteFile(file.Get(), record.data(), static_cast<DWORD>(record.size() * sizeof(wchar_t)), &written, nullptr) !=
         FALSE;
}
