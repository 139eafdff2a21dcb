#pragma once

// How long each step of the stop may take before the service manager may count it as hung,
// and so how long whoever waits for the stop must be ready to wait.

#include <chrono>

namespace Sorvane::ServiceHost {

// Destroying the server waits up to 10 s for cancelled pipe operations, then joins its thread.
inline constexpr std::chrono::milliseconds kServerCloseAllowance{15000};
// The engine stops its threads and keeps what it must keep at its end; a real engine's data
// may take a while to write.
inline constexpr std::chrono::milliseconds kEngineCloseAllowance{30000};
// Flushing and closing one file.
inline constexpr std::chrono::milliseconds kLogCloseAllowance{5000};
inline constexpr std::chrono::milliseconds kStopAllowance =
    kServerCloseAllowance + kEngineCloseAllowance + kLogCloseAllowance;
// After SERVICE_STOPPED the process still has to end: the entry point waits at most this long
// for the service's own thread to leave the service object.
inline constexpr std::chrono::milliseconds kServiceMainDoneAllowance{10000};

}  // namespace Sorvane::ServiceHost
