// The engine library is bound at its first call, not at process start: a service whose
// engine is missing or broken still starts, answers its clients, and tries again later.
// This file is the one place where that binding happens.

#include "engine/EngineExports.h"
#include "engine/EngineLibrary.h"
#include "platform/DynamicLibrary.h"

#include <mutex>

namespace ProgramDeactivatorSDK {
namespace {

struct EngineEntryPoints {
  Exports::CreateEnvironmentFn createEnvironment = nullptr;
  Exports::GetInterfaceFn getInterface = nullptr;
  Exports::UpdateSettingsFn updateSettings = nullptr;
  Exports::FreeInterfaceFn freeInterface = nullptr;
  Exports::ShutdownEnvironmentFn shutdownEnvironment = nullptr;

  bool Complete() const {
    return createEnvironment != nullptr && getInterface != nullptr && updateSettings != nullptr &&
           freeInterface != nullptr && shutdownEnvironment != nullptr;
  }
};

template <typename Function>
Function Lookup(const Sorvane::Platform::DynamicLibrary& library, const char* name) {
  return reinterpret_cast<Function>(library.Find(name));
}

class LazyEngineLibrary final : public EngineLibrary {
 public:
  explicit LazyEngineLibrary(const WideString& folder)
      : libraryPath(Sorvane::Platform::JoinPath(folder, kEngineLibraryFileName)) {}

  ~LazyEngineLibrary() override {
    // The engine's threads may still be running its code when its environment was never
    // shut down (the host gave up before obtaining an interface): leave it mapped.
    if (environmentLive) {
      library.Release();
    }
  }

  bool CreateEnvironment(const ProgramDeactivatorConfiguration& configuration,
                         const ProgramDeactivatorSettings& settings) override {
    const EngineEntryPoints bound = Bind();
    if (bound.createEnvironment == nullptr) {
      return false;
    }
    const bool created = bound.createEnvironment(configuration, settings);
    if (created) {
      const std::lock_guard lock(mutex);
      environmentLive = true;
    }
    return created;
  }

  void GetInterface(IProgramDeactivator** deactivator) override {
    const EngineEntryPoints bound = Bind();
    if (bound.getInterface == nullptr) {
      if (deactivator != nullptr) {
        *deactivator = nullptr;
      }
      return;
    }
    bound.getInterface(deactivator);
  }

  void UpdateSettings(const ProgramDeactivatorSettings& settings) override {
    if (const EngineEntryPoints bound = Bind(); bound.updateSettings != nullptr) {
      bound.updateSettings(settings);
    }
  }

  void FreeInterface() override {
    if (const EngineEntryPoints bound = Bind(); bound.freeInterface != nullptr) {
      bound.freeInterface();
    }
  }

  void ShutdownEnvironment() override {
    const EngineEntryPoints bound = Bind();
    if (bound.shutdownEnvironment == nullptr) {
      return;
    }
    bound.shutdownEnvironment();
    const std::lock_guard lock(mutex);
    environmentLive = false;
  }

 private:
  // Loads the library and resolves every entry point on the first call, and again on each
  // later call for as long as that fails. A command on the pipe thread and an engine
  // callback may get here at the same time; the lock makes one of them do the loading.
  // The entry points are called outside the lock, since an engine call may take long or
  // call back into the service.
  EngineEntryPoints Bind() {
    const std::lock_guard lock(mutex);
    if (entryPoints.Complete()) {
      return entryPoints;
    }
    Sorvane::Platform::DynamicLibrary candidate = Sorvane::Platform::DynamicLibrary::Load(libraryPath);
    if (!candidate.IsLoaded()) {
      return {};
    }
    EngineEntryPoints found;
    found.createEnvironment = Lookup<Exports::CreateEnvironmentFn>(candidate, Exports::kCreateEnvironment);
    found.getInterface = Lookup<Exports::GetInterfaceFn>(candidate, Exports::kGetInterface);
    found.updateSettings = Lookup<Exports::UpdateSettingsFn>(candidate, Exports::kUpdateSettings);
    found.freeInterface = Lookup<Exports::FreeInterfaceFn>(candidate, Exports::kFreeInterface);
    found.shutdownEnvironment = Lookup<Exports::ShutdownEnvironmentFn>(candidate, Exports::kShutdownEnvironment);
    if (!found.Complete()) {
      // Half an engine is no engine: the candidate unloads here and the next call retries.
      return {};
    }
    library = std::move(candidate);
    entryPoints = found;
    return entryPoints;
  }

  const WideString libraryPath;
  std::mutex mutex;
  Sorvane::Platform::DynamicLibrary library;
  EngineEntryPoints entryPoints;
  bool environmentLive = false;
};

}  // namespace

std::unique_ptr<EngineLibrary> BindEngineLibrary(const WideString& folder) {
  return std::make_unique<LazyEngineLibrary>(folder);
}

}  // namespace ProgramDeactivatorSDK
