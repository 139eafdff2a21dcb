/*
 * Hands out two shared objects, each built on first use.
 */
#include "AllocationFaults.h"
#include "Win32PipeApi.h"

namespace Sorvane::Windows::IPC::NamedPipes::v0_1 {

Win32PipeApi& PipeApi() noexcept {
  // An entry replaced here stays replaced for later callers.
  static Win32PipeApi api;
  return api;
}

AllocationFaults& InjectedAllocationFaults() noexcept {
  static AllocationFaults faults;
  return faults;
}

}  // namespace Sorvane::Windows::IPC::NamedPipes::v0_1
