#include "ProcessCounters.h"

#include "platform/win32/UniqueHandle.h"

#include <psapi.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <algorithm>
#include <cstdint>
namespace Stress {
namespace {

// Calls `visit` with a copy of each handle of `process`, found by duplicating each possible
// value. Handle values are multiples of 4 and handed out lowest first, so the search ends
// after a long run of values that are not handles.
template <typename Visit>
void ForEachHandleCopy(HANDLE process, Visit visit) {
  constexpr std::uintptr_t kEnoughMisses = 4096;
  std::uintptr_t misses = 0;
  for (std::uintptr_t value = 4; misses < kEnoughMisses; value += 4) {
    HANDLE copy = nullptr;
    if (DuplicateHandle(process, reinterpret_cast<HANDLE>(value), GetCurrentProcess(), &copy, 0, FALSE,
                        DUPLICATE_SAME_ACCESS)) {
      const Sorvane::Win32::UniqueHandle owned(copy);
      visit(owned.Get());
      misses = 0;
    } else {
      ++misses;
    }
  }
}

DWORD CountHandlesByDuplicating(HANDLE process) {
  DWORD count = 0;
  ForEachHandleCopy(process, [&](HANDLE) { ++count; });
  return count;
}

std::string KindOf(HANDLE handle) {
  alignas(PUBLIC_OBJECT_TYPE_INFORMATION) char buffer[1024] = {};
  if (!NT_SUCCESS(NtQueryObject(handle, ObjectTypeInformation, buffer, sizeof(buffer), nullptr))) return "?";
  const auto& type = *reinterpret_cast<const PUBLIC_OBJECT_TYPE_INFORMATION*>(buffer);
  std::string kind;
  for (USHORT i = 0; i < type.TypeName.Length / sizeof(wchar_t); ++i) {
    kind.push_back(type.TypeName.Buffer[i] < 0x80 ? static_cast<char>(type.TypeName.Buffer[i]) : '?');
  }
  return kind;
}

}  // namespace

std::optional<ProcessCounters> SampleProcess(DWORD processId) {
  Sorvane::Win32::UniqueHandle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | PROCESS_DUP_HANDLE, FALSE, processId));
  if (!process) return std::nullopt;
  ProcessCounters counters;
  PROCESS_MEMORY_COUNTERS_EX memory{};
  memory.cb = sizeof(memory);
  if (!GetProcessMemoryInfo(process.Get(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory), sizeof(memory)) ||
      !GetProcessHandleCount(process.Get(), &counters.handles)) {
    return std::nullopt;
  }
  // Windows gives the commit charge twice, as PrivateUsage and as PagefileUsage; Wine fills only
  // the second for another process (from the Linux process's anonymous memory).
  counters.privateBytes = std::max<std::size_t>(memory.PrivateUsage, memory.PagefileUsage);
  // Wine answers 0 for another process's handle count: there the handles are counted one by one.
  if (counters.handles == 0) counters.handles = CountHandlesByDuplicating(process.Get());
  // Threads have no counter of their own: a snapshot of every thread, counted by owner.
  Sorvane::Win32::UniqueFileHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  if (!snapshot) return std::nullopt;
  THREADENTRY32 thread{};
  thread.dwSize = sizeof(thread);
  for (BOOL more = Thread32First(snapshot.Get(), &thread); more; more = Thread32Next(snapshot.Get(), &thread)) {
    counters.threads += thread.th32OwnerProcessID == processId ? 1 : 0;
  }
  return counters;
}

std::map<std::string, DWORD> HandleKinds(DWORD processId) {
  std::map<std::string, DWORD> kinds;
  Sorvane::Win32::UniqueHandle process(OpenProcess(PROCESS_DUP_HANDLE, FALSE, processId));
  if (process) ForEachHandleCopy(process.Get(), [&](HANDLE handle) { ++kinds[KindOf(handle)]; });
  return kinds;
}

}  // namespace Stress
