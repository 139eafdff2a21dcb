#pragma once

// What the soak watches in the service's process from outside, as Task Manager would:
// private bytes, open handles and threads.

#include <windows.h>

#include <cstddef>
#include <map>
#include <optional>
#include <string>

namespace Stress {

struct ProcessCounters {
  std::size_t privateBytes = 0;
  DWORD handles = 0;
  DWORD threads = 0;
};

// Nothing when the process cannot be opened or asked.
std::optional<ProcessCounters> SampleProcess(DWORD processId);

// The process's handles by kind ("File", "Event", "Thread", ...): what a count that did not
// come back is made of. Empty when the process cannot be opened.
std::map<std::string, DWORD> HandleKinds(DWORD processId);

}  // namespace Stress
