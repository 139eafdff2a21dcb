#pragma once

// The one call between the launcher and the reactivator library. Both sides include this
// header, so the export's name, signature and meaning live in one place.

#include <cstdint>
#include <stdexcept>

namespace AutoReactivatorSDK {

// The library exports RunProgram with C linkage under this plain name:
//   extern "C" bool AutoReactivatorRunProgram(const wchar_t* commandLine, std::int32_t showWindow);
// commandLine: zero-terminated; the program to start comes first (quoted when its path
// holds blanks), its arguments follow. showWindow: the SW_ value the program's first
// window should use. Returns whether the program was started.
inline constexpr char kRunProgramExport[] = "AutoReactivatorRunProgram";
using RunProgramFunction = bool (*)(const wchar_t* commandLine, std::int32_t showWindow);

// Raised by the launcher's RunProgram when the library or its export cannot be bound.
class LibraryUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// In the launcher: binds the library at the first call, from the launcher's own folder.
bool RunProgram(const wchar_t* commandLine, std::int32_t showWindow);

// Exit codes of SorvaneReactivator.exe.
inline constexpr int kExitNotStarted = 0;
inline constexpr int kExitStarted = 1;
// The library or its export could not be bound: nothing was run.
inline constexpr int kExitLibraryUnavailable = 2;

}  // namespace AutoReactivatorSDK
