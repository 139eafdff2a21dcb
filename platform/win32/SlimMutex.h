#pragma once

// A mutex over the system's slim reader/writer lock, for std::lock_guard, std::unique_lock and
// std::shared_lock. This toolchain's std::mutex and std::shared_mutex go through its
// POSIX-thread layer, which spins on a lock of its own, keeps an event per contended mutex,
// and takes a mutex inside every shared lock; a slim lock is one interlocked operation when
// nobody holds it, needs no setup or cleanup and allocates nothing. It is not fair, and one
// thread cannot take it twice.

#include <windows.h>

namespace Sorvane::Win32 {

class SlimMutex {
 public:
  SlimMutex() noexcept = default;
  SlimMutex(const SlimMutex&) = delete;
  SlimMutex& operator=(const SlimMutex&) = delete;

  void lock() noexcept { AcquireSRWLockExclusive(&slim); }
  bool try_lock() noexcept { return TryAcquireSRWLockExclusive(&slim) != FALSE; }
  void unlock() noexcept { ReleaseSRWLockExclusive(&slim); }
  void lock_shared() noexcept { AcquireSRWLockShared(&slim); }
  bool try_lock_shared() noexcept { return TryAcquireSRWLockShared(&slim) != FALSE; }
  void unlock_shared() noexcept { ReleaseSRWLockShared(&slim); }

 private:
  SRWLOCK slim = SRWLOCK_INIT;
};

}  // namespace Sorvane::Win32
