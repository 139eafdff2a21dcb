// Stand-in for the reactivator library: starts the program named at the start of the
// command line, with the rest as its arguments and the given show-window value.

#include "platform/win32/UniqueHandle.h"
#include "reactivator/AutoReactivatorSDK.h"
#include "reactivator/CommandLineSplit.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace {

bool StartProgram(const wchar_t* commandLine, std::int32_t showWindow) {
  if (commandLine == nullptr) return false;
  const auto split = Sorvane::Reactivator::SplitProgramName(commandLine);
  if (split.program.empty()) return false;

  // The explicit application name means no search and no shell: exactly the named file
  // is started. The child still sees the whole command line, its own name first.
  std::wstring mutableCommandLine(commandLine);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = static_cast<WORD>(showWindow);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(split.program.c_str(), mutableCommandLine.data(), nullptr, nullptr, FALSE,
                      0, nullptr, nullptr, &startup, &process)) {
    return false;
  }
  // The program runs on its own; nothing here waits for it.
  const Sorvane::Win32::UniqueProcessInformation started(process);
  return true;
}

}  // namespace

extern "C" __declspec(dllexport) bool AutoReactivatorRunProgram(const wchar_t* commandLine,
                                                                std::int32_t showWindow) {
  // Nothing may travel across the library boundary as an exception.
  try {
    return StartProgram(commandLine, showWindow);
  } catch (...) {
    return false;
  }
}

// The launcher finds the export by the name in the shared header; this keeps the two in step.
static_assert(std::string_view(AutoReactivatorSDK::kRunProgramExport) == "AutoReactivatorRunProgram");
[[maybe_unused]] static constexpr AutoReactivatorSDK::RunProgramFunction kExportMatchesContract =
    &AutoReactivatorRunProgram;
