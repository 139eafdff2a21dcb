// The five entry points of the engine library, by the names the service binds.

#include "engine/EngineExports.h"
#include "standins/engine/EngineEnvironment.h"

using namespace ProgramDeactivatorSDK;

// False means the catalogue asked for creation to fail; an unusable data folder alone does not
// cause it.
SORVANE_ENGINE_EXPORT bool ProgramDeactivatorSDK_CreateEnvironment(const ProgramDeactivatorConfiguration& configuration,
                                                                   const ProgramDeactivatorSettings& settings) {
  return Sorvane::SimulatedEngine::CreateEnvironment(configuration, settings);
}

// The caller borrows the engine and must not delete it.
SORVANE_ENGINE_EXPORT void ProgramDeactivatorSDK_GetInterface(IProgramDeactivator** deactivator) {
  Sorvane::SimulatedEngine::GetInterface(deactivator);
}

// Has no effect while there is no environment; the settings are not kept for a later one.
SORVANE_ENGINE_EXPORT void ProgramDeactivatorSDK_UpdateSettings(const ProgramDeactivatorSettings& settings) {
  Sorvane::SimulatedEngine::UpdateSettings(settings);
}

// Ends the engine's thread but keeps the object, so records still held can be released afterwards.
SORVANE_ENGINE_EXPORT void ProgramDeactivatorSDK_FreeInterface() { Sorvane::SimulatedEngine::FreeInterface(); }

// Destroys the engine, and with it the records not yet released, so release them first.
SORVANE_ENGINE_EXPORT void ProgramDeactivatorSDK_ShutdownEnvironment() {
  Sorvane::SimulatedEngine::ShutdownEnvironment();
}

// The signatures must stay those the service binds.
static_assert(std::is_same_v<decltype(&ProgramDeactivatorSDK_CreateEnvironment), Exports::CreateEnvironmentFn>);
// The types must be identical, not merely convertible: a changed return type or parameter stops
// the build here.
static_assert(std::is_same_v<decltype(&ProgramDeactivatorSDK_GetInterface), Exports::GetInterfaceFn>);
static_assert(std::is_same_v<decltype(&ProgramDeactivatorSDK_UpdateSettings), Exports::UpdateSettingsFn>);
static_assert(std::is_same_v<decltype(&ProgramDeactivatorSDK_FreeInterface), Exports::FreeInterfaceFn>);
static_assert(std::is_same_v<decltype(&ProgramDeactivatorSDK_ShutdownEnvironment), Exports::ShutdownEnvironmentFn>);
