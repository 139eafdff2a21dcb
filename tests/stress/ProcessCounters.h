#pragma once

// What the soak watches in the service's process from outside, as Task Manager would:
// private bytes, open handles and threads.

#include <windows.h>

#include <cstddef>
#include <optional>

namespace Stress {

struct ProcessCounters {
  std::size_t privateBytes = 0;
  DWORD handles = 0;
  DWORD threads = 0;
};

// Nothing when the process cannot be opened or asked.
std::optional<ProcessCounters> SampleProcess(DWORD processId);

}  // namespace Stress
