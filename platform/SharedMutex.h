#pragma once

// The reader/writer mutex of code that runs on both targets: on Windows the system's slim lock
// (platform/win32/SlimMutex.h says why not the standard one there), elsewhere the standard one.

#ifdef _WIN32
#include "platform/win32/SlimMutex.h"
#else
#include <shared_mutex>
#endif

namespace Sorvane::Platform {

#ifdef _WIN32
using SharedMutex = Win32::SlimMutex;
#else
using SharedMutex = std::shared_mutex;
#endif

}  // namespace Sorvane::Platform
