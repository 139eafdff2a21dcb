// Every way C++ and C code of the checked build allocates, sent to the guard-page allocator:
// all forms of operator new and delete, and malloc and its family, which the statically linked
// C++ runtime (exceptions, threads, locale) and the thread library call directly. Only the
// checked build links this file.
//
// The C runtime DLL allocates for its own functions (strdup and the like) from its own heap;
// what it hands out is not ours, and goes back to it when freed or resized here.

#include "GuardPageAllocator.h"

#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

using Sorvane::Checked::Allocate;
using Sorvane::Checked::Free;
using Sorvane::Checked::Owns;
using Sorvane::Checked::SizeOf;

// The C runtime DLL's own allocation functions, looked up on first use and kept in plain
// atomics. Not in function-local statics: their thread-safe initialisation takes the thread
// library's once-lock, and that library allocates while it holds the lock, so the first block
// that fell through to the runtime's heap inside such an allocation waited on itself for ever.
// Two threads that race here store the same address.
std::atomic<void*> runtimeMalloc{nullptr};
std::atomic<void*> runtimeFree{nullptr};
std::atomic<void*> runtimeRealloc{nullptr};

template <typename Function>
Function RuntimeFunction(std::atomic<void*>& cached, const char* name) {
  void* function = cached.load(std::memory_order_acquire);
  if (!function) {
    const HMODULE runtime = GetModuleHandleW(L"msvcrt.dll");
    function = runtime ? reinterpret_cast<void*>(GetProcAddress(runtime, name)) : nullptr;
    if (!function) __builtin_trap();
    cached.store(function, std::memory_order_release);
  }
  return reinterpret_cast<Function>(function);
}

void RuntimeFree(void* block) {
  using FreeFunction = void(__cdecl*)(void*);
  RuntimeFunction<FreeFunction>(runtimeFree, "free")(block);
}

void* RuntimeMalloc(std::size_t size) {
  using MallocFunction = void*(__cdecl*)(std::size_t);
  return RuntimeFunction<MallocFunction>(runtimeMalloc, "malloc")(size);
}

// A guarded block, or past the allocator's budget one from the C runtime's heap (which gives
// 16-byte alignment and no more).
void* AllocateAnyhow(std::size_t size, std::size_t alignment) {
  if (void* block = Allocate(size, alignment)) return block;
  return alignment <= 16 ? RuntimeMalloc(size == 0 ? 1 : size) : nullptr;
}

void FreeAnyhow(void* block, std::size_t expectedSize = 0) {
  if (!block) return;
  if (Owns(block)) {
    Free(block, expectedSize);
  } else {
    RuntimeFree(block);
  }
}

void* RuntimeRealloc(void* block, std::size_t size) {
  using ReallocFunction = void*(__cdecl*)(void*, std::size_t);
  return RuntimeFunction<ReallocFunction>(runtimeRealloc, "realloc")(block, size);
}

// operator new's loop: the new-handler may free memory, else std::bad_alloc.
void* NewBlock(std::size_t size, std::size_t alignment) {
  for (;;) {
    if (void* block = AllocateAnyhow(size, alignment)) return block;
    const std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    handler();
  }
}

void* NewBlockOrNull(std::size_t size, std::size_t alignment) noexcept {
  try {
    return NewBlock(size, alignment);
  } catch (...) {
    return nullptr;
  }
}

std::size_t AlignmentOf(std::align_val_t alignment) { return static_cast<std::size_t>(alignment); }

}  // namespace

void* operator new(std::size_t size) { return NewBlock(size, 0); }
void* operator new[](std::size_t size) { return NewBlock(size, 0); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return NewBlockOrNull(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return NewBlockOrNull(size, 0); }
void* operator new(std::size_t size, std::align_val_t alignment) { return NewBlock(size, AlignmentOf(alignment)); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return NewBlock(size, AlignmentOf(alignment)); }
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return NewBlockOrNull(size, AlignmentOf(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return NewBlockOrNull(size, AlignmentOf(alignment));
}

void operator delete(void* block) noexcept { FreeAnyhow(block); }
void operator delete[](void* block) noexcept { FreeAnyhow(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { FreeAnyhow(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { FreeAnyhow(block); }
// A sized delete must name the size of the block: a mismatch is a fault of its own (a
// delete through the wrong type), and traps.
void operator delete(void* block, std::size_t size) noexcept { FreeAnyhow(block, size); }
// Arrays of objects with destructors carry a hidden count before them, so the size given
// here is not the one asked for: only the block itself is checked.
void operator delete[](void* block, std::size_t) noexcept { FreeAnyhow(block); }
void operator delete(void* block, std::align_val_t) noexcept { FreeAnyhow(block); }
void operator delete[](void* block, std::align_val_t) noexcept { FreeAnyhow(block); }
void operator delete(void* block, std::size_t size, std::align_val_t) noexcept { FreeAnyhow(block, size); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { FreeAnyhow(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { FreeAnyhow(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { FreeAnyhow(block); }

extern "C" {

void* __cdecl malloc(std::size_t size) {
  void* block = AllocateAnyhow(size, 0);
  if (!block) errno = ENOMEM;
  return block;
}

void* __cdecl calloc(std::size_t count, std::size_t size) {
  if (size != 0 && count > static_cast<std::size_t>(-1) / size) {
    errno = ENOMEM;
    return nullptr;
  }
  // Freshly committed pages are zero; a block from the runtime's heap, past the budget, is not,
  // and thread-local storage takes its table of slots from calloc: a slot left as garbage reads
  // as a variable that already exists, somewhere in the heap.
  void* block = malloc(count * size);
  if (block && !Owns(block)) std::memset(block, 0, count * size);
  return block;
}

void __cdecl free(void* block) { FreeAnyhow(block); }

void* __cdecl realloc(void* block, std::size_t size) {
  if (!block) return malloc(size);
  if (!Owns(block)) return RuntimeRealloc(block, size);
  if (size == 0) {
    Free(block);
    return nullptr;
  }
  void* moved = malloc(size);
  if (!moved) return nullptr;
  const std::size_t old = SizeOf(block);
  std::memcpy(moved, block, old < size ? old : size);
  Free(block);
  return moved;
}

}  // extern "C"
