#include "standins/engine/EngineEnvironment.h"

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace Sorvane::SimulatedEngine {
namespace {

std::mutex environmentMutex;
std::unique_ptr<Engine> environment;
// Kept apart from the environment: FreeInterface stops the engine's thread, and only
// ShutdownEnvironment lets the engine go.
bool interfaceHandedOut = false;

}  // namespace

std::optional<std::filesystem::path> ResolveDataFolder(const WideString& configuredFolder) {
  std::filesystem::path folder;
  if (const char* overridden = std::getenv("SORVANE_ENGINE_DATA_FOLDER"); overridden != nullptr && *overridden != '\0') {
    folder = std::filesystem::path(overridden);
  } else {
    folder = std::filesystem::path(configuredFolder);
  }
  if (folder.empty() || !folder.is_absolute()) {
    return std::nullopt;
  }
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error || !std::filesystem::is_directory(folder, error)) {
    return std::nullopt;
  }
  return folder;
}

bool CreateEnvironment(const ProgramDeactivatorSDK::ProgramDeactivatorConfiguration& configuration,
                       const ProgramDeactivatorSDK::ProgramDeactivatorSettings& settings) {
  const std::optional<std::filesystem::path> dataFolder = ResolveDataFolder(configuration.dataFolder);
  Catalogue catalogue = LoadCatalogue(dataFolder);
  if (catalogue.faults.createDelayMs > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(catalogue.faults.createDelayMs));
  }
  if (catalogue.faults.createFails) {
    return false;
  }
  std::optional<std::filesystem::path> stateFile;
  if (dataFolder && !configuration.databaseFileName.empty()) {
    stateFile = *dataFolder / std::filesystem::path(configuration.databaseFileName);
  }
  auto engine = std::make_unique<Engine>(std::move(catalogue), std::move(stateFile));
  engine->UpdateSettings(settings);

  std::unique_ptr<Engine> previous;
  {
    const std::lock_guard<std::mutex> lock(environmentMutex);
    previous = std::move(environment);
    environment = std::move(engine);
    interfaceHandedOut = false;
  }
  // A host that creates the environment again without shutting it down gets a fresh engine;
  // the old one's thread ends here.
  previous.reset();
  return true;
}

void GetInterface(ProgramDeactivatorSDK::IProgramDeactivator** deactivator) {
  if (deactivator == nullptr) {
    return;
  }
  const std::lock_guard<std::mutex> lock(environmentMutex);
  *deactivator = environment.get();
  interfaceHandedOut = environment != nullptr;
}

void UpdateSettings(const ProgramDeactivatorSDK::ProgramDeactivatorSettings& settings) {
  const std::lock_guard<std::mutex> lock(environmentMutex);
  if (environment) {
    environment->UpdateSettings(settings);
  }
}

void FreeInterface() {
  Engine* engine = nullptr;
  {
    const std::lock_guard<std::mutex> lock(environmentMutex);
    engine = environment.get();
    interfaceHandedOut = false;
  }
  // Outside the lock: the engine's thread may be inside a callback that calls back in.
  if (engine != nullptr) {
    engine->Stop();
  }
}

void ShutdownEnvironment() {
  std::unique_ptr<Engine> ending;
  {
    const std::lock_guard<std::mutex> lock(environmentMutex);
    ending = std::move(environment);
    interfaceHandedOut = false;
  }
  if (ending && ending->GetFaults().shutdownDelayMs > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ending->GetFaults().shutdownDelayMs));
  }
  ending.reset();
}

}  // namespace Sorvane::SimulatedEngine
