#pragma once

// The entry points that the engine library exports, by name, with C linkage so that the
// names do not depend on a compiler's mangling. The service binds them at its first call
// (EngineLibrary.h); the engine library defines them.

#include "engine/ProgramDeactivatorSDK.h"

#ifdef _WIN32
#define SORVANE_ENGINE_EXPORT extern "C" __declspec(dllexport)
#else
#define SORVANE_ENGINE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace ProgramDeactivatorSDK::Exports {

using CreateEnvironmentFn = bool (*)(const ProgramDeactivatorConfiguration& configuration,
                                     const ProgramDeactivatorSettings& settings);
using GetInterfaceFn = void (*)(IProgramDeactivator** deactivator);
using UpdateSettingsFn = void (*)(const ProgramDeactivatorSettings& settings);
using FreeInterfaceFn = void (*)();
using ShutdownEnvironmentFn = void (*)();

inline constexpr const char* kCreateEnvironment = "ProgramDeactivatorSDK_CreateEnvironment";
inline constexpr const char* kGetInterface = "ProgramDeactivatorSDK_GetInterface";
inline constexpr const char* kUpdateSettings = "ProgramDeactivatorSDK_UpdateSettings";
inline constexpr const char* kFreeInterface = "ProgramDeactivatorSDK_FreeInterface";
inline constexpr const char* kShutdownEnvironment = "ProgramDeactivatorSDK_ShutdownEnvironment";

}  // namespace ProgramDeactivatorSDK::Exports
