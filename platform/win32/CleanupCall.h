#pragma once

// Calls that take something down (cancel a handle's I/O, disconnect a pipe instance, set or
// reset an event of our own) on a path that goes on whatever they answer. Each call site names
// the failures that are no fault there, as in libuv's `assert(r || GetLastError() ==
// ERROR_NOT_FOUND)`; any other failure means a handle or a state is not what the code believes,
// and breaks a rule (common/RuleCheck.h). The call itself always runs, checks or not.
//
//   SORVANE_CLEANUP(CancelIo(pipe.Get()), ERROR_NOT_FOUND);   // nothing was pending
//   SORVANE_CLEANUP(SetEvent(stop.Get()));                      // must succeed

#include "common/RuleCheck.h"

#include <windows.h>

#include <cstdio>
#include <initializer_list>

namespace Sorvane::Win32 {

inline void CheckCleanup(BOOL succeeded, std::initializer_list<DWORD> harmless, const char* call, const char* file,
                         int line) noexcept {
#if defined(SORVANE_RULE_CHECKS)
  if (succeeded) {
    return;
  }
  const DWORD error = ::GetLastError();
  for (const DWORD expected : harmless) {
    if (error == expected) {
      return;
    }
  }
  char rule[256];
  std::snprintf(rule, sizeof(rule), "%s failed with error %lu", call, static_cast<unsigned long>(error));
  RuleBroken(rule, file, line);
#else
  (void)succeeded;
  (void)harmless;
  (void)call;
  (void)file;
  (void)line;
#endif
}

}  // namespace Sorvane::Win32

#define SORVANE_CLEANUP(call, ...) \
  ::Sorvane::Win32::CheckCleanup((call), {__VA_ARGS__}, #call, __FILE__, __LINE__)
