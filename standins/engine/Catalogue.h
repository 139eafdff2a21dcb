#pragma once

// What the simulated engine knows: the programs it "finds", and the fault knobs that tests
// turn to make it misbehave. Read from a JSON catalogue in the engine's data folder when one
// is there, else a built-in set of programs; every knob can also be set by environment.

#include "engine/ProgramDeactivatorSDK.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Sorvane::SimulatedEngine {

struct CatalogueEntry {
  WideString uid;
  WideString name;
  WideString fullPath;
  ProgramDeactivatorSDK::ProgramEntryType type = ProgramDeactivatorSDK::ProgramEntryType::Registry;
  ProgramDeactivatorSDK::ProgramEntryState state = ProgramDeactivatorSDK::ProgramEntryState::Enabled;
};

struct CatalogueProgram {
  WideString id;
  WideString title;
  WideString iconPath;
  WideString name;
  WideString publisher;
  WideString version;
  std::int64_t installDate = 0;
  std::int32_t opaqueValue = 0;
  std::array<std::uint32_t, 3> impactValues{0, 0, 0};
  ProgramDeactivatorSDK::ProgramState state = ProgramDeactivatorSDK::ProgramState::Found;
  ProgramDeactivatorSDK::ProgramSubState subState = ProgramDeactivatorSDK::ProgramSubState::None;
  std::vector<CatalogueEntry> entries;
};

enum class SurrogateFault {
  None,
  LoneLow,           // titles end in a lone low surrogate: converts, then replaced on the wire
  HighBeforeLetter,  // titles hold a high surrogate followed by a letter: cannot be converted
};

struct Faults {
  bool createFails = false;
  bool initializeFails = false;
  // Pause before each scan step and each state change, in milliseconds.
  std::uint32_t delayMs = 0;
  // Pause in ShutdownEnvironment before the engine goes, as an engine that saves its data at
  // its end would take, in milliseconds.
  std::uint32_t shutdownDelayMs = 0;
  // Pause in CreateEnvironment before it answers, as an engine that opens a large database on
  // a busy disk at boot would take, in milliseconds.
  std::uint32_t createDelayMs = 0;
  // Every program-status event is reported from this many threads at once.
  std::uint32_t eventThreads = 1;
  SurrogateFault surrogates = SurrogateFault::None;
  // Name of an interface operation that throws std::runtime_error ("GetStatus", ...).
  std::string throwOn;
};

struct Catalogue {
  std::vector<CatalogueProgram> programs;
  Faults faults;
};

// File name of the catalogue inside the data folder.
inline constexpr const char* kCatalogueFileName = "SorvaneCatalogue.json";

// About twenty programs with entries of all four types and a mix of states.
std::vector<CatalogueProgram> BuiltInPrograms();

// Programs and faults from a catalogue document; raises the JSON library's exceptions on a
// malformed one and std::range_error on text that is not UTF-8.
Catalogue ParseCatalogue(const nlohmann::json& document);

// The catalogue for `dataFolder` (when given): its file when present and readable, else
// the built-in programs; then the environment's knobs on top (SORVANE_ENGINE_CREATE_FAILS,
// SORVANE_ENGINE_INITIALIZE_FAILS, SORVANE_ENGINE_DELAY_MS, SORVANE_ENGINE_SHUTDOWN_DELAY_MS,
// SORVANE_ENGINE_EVENT_THREADS, SORVANE_ENGINE_UNPAIRED_SURROGATES=low|high,
// SORVANE_ENGINE_THROW_ON), then the surrogate fault applied to the titles.
Catalogue LoadCatalogue(const std::optional<std::filesystem::path>& dataFolder);

}  // namespace Sorvane::SimulatedEngine
