#include "standins/engine/Catalogue.h"

#include "common/TextConversion.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace Sorvane::SimulatedEngine {
namespace {

using ProgramDeactivatorSDK::ProgramEntryState;
using ProgramDeactivatorSDK::ProgramEntryType;
using ProgramDeactivatorSDK::ProgramState;
using ProgramDeactivatorSDK::ProgramSubState;
using Json = nlohmann::json;

struct BuiltInRow {
  const char* id;
  const char* title;
  const char* publisher;
  const char* version;
  const char* folder;
  const char* executable;
  std::int64_t installDate;
  std::uint32_t impact[3];
  ProgramState state;
  ProgramSubState subState;
  // Which kinds of start-up entry the program has.
  bool service, task, startMenu, registry;
};

// Invented programs that look like what a real machine collects over the years.
const BuiltInRow kBuiltIn[] = {
    {"quillnote-sync", "Quillnote Sync", "Quillnote Labs", "4.2.1", "Quillnote", "QuillSync.exe", 1614877509, {12, 4, 2}, ProgramState::Found, ProgramSubState::None, true, false, false, true},
    {"brightdeck", "Brightdeck Launcher", "Brightdeck Games", "2.19.0", "Brightdeck", "Brightdeck.exe", 1589211600, {30, 12, 8}, ProgramState::Found, ProgramSubState::None, false, true, false, true},
    {"harborchat", "HarborChat", "Harbor Communications", "8.0.3", "HarborChat", "HarborChat.exe", 1640995200, {18, 9, 3}, ProgramState::Found, ProgramSubState::None, false, false, true, true},
    {"cobalt-updater", "Cobalt Updater", "Cobalt Systems", "1.4.7", "Cobalt\\Update", "CobaltUpdate.exe", 1546300800, {5, 1, 1}, ProgramState::Found, ProgramSubState::None, true, true, false, false},
    {"pixelmoss-studio", "Pixelmoss Studio", "Pixelmoss", "2023.1", "Pixelmoss Studio", "pmstudio.exe", 1675209600, {25, 20, 5}, ProgramState::Found, ProgramSubState::None, false, false, true, false},
    {"nimbus-drive", "Nimbus Drive", "Nimbus Storage", "6.11.2", "Nimbus Drive", "NimbusDrive.exe", 1609459200, {22, 6, 4}, ProgramState::Deactivated, ProgramSubState::DeactivatedScheduled, true, false, false, true},
    {"tallyho-finance", "Tallyho Finance Helper", "Tallyho", "3.0.0", "Tallyho", "TallyHelper.exe", 1514764800, {8, 2, 0}, ProgramState::Found, ProgramSubState::None, false, true, false, false},
    {"vireo-audio", "Vireo Audio Console", "Vireo Sound", "5.6.0", "Vireo", "VireoConsole.exe", 1580515200, {10, 3, 1}, ProgramState::Found, ProgramSubState::None, true, false, false, true},
    {"fernweh-maps", "Fernweh Maps", "Fernweh", "1.0.9", "Fernweh Maps", "Fernweh.exe", 1656633600, {4, 1, 0}, ProgramState::Ignored, ProgramSubState::None, false, false, true, false},
    {"otterpad", "OtterPad Notes", "Otter Software", "7.3", "OtterPad", "OtterPad.exe", 1498867200, {3, 1, 0}, ProgramState::Found, ProgramSubState::None, false, false, false, true},
    {"kiln-render", "Kiln Render Agent", "Kiln Graphics", "12.2.0", "Kiln", "KilnAgent.exe", 1625097600, {28, 15, 7}, ProgramState::Found, ProgramSubState::None, true, true, false, true},
    {"lumen-screens", "Lumen Screen Recorder", "Lumen Media", "9.1.4", "Lumen", "LumenRec.exe", 1633046400, {14, 5, 2}, ProgramState::Deactivated, ProgramSubState::DeactivatedExternal, false, false, true, true},
    {"parcelpost", "ParcelPost Tracker", "ParcelPost", "2.2.2", "ParcelPost", "Tracker.exe", 1567296000, {2, 1, 0}, ProgramState::Found, ProgramSubState::None, false, true, false, false},
    {"greywolf-vpn", "Greywolf VPN", "Greywolf Networks", "4.0.12", "Greywolf VPN", "gwvpn.exe", 1601510400, {16, 8, 6}, ProgramState::Found, ProgramSubState::None, true, false, true, false},
    {"mosaic-photos", "Mosaic Photo Importer", "Mosaic Imaging", "3.5.1", "Mosaic", "Importer.exe", 1593561600, {9, 4, 1}, ProgramState::Found, ProgramSubState::None, false, false, false, true},
    {"tinkerbox", "Tinkerbox Device Hub", "Tinkerbox", "1.8.0", "Tinkerbox", "DeviceHub.exe", 1661990400, {11, 3, 3}, ProgramState::Found, ProgramSubState::None, true, true, false, false},
    {"saffron-office", "Saffron Office Quick Start", "Saffron Works", "16.0.4", "Saffron Office", "QuickStart.exe", 1488326400, {20, 10, 5}, ProgramState::Found, ProgramSubState::None, false, false, true, true},
    {"echo-assist", "Echo Assistant", "Echo Labs", "0.9.8", "Echo", "EchoAssist.exe", 1680307200, {6, 2, 1}, ProgramState::Found, ProgramSubState::None, false, true, true, false},
    {"ridgeline-backup", "Ridgeline Backup", "Ridgeline", "10.4", "Ridgeline Backup", "rlbackup.exe", 1530403200, {19, 7, 9}, ProgramState::Found, ProgramSubState::None, true, true, false, true},
    {"marigold-print", "Marigold Print Monitor", "Marigold Printing", "2.0.1", "Marigold", "PrintMon.exe", 1451606400, {7, 2, 0}, ProgramState::Found, ProgramSubState::None, true, false, false, false},
};

WideString Wide(const std::string& text) { return ToUtf16(text); }

CatalogueProgram FromRow(const BuiltInRow& row) {
  CatalogueProgram program;
  program.id = Wide(row.id);
  program.title = Wide(row.title);
  program.name = Wide(row.title);
  program.publisher = Wide(row.publisher);
  program.version = Wide(row.version);
  program.installDate = row.installDate;
  const std::string folder = std::string("C:\\Program Files\\") + row.folder;
  const std::string executable = folder + "\\" + row.executable;
  program.iconPath = Wide(executable + ",0");
  program.impactValues = {row.impact[0], row.impact[1], row.impact[2]};
  program.state = row.state;
  program.subState = row.subState;
  const bool asleep = row.state == ProgramState::Deactivated;
  const ProgramEntryState entryState = asleep ? ProgramEntryState::Disabled : ProgramEntryState::Enabled;
  const std::string id = row.id;
  if (row.service) {
    program.entries.push_back({Wide(id + ":service"), Wide(std::string(row.title) + " Service"), Wide(executable),
                               ProgramEntryType::Service, entryState});
  }
  if (row.task) {
    program.entries.push_back({Wide(id + ":task"), Wide(std::string(row.title) + " Update Task"),
                               Wide("C:\\Windows\\System32\\Tasks\\" + std::string(row.folder) + " Update"),
                               ProgramEntryType::ScheduledTask, entryState});
  }
  if (row.startMenu) {
    program.entries.push_back({Wide(id + ":startup"), Wide(row.title),
                               Wide("C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Startup\\" +
                                    std::string(row.title) + ".lnk"),
                               ProgramEntryType::StartMenu, entryState});
  }
  if (row.registry) {
    program.entries.push_back({Wide(id + ":run"), Wide(row.title),
                               Wide("HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\" + std::string(row.title)),
                               ProgramEntryType::Registry, entryState});
  }
  return program;
}

WideString TextMember(const Json& object, const char* key) {
  const auto found = object.find(key);
  return found == object.end() ? WideString() : ToUtf16(found->get<std::string>());
}

template <typename Value>
Value NumberMember(const Json& object, const char* key, Value fallback) {
  const auto found = object.find(key);
  return found == object.end() ? fallback : found->get<Value>();
}

SurrogateFault ParseSurrogateFault(const std::string& text) {
  if (text == "low") return SurrogateFault::LoneLow;
  if (text == "high") return SurrogateFault::HighBeforeLetter;
  return SurrogateFault::None;
}

void ParseFaults(const Json& object, Faults& faults) {
  faults.createFails = object.value("createFails", faults.createFails);
  faults.initializeFails = object.value("initializeFails", faults.initializeFails);
  faults.delayMs = object.value("delayMs", faults.delayMs);
  faults.shutdownDelayMs = object.value("shutdownDelayMs", faults.shutdownDelayMs);
  faults.createDelayMs = object.value("createDelayMs", faults.createDelayMs);
  faults.eventThreads = object.value("eventThreads", faults.eventThreads);
  if (object.contains("unpairedSurrogates")) {
    faults.surrogates = ParseSurrogateFault(object.at("unpairedSurrogates").get<std::string>());
  }
  faults.throwOn = object.value("throwOn", faults.throwOn);
}

const char* Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

std::uint32_t NumberFrom(const char* text, std::uint32_t fallback) {
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 10);
  return end != text && *end == '\0' ? static_cast<std::uint32_t>(value) : fallback;
}

void ApplyEnvironment(Faults& faults) {
  if (const char* value = Environment("SORVANE_ENGINE_CREATE_FAILS")) faults.createFails = std::string(value) != "0";
  if (const char* value = Environment("SORVANE_ENGINE_INITIALIZE_FAILS")) faults.initializeFails = std::string(value) != "0";
  if (const char* value = Environment("SORVANE_ENGINE_DELAY_MS")) faults.delayMs = NumberFrom(value, faults.delayMs);
  if (const char* value = Environment("SORVANE_ENGINE_SHUTDOWN_DELAY_MS")) faults.shutdownDelayMs = NumberFrom(value, faults.shutdownDelayMs);
  if (const char* value = Environment("SORVANE_ENGINE_CREATE_DELAY_MS")) faults.createDelayMs = NumberFrom(value, faults.createDelayMs);
  if (const char* value = Environment("SORVANE_ENGINE_EVENT_THREADS")) faults.eventThreads = NumberFrom(value, faults.eventThreads);
  if (const char* value = Environment("SORVANE_ENGINE_UNPAIRED_SURROGATES")) faults.surrogates = ParseSurrogateFault(value);
  if (const char* value = Environment("SORVANE_ENGINE_THROW_ON")) faults.throwOn = value;
}

void ApplySurrogateFault(Catalogue& catalogue) {
  for (CatalogueProgram& program : catalogue.programs) {
    if (catalogue.faults.surrogates == SurrogateFault::LoneLow) {
      program.title.push_back(static_cast<WideChar>(0xDC00));
    } else if (catalogue.faults.surrogates == SurrogateFault::HighBeforeLetter) {
      program.title.insert(program.title.begin(), static_cast<WideChar>(0xD800));
    }
  }
}

}  // namespace

