#pragma once

// Every Windows handle the code owns is held by one of the types at the bottom of this
// file, and this is the only file that closes one. Each kind of handle has its own type
// because Windows marks "no handle" differently per kind (null for events, threads,
// processes, the service manager, modules and registry keys; INVALID_HANDLE_VALUE for files
// and pipes), and mixing the two is how a handle gets leaked or a wrong one closed.
//
// A close that fails means the value was not a live handle of that kind: closed twice, or
// never ours. Nothing can be done about it where it happens, and going on would close
// whatever handle later takes the same value, so it breaks a rule (common/RuleCheck.h).

#include "platform/win32/CleanupCall.h"

#include <windows.h>
#include <combaseapi.h>

#include <cstdint>
#include <type_traits>
#include <utility>

namespace Sorvane::Win32 {

// How each kind is closed, and how its close says that it failed.
namespace Closing {

inline void KernelHandle(HANDLE handle) noexcept { SORVANE_CLEANUP(::CloseHandle(handle)); }
inline void ServiceHandle(SC_HANDLE handle) noexcept { SORVANE_CLEANUP(::CloseServiceHandle(handle)); }
inline void EventSource(HANDLE source) noexcept { SORVANE_CLEANUP(::DeregisterEventSource(source)); }
inline void Module(HMODULE module) noexcept { SORVANE_CLEANUP(::FreeLibrary(module)); }
inline void LocalMemory(HLOCAL memory) noexcept { SORVANE_CLEANUP(::LocalFree(memory) == nullptr); }
inline void CoTaskMemory(void* memory) noexcept { ::CoTaskMemFree(memory); }
inline void RegistryKey(HKEY key) noexcept {
  // Registry calls answer with their error instead of setting the thread's.
  const LONG closed = ::RegCloseKey(key);
  SORVANE_RULE(closed == ERROR_SUCCESS, "RegCloseKey failed");
}

}  // namespace Closing

// The one owner of every kind: `Type` is what the opening call returns, `none` the value it
// returns on failure (a number, because INVALID_HANDLE_VALUE is a cast that no template
// argument can hold), `close` what gives a live value back.
template <typename Type, std::intptr_t none, auto close>
class UniqueResource {
  static_assert(std::is_nothrow_invocable_v<decltype(close), Type>, "a close that cannot throw, taking the value");

 public:
  UniqueResource() noexcept = default;
  explicit UniqueResource(Type owned) noexcept : value(owned) {}
  ~UniqueResource() { Reset(); }

  UniqueResource(UniqueResource&& other) noexcept : value(other.Release()) {}
  UniqueResource& operator=(UniqueResource&& other) noexcept {
    if (this != &other) {
      Reset(other.Release());
    }
    return *this;
  }
  UniqueResource(const UniqueResource&) = delete;
  UniqueResource& operator=(const UniqueResource&) = delete;

  static Type Empty() noexcept {
    if constexpr (std::is_pointer_v<Type>) {
      return reinterpret_cast<Type>(none);
    } else {
      return static_cast<Type>(none);
    }
  }

  Type Get() const noexcept { return value; }
  bool IsValid() const noexcept { return value != Empty(); }
  explicit operator bool() const noexcept { return IsValid(); }

  // Hands the value to a caller that takes over closing it.
  [[nodiscard]] Type Release() noexcept { return std::exchange(value, Empty()); }

  // Keeps the thread's last error across the close, so that a caller may hand over what a
  // call returned and only then ask why it failed:
  //   pipe.Reset(CreateFileW(...)); return pipe ? 0 : GetLastError();
  void Reset(Type replacement = Empty()) noexcept {
    const Type old = std::exchange(value, replacement);
    if (old != Empty()) {
      const DWORD callersError = ::GetLastError();
      close(old);
      ::SetLastError(callersError);
    }
  }

 private:
  Type value = Empty();
};

// Events, threads, processes, tokens: whatever CreateEvent, CreateThread, CreateProcess and
// OpenProcess return, which is null on failure.
using UniqueHandle = UniqueResource<HANDLE, 0, Closing::KernelHandle>;
// Files and pipe instances: whatever CreateFile and CreateNamedPipe return, which is
// INVALID_HANDLE_VALUE on failure.
using UniqueFileHandle = UniqueResource<HANDLE, -1, Closing::KernelHandle>;
// The service control manager and the services opened through it.
using UniqueServiceHandle = UniqueResource<SC_HANDLE, 0, Closing::ServiceHandle>;
// Event log sources registered with RegisterEventSource.
using UniqueEventSource = UniqueResource<HANDLE, 0, Closing::EventSource>;
// Libraries loaded with LoadLibrary.
using UniqueModule = UniqueResource<HMODULE, 0, Closing::Module>;
// What the system allocates for its caller with LocalAlloc: security descriptors made from
// SDDL, and the SDDL made from them.
using UniqueLocalMemory = UniqueResource<HLOCAL, 0, Closing::LocalMemory>;
// What the shell and COM allocate for their caller with CoTaskMemAlloc: known folders' paths.
using UniqueCoTaskMemory = UniqueResource<void*, 0, Closing::CoTaskMemory>;
// Registry keys opened or created with RegOpenKeyEx and RegCreateKeyEx (not the predefined
// roots such as HKEY_LOCAL_MACHINE, which nobody closes).
using UniqueRegistryKey = UniqueResource<HKEY, 0, Closing::RegistryKey>;

// What CreateProcess hands back: two handles, the new process and its first thread, both
// of which the caller must close, though most callers want only the first. Taking both at
// once is what keeps the thread's handle from being forgotten.
class UniqueProcessInformation {
 public:
  UniqueProcessInformation() noexcept = default;
  explicit UniqueProcessInformation(const PROCESS_INFORMATION& started) noexcept
      : process(started.hProcess), thread(started.hThread), processId(started.dwProcessId) {}

  HANDLE Process() const noexcept { return process.Get(); }
  HANDLE Thread() const noexcept { return thread.Get(); }
  DWORD ProcessId() const noexcept { return processId; }
  explicit operator bool() const noexcept { return process.IsValid(); }

 private:
  UniqueHandle process;
  UniqueHandle thread;
  DWORD processId = 0;
};

}  // namespace Sorvane::Win32
