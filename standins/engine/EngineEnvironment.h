#pragma once

// The simulated engine's environment: the one engine of the process, created from the
// service's configuration and handed out as the engine interface.

#include "engine/ProgramDeactivatorSDK.h"
#include "standins/engine/SimulatedEngine.h"

#include <filesystem>
#include <optional>

namespace Sorvane::SimulatedEngine {

// Where the engine keeps its catalogue and state: SORVANE_ENGINE_DATA_FOLDER when set, else
// the configured folder, created when missing. None when the configured folder is not a
// full path on this system (natively, the service's Windows data folder), or cannot be
// created: the engine then runs from its built-in catalogue and keeps state in memory.
std::optional<std::filesystem::path> ResolveDataFolder(const WideString& configuredFolder);

bool CreateEnvironment(const ProgramDeactivatorSDK::ProgramDeactivatorConfiguration& configuration,
                       const ProgramDeactivatorSDK::ProgramDeactivatorSettings& settings);
void GetInterface(ProgramDeactivatorSDK::IProgramDeactivator** deactivator);
void UpdateSettings(const ProgramDeactivatorSDK::ProgramDeactivatorSettings& settings);
void FreeInterface();
void ShutdownEnvironment();

}  // namespace Sorvane::SimulatedEngine
