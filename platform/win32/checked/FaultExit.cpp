// In the checked build, a program that faults ends at once with the fault's code, which its
// parent, ctest and the test harness all see: an access violation (0xC0000005) for an overflow
// or a use after free, an illegal instruction (0xC000001D) for a trap of the undefined
// behaviour checks or of the allocator. Wine's default is to start its debugger, which prints
// a backtrace and leaves the process to end with code 0, as if it had passed. Linked into
// executables only: a library that is unloaded must not leave its filter behind.

#include <windows.h>

#include <cstdio>

namespace {

LONG WINAPI EndWithTheFault(EXCEPTION_POINTERS* exception) {
  const EXCEPTION_RECORD& record = *exception->ExceptionRecord;
  char line[200];
  int length = std::snprintf(line, sizeof line, "checked build: unhandled exception 0x%08lX at %p",
                             static_cast<unsigned long>(record.ExceptionCode), record.ExceptionAddress);
  if (record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record.NumberParameters >= 2 && length > 0) {
    length += std::snprintf(line + length, sizeof line - static_cast<std::size_t>(length), ", %s %p",
                            record.ExceptionInformation[0] ? "writing" : "reading",
                            reinterpret_cast<void*>(record.ExceptionInformation[1]));
  }
  if (length > 0 && static_cast<std::size_t>(length) < sizeof line - 1) line[length++] = '\n';
  DWORD written = 0;
  if (length > 0) WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, static_cast<DWORD>(length), &written, nullptr);
  TerminateProcess(GetCurrentProcess(), record.ExceptionCode);
  return EXCEPTION_EXECUTE_HANDLER;
}

const bool installed = (SetUnhandledExceptionFilter(EndWithTheFault), true);

}  // namespace

// A failed libstdc++ assertion prints its condition and calls abort, which the C runtime
// turns into exit code 3, and a program may end with 3 for reasons of its own. Trapping
// instead ends it like every other fault the checked build finds.
extern "C" void __cdecl abort(void) { __builtin_trap(); }
