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

#include <utility>

namespace Sorvane::Win32 {

template <typename Traits>
class UniqueResource {
 public:
  using Type = typename Traits::Type;

  UniqueResource() noexcept = default;
  explicit UniqueResource(Type owned) noexcept : value(owned) {}
  ~UniqueResource() { Close(); }

  UniqueResource(UniqueResource&& other) noexcept : value(other.Release()) {}
  UniqueResource& operator=(UniqueResource&& other) noexcept {
    if (this != &other) {
      Reset(other.Release());
    }
    return *this;
  }
  UniqueResource(const UniqueResource&) = delete;
  UniqueResource& operator=(const UniqueResource&) = delete;

  Type Get() const noexcept { return value; }
  bool IsValid() const noexcept { return value != Traits::Empty(); }
  explicit operator bool() const noexcept { return IsValid(); }

  // Hands the value to a caller that takes over closing it.
  [[nodiscard]] Type Release() noexcept { return std::exchange(value, Traits::Empty()); }

  // Keeps the thread's last error across the close, so that a caller may hand over what a
  // call returned and only then ask why it failed:
  //   pipe.Reset(CreateFileW(...)); return pipe ? 0 : GetLastError();
  void Reset(Type replacement = Traits::Empty()) noexcept {
    const Type old = std::exchange(value, replacement);
    if (old != Traits::Empty()) {
      const DWORD callersError = ::GetLastError();
      Traits::Close(old);
      ::SetLastError(callersError);
    }
  }

 private:
  void Close() noexcept { Reset(); }

  Type value = Traits::Empty();
};

struct NullEmptyHandleTraits {
  using Type = HANDLE;
  static Type Empty() noexcept { return nullptr; }
  static void Close(Type handle) noexcept { SORVANE_CLEANUP(::CloseHandle(handle)); }
};

struct InvalidEmptyHandleTraits {
  using Type = HANDLE;
  static Type Empty() noexcept { return INVALID_HANDLE_VALUE; }
  static void Close(Type handle) noexcept { SORVANE_CLEANUP(::CloseHandle(handle)); }
};

struct ServiceHandleTraits {
  using Type = SC_HANDLE;
  static Type Empty() noexcept { return nullptr; }
  static void Close(Type handle) noexcept { SORVANE_CLEANUP(::CloseServiceHandle(handle)); }
};

struct EventSourceTraits {
  using Type = HANDLE;
  static Type Empty() noexcept { return nullptr; }
  static void Close(Type source) noexcept { SORVANE_CLEANUP(::DeregisterEventSource(source)); }
};

struct ModuleTraits {
  using Type = HMODULE;
  static Type Empty() noexcept { return nullptr; }
  static void Close(Type module) noexcept { SORVANE_CLEANUP(::FreeLibrary(module)); }
};

struct LocalMemoryTraits {
  using Type = HLOCAL;
  static Type Empty() noexcept { return nullptr; }
  static void Close(Type memory) noexcept { SORVANE_CLEANUP(::LocalFree(memory) == nullptr); }
};

struct CoTaskMemoryTraits {
  using Type = void*;
  static Type Empty() noexcept { return nullptr; }
  static void Close(Type memory) noexcept { ::CoTaskMemFree(memory); }
};

struct RegistryKeyTraits {
  using Type = HKEY;
  static Type Empty() noexcept { return nullptr; }
  static void Close(Type key) noexcept {
    // Registry calls answer with their error instead of setting the thread's.
    const LONG closed = ::RegCloseKey(key);
    SORVANE_RULE(closed == ERROR_SUCCESS, "RegCloseKey failed");
  }
};

// Events, threads, processes: whatever CreateEvent, CreateThread, CreateProcess and
// OpenProcess return, which is null on failure.
using UniqueHandle = UniqueResource<NullEmptyHandleTraits>;
// Files and pipe instances: whatever CreateFile and CreateNamedPipe return, which is
// INVALID_HANDLE_VALUE on failure.
using UniqueFileHandle = UniqueResource<InvalidEmptyHandleTraits>;
// The service control manager and the services opened through it.
using UniqueServiceHandle = UniqueResource<ServiceHandleTraits>;
// Event log sources registered with RegisterEventSource.
using UniqueEventSource = UniqueResource<EventSourceTraits>;
// Libraries loaded with LoadLibrary.
using UniqueModule = UniqueResource<ModuleTraits>;
// What the system allocates for its caller with LocalAlloc: security descriptors made from
// SDDL, and the SDDL made from them.
using UniqueLocalMemory = UniqueResource<LocalMemoryTraits>;
// What the shell and COM allocate for their caller with CoTaskMemAlloc: known folders' paths.
using UniqueCoTaskMemory = UniqueResource<CoTaskMemoryTraits>;
// Registry keys opened or created with RegOpenKeyEx and RegCreateKeyEx (not the predefined
// roots such as HKEY_LOCAL_MACHINE, which nobody closes).
using UniqueRegistryKey = UniqueResource<RegistryKeyTraits>;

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
