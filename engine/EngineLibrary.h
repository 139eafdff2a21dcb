#pragma once

// The engine library's five free functions, behind one interface so that the service can
// run over the real library (bound at its first call) or over a test double.

#include "common/SystemNames.h"
#include "engine/ProgramDeactivatorSDK.h"

#include <memory>

namespace ProgramDeactivatorSDK {

class EngineLibrary {
 public:
  virtual ~EngineLibrary() = default;

  // True when the engine environment is ready.
  virtual bool CreateEnvironment(const ProgramDeactivatorConfiguration& configuration,
                                 const ProgramDeactivatorSettings& settings) = 0;
  // Stores the interface, or null.
  virtual void GetInterface(IProgramDeactivator** deactivator) = 0;
  virtual void UpdateSettings(const ProgramDeactivatorSettings& settings) = 0;
  virtual void FreeInterface() = 0;
  virtual void ShutdownEnvironment() = 0;
};

// File name of the engine library in the service folder.
inline constexpr const WideChar* kEngineLibraryFileName = Sorvane::SystemNames::kEngineLibrary;

// The engine library in `folder`, loaded by its full path at the first call into it and
// never from the general search path. A library that cannot be loaded, or lacks an entry
// point, behaves as an engine whose environment could not be created (CreateEnvironment
// answers false, GetInterface stores null, the other calls do nothing); the next call
// tries to bind it again.
std::unique_ptr<EngineLibrary> BindEngineLibrary(const WideString& folder);

}  // namespace ProgramDeactivatorSDK