std::vector<CatalogueProgram> BuiltInPrograms() {
  std::vector<CatalogueProgram> programs;
  for (const BuiltInRow& row : kBuiltIn) {
    programs.push_back(FromRow(row));
  }
  return programs;
}

Catalogue ParseCatalogue(const Json& document) {
  Catalogue catalogue;
  if (document.contains("faults")) {
    ParseFaults(document.at("faults"), catalogue.faults);
  }
  if (!document.contains("programs")) {
    catalogue.programs = BuiltInPrograms();
    return catalogue;
  }
  for (const Json& item : document.at("programs")) {
    CatalogueProgram program;
    program.id = ToUtf16(item.at("id").get<std::string>());
    program.title = TextMember(item, "title");
    program.iconPath = TextMember(item, "iconPath");
    program.name = item.contains("name") ? TextMember(item, "name") : program.title;
    program.publisher = TextMember(item, "publisher");
    program.version = TextMember(item, "version");
    program.installDate = NumberMember<std::int64_t>(item, "installDate", 0);
    program.opaqueValue = NumberMember<std::int32_t>(item, "opaqueValue", 0);
    if (item.contains("impactValues")) {
      const Json& impact = item.at("impactValues");
      for (std::size_t i = 0; i < program.impactValues.size() && i < impact.size(); ++i) {
        program.impactValues[i] = impact.at(i).get<std::uint32_t>();
      }
    }
    program.state = static_cast<ProgramState>(NumberMember<std::int32_t>(item, "state", 0));
    program.subState = static_cast<ProgramSubState>(NumberMember<std::int32_t>(item, "subState", 0));
    if (item.contains("entries")) {
      for (const Json& entry : item.at("entries")) {
        program.entries.push_back({TextMember(entry, "uid"), TextMember(entry, "name"), TextMember(entry, "fullPath"),
                                   static_cast<ProgramEntryType>(NumberMember<std::int32_t>(entry, "type", 4)),
                                   static_cast<ProgramEntryState>(NumberMember<std::int32_t>(entry, "state", 1))});
      }
    }
    catalogue.programs.push_back(std::move(program));
  }
  return catalogue;
}

Catalogue LoadCatalogue(const std::optional<std::filesystem::path>& dataFolder) {
  Catalogue catalogue;
  bool loaded = false;
  if (dataFolder) {
    std::ifstream file(*dataFolder / kCatalogueFileName);
    if (file) {
      try {
        catalogue = ParseCatalogue(Json::parse(file));
        loaded = true;
      } catch (const std::exception&) {
        // A broken catalogue file leaves the engine with its built-in programs.
      }
    }
  }
  if (!loaded) {
    catalogue = Catalogue{BuiltInPrograms(), Faults{}};
  }
  ApplyEnvironment(catalogue.faults);
  ApplySurrogateFault(catalogue);
  return catalogue;
}

}  // namespace Sorvane::SimulatedEngine
