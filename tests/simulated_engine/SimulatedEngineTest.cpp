#include "standins/engine/EngineEnvironment.h"
#include "standins/engine/SimulatedEngine.h"
#include "tests/simulated_engine/EngineProbe.h"
#include "tests/support/Waiting.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <fstream>
#include <set>
#include <stdexcept>

namespace Sorvane::Testing {
namespace {

using namespace ProgramDeactivatorSDK;
using SimulatedEngine::Catalogue;
using SimulatedEngine::CatalogueProgram;
using SimulatedEngine::Engine;

// Keeps the first four built-in programs, and the numbers in the tests rest on that: a scan gives
// four progress reports and a final one, five events in all, and every list read has four items.
// Changing the size means changing those numbers.
Catalogue SmallCatalogue() {
  Catalogue catalogue;
  catalogue.programs = SimulatedEngine::BuiltInPrograms();
  catalogue.programs.resize(4);
  return catalogue;
}

// Copies the id and states into values the test owns and then gives the engine's records back, so
// calling it leaves nothing outstanding. It is also called from inside a status callback, on an
// engine thread.
std::vector<ProgramItem> List(IProgramDeactivator& engine) {
  ProgramItemData* items = nullptr;
  std::uint32_t count = 0;
  engine.GetProgramList(&items, &count);
  std::vector<ProgramItem> copy;
  for (std::uint32_t i = 0; i < count; ++i) {
    ProgramItem item;
    item.id = WideCopy(items[i].id);
    item.state = items[i].state;
    item.subState = items[i].subState;
    copy.push_back(item);
  }
  if (items != nullptr) engine.FreeProgramList(items);
  return copy;
}

// An unknown id records a test failure before Found is returned, so a caller that expects Found
// cannot pass by accident.
ProgramState StateOf(IProgramDeactivator& engine, const WideString& id) {
  for (const ProgramItem& item : List(engine)) {
    if (item.id == id) return item.state;
  }
  ADD_FAILURE() << "no program " << ToUtf8(id);
  return ProgramState::Found;
}

TEST(SimulatedEngine, BuiltInCatalogueLooksLikeARealMachine) {
  const std::vector<CatalogueProgram> programs = SimulatedEngine::BuiltInPrograms();
  EXPECT_GE(programs.size(), 18u);
  std::set<WideString> ids;
  std::set<ProgramEntryType> types;
  for (const CatalogueProgram& program : programs) {
    // insert reports false in `second` when the id is already in the set, which is how a duplicate
    // shows up.
    EXPECT_TRUE(ids.insert(program.id).second) << "duplicate id " << ToUtf8(program.id);
    EXPECT_FALSE(program.title.empty());
    EXPECT_FALSE(program.entries.empty()) << ToUtf8(program.id);
    for (const auto& entry : program.entries) types.insert(entry.type);
  }
  // Compared as whole sets: a type missing from the built-in programs fails the test just as an
  // unexpected one does.
  EXPECT_EQ(types, (std::set<ProgramEntryType>{ProgramEntryType::Service, ProgramEntryType::ScheduledTask,
                                                ProgramEntryType::StartMenu, ProgramEntryType::Registry}));
}

TEST(SimulatedEngine, ScanReportsRisingProgressFromItsOwnThreadAndEndsScanned) {
  EngineProbe probe;  // outlives the engine that reports into it
  Engine engine(SmallCatalogue(), std::nullopt);
  probe.Attach(engine);
  EXPECT_EQ(engine.GetStatus().state, ProgramDeactivatorState::NotScanned);
  engine.StartScan();  // returns at once; the scan runs on the engine's thread
  // State 2 is the finished scan. Waiting for it as the last event, rather than for a number of
  // events, lets the exact count be checked separately below.
  ASSERT_TRUE(probe.WaitUntil([](const auto& events) { return !events.empty() && events.back().state == 2; }));
  const std::vector<ReportedEvent> events = probe.Events();
  ASSERT_EQ(events.size(), 5u);
  std::uint32_t previous = 0;
  // The last event is left out, as it is the one report allowed to reach 100. `previous` starts at
  // 0, so the first percentage must already be at least 1 and each later one higher than the one
  // before.
  for (std::size_t i = 0; i + 1 < events.size(); ++i) {
    EXPECT_TRUE(events[i].progress);
    EXPECT_EQ(events[i].state, 1);
    EXPECT_GT(events[i].percent, previous);
    EXPECT_LT(events[i].percent, 100u);
    // rfind with position 0 can match only at the very start, so this is a "starts with" test.
    EXPECT_EQ(events[i].text.rfind("Scanning ", 0), 0u);
    EXPECT_NE(events[i].thread, std::this_thread::get_id());
    previous = events[i].percent;
  }
  EXPECT_EQ(events.back().percent, 100u);
  const ProgramDeactivatorStatus status = engine.GetStatus();
  EXPECT_EQ(status.state, ProgramDeactivatorState::Scanned);
  EXPECT_EQ(status.percent, 100u);
  EXPECT_EQ(status.foundItems, 4u);
}

TEST(SimulatedEngine, NothingIsReportedOnceStopScanHasReturned) {
  Catalogue catalogue = SmallCatalogue();
  // The delay is there so that the scan is still under way when StopScan is called after the first
  // event. Had it finished, an event with state 2 would fail the loop below.
  catalogue.faults.delayMs = 30;
  EngineProbe probe;  // outlives the engine that reports into it
  Engine engine(std::move(catalogue), std::nullopt);
  probe.Attach(engine);
  engine.StartScan();
  ASSERT_TRUE(probe.WaitForCount(1));
  engine.StopScan();
  // Counted after StopScan has returned: an event that slips in during the call is allowed, one
  // that follows it is not.
  const std::size_t seen = probe.Events().size();
  GiveAnythingMoreTimeToArrive();
  EXPECT_EQ(probe.Events().size(), seen);
  for (const ReportedEvent& event : probe.Events()) EXPECT_EQ(event.state, 1);
  EXPECT_EQ(engine.GetStatus().state, ProgramDeactivatorState::NotScanned);

  // A scan stopped before it began never starts.
  engine.StartScan();
  engine.StopScan();
  GiveAnythingMoreTimeToArrive();
  EXPECT_EQ(probe.Events().size(), seen);
}

// The engine's thread is held inside the first event, so that what follows can only queue.
TEST(SimulatedEngine, WorkPastItsQueueIsRefusedAndQueuesNothing) {
  Engine engine(SmallCatalogue(), std::nullopt);
  const WideString id = SimulatedEngine::BuiltInPrograms()[0].id;
  std::mutex mutex;
  std::condition_variable changed;
  bool held = false;
  bool released = false;
  std::size_t reported = 0;
  engine.SetProgramStatusCallback([&](const WideChar*, ProgramState, ProgramSubState) {
    std::unique_lock<std::mutex> lock(mutex);
    ++reported;
    held = true;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
  });
  engine.SleepProgram(id);
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return held; }));
  }
  for (std::size_t i = 0; i < Engine::kQueueLimit; ++i) {
    if (i % 2 == 0) {
      engine.WakeProgram(id);
    } else {
      engine.SetIgnore(id, false);
    }
  }
  EXPECT_THROW(engine.SleepProgram(id), std::runtime_error);
  EXPECT_THROW(engine.SetIgnore(id, true), std::runtime_error);
  EXPECT_THROW(engine.StartScan(), std::runtime_error);
  {
    const std::lock_guard<std::mutex> lock(mutex);
    released = true;
  }
  changed.notify_all();
  // Everything taken is reported, the refused calls queued nothing, and a drained queue
  // takes work again.
  const auto waitForReports = [&](std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(60), [&] { return reported >= count; });
  };
  ASSERT_TRUE(waitForReports(Engine::kQueueLimit + 1));
  engine.SleepProgram(id);
  ASSERT_TRUE(waitForReports(Engine::kQueueLimit + 2));
  engine.Stop();
  EXPECT_EQ(reported, Engine::kQueueLimit + 2);
}

// Each change is waited for before the next is requested, so the events line up one to one with
// the calls.
TEST(SimulatedEngine, StateChangesReturnAtOnceAndReportFromTheEngineThread) {
  EngineProbe probe;  // outlives the engine that reports into it
  Engine engine(SmallCatalogue(), std::nullopt);
  probe.Attach(engine);
  const WideString id = SimulatedEngine::BuiltInPrograms()[0].id;
  engine.SleepProgram(id);
  ASSERT_TRUE(probe.WaitForCount(1));
  engine.SetIgnore(id, true);
  ASSERT_TRUE(probe.WaitForCount(2));
  engine.SetIgnore(id, false);
  ASSERT_TRUE(probe.WaitForCount(3));
  engine.SleepProgram(SORVANE_WIDE("no-such-program"));  // nothing to report
  engine.WakeProgram(id);
  // The fourth event must be the wake. A report for the unknown program would have taken its place
  // and failed the id check in the loop.
  ASSERT_TRUE(probe.WaitForCount(4));
  const std::vector<ReportedEvent> events = probe.Events();
  // Sleep gives 1, setting ignore gives 4, and both clearing ignore and waking lead back to 0.
  const std::int32_t expected[] = {1, 4, 0, 0};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_FALSE(events[i].progress);
    EXPECT_EQ(events[i].text, ToUtf8(id));
    EXPECT_EQ(events[i].state, expected[i]);
    EXPECT_EQ(events[i].subState, 0);
    EXPECT_NE(events[i].thread, std::this_thread::get_id());
  }
  EXPECT_EQ(StateOf(engine, id), ProgramState::Found);
}

// Sets up one program for each kind of deactivation: plain, scheduled and external. The first two
// are woken, in catalogue order, and the external one is left alone, so the deactivated count
// falls from 3 to 1.
TEST(SimulatedEngine, RevertAllWakesWhatItPutToSleepWhileTheCallRuns) {
  Catalogue catalogue = SmallCatalogue();
  catalogue.programs[0].state = ProgramState::Deactivated;
  catalogue.programs[1].state = ProgramState::Deactivated;
  catalogue.programs[1].subState = ProgramSubState::DeactivatedScheduled;
  catalogue.programs[2].state = ProgramState::Deactivated;
  catalogue.programs[2].subState = ProgramSubState::DeactivatedExternal;
  EngineProbe probe;  // outlives the engine that reports into it
  // Passed without std::move because the ids in `catalogue` are still needed for the comparisons
  // below.
  Engine engine(catalogue, std::nullopt);
  probe.Attach(engine);
  EXPECT_EQ(engine.GetStatus().deactivatedItems, 3u);
  engine.RevertAll(true);
  // Both events arrived before the call returned.
  const std::vector<ReportedEvent> events = probe.Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].text, ToUtf8(catalogue.programs[0].id));
  EXPECT_EQ(events[1].text, ToUtf8(catalogue.programs[1].id));
  EXPECT_EQ(engine.GetStatus().deactivatedItems, 1u);
  EXPECT_EQ(StateOf(engine, catalogue.programs[2].id), ProgramState::Deactivated);
}

// The status callback reads the list and the status from the engine that is calling it. An engine
// that held a non-recursive lock of its own during the callback would hang here.
TEST(SimulatedEngine, CallbacksMayCallBackIntoTheEngine) {
  Engine engine(SmallCatalogue(), std::nullopt);
  // Atomic because the callback adds to it from an engine thread while the test thread reads it.
  std::atomic<int> listsRead{0};
  engine.SetProgressCallback([](ProgramDeactivatorState, std::uint32_t, const WideChar*) {});
  engine.SetProgramStatusCallback([&](const WideChar*, ProgramState, ProgramSubState) {
    listsRead += static_cast<int>(List(engine).size());
    engine.GetStatus();
  });
  const WideString id = SimulatedEngine::BuiltInPrograms()[1].id;
  engine.SleepProgram(id);
  engine.RevertAll(true);  // waits behind the sleep, then reports the wake
  // Two events, the sleep and the wake, each read a list of four programs, which makes 8. No wait
  // is needed, since RevertAll returns only after both have been reported.
  EXPECT_EQ(listsRead.load(), 8);
  EXPECT_EQ(engine.Outstanding(), 0u);
}

TEST(SimulatedEngine, RecordsStayValidUntilReleasedAndBadReleasesAreCaught) {
  Engine engine(SmallCatalogue(), std::nullopt);
  const CatalogueProgram expected = SimulatedEngine::BuiltInPrograms()[0];

  ProgramItemData* items = nullptr;
  std::uint32_t count = 0;
  engine.GetProgramList(&items, &count);
  ProgramDetailsData* details = nullptr;
  engine.GetProgramDetails(expected.id, &details);
  ProgramEntryData* entries = nullptr;
  std::uint32_t entryCount = 0;
  engine.GetProgramEntries(expected.id, &entries, &entryCount);
  ASSERT_NE(items, nullptr);
  ASSERT_NE(details, nullptr);
  ASSERT_NE(entries, nullptr);
  // One record per call and not per item: the list of four programs counts once, as do the details
  // and the entries.
  EXPECT_EQ(engine.Outstanding(), 3u);

  // Other calls and state changes do not disturb what was handed out.
  engine.SleepProgram(expected.id);
  // RevertAll waits behind the sleep, so both state changes are over before the records are read
  // again.
  engine.RevertAll(true);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(WideCopy(items[0].id), expected.id);
  EXPECT_EQ(items[0].state, ProgramState::Found);  // as it was when handed out
  EXPECT_EQ(WideCopy(details->publisher), expected.publisher);
  EXPECT_EQ(details->installDate, expected.installDate);
  EXPECT_EQ(entryCount, expected.entries.size());
  EXPECT_EQ(WideCopy(entries[0].fullPath), expected.entries[0].fullPath);

  engine.FreeProgramList(items);
  engine.FreeProgramDetails(details);
  engine.FreeProgramEntries(entries);
  EXPECT_EQ(engine.Outstanding(), 0u);
  EXPECT_EQ(engine.BadReleases(), 0u);

  engine.FreeProgramList(items);  // twice
  ProgramEntryData foreign{};
  engine.FreeProgramEntries(&foreign);
  // `details` is fetched anew because the earlier record has already been released; this one is
  // live, and it is the kind that does not match the release call that follows.
  engine.GetProgramDetails(expected.id, &details);
  engine.FreeProgramList(reinterpret_cast<ProgramItemData*>(details));  // wrong kind
  // The three are the repeated release, the record the engine did not hand out and the release
  // through the wrong method.
  EXPECT_EQ(engine.BadReleases(), 3u);
  engine.FreeProgramDetails(details);
  EXPECT_EQ(engine.Outstanding(), 0u);

  // Unknown programs hand out nothing.
  details = nullptr;
  entries = nullptr;
  entryCount = 0;
  engine.GetProgramDetails(SORVANE_WIDE("missing"), &details);
  engine.GetProgramEntries(SORVANE_WIDE("missing"), &entries, &entryCount);
  EXPECT_EQ(details, nullptr);
  EXPECT_EQ(entries, nullptr);
  EXPECT_EQ(entryCount, 0u);
}

// Three engines use the same state file in turn. The first writes it, the second must start with
// the stored program states and scan status, and the third finds unreadable content and starts
// from the catalogue.
TEST(SimulatedEngine, StateSurvivesARestartInTheStateFile) {
  const std::filesystem::path folder = FreshFolder("engine-state");
  const std::filesystem::path stateFile = folder / "SorvaneProgramDeactivator.db";
  const WideString sleeper = SimulatedEngine::BuiltInPrograms()[0].id;
  const WideString ignored = SimulatedEngine::BuiltInPrograms()[1].id;
  {
    EngineProbe probe;  // outlives the engine that reports into it
    Engine engine(SmallCatalogue(), stateFile);
    probe.Attach(engine);
    engine.StartScan();
    engine.SleepProgram(sleeper);
    engine.SetIgnore(ignored, true);
    // Seven events are the five of the scan plus one each for the sleep and the ignore. Waiting
    // for all of them ensures that every change has been made before the block ends and the engine
    // goes away.
    ASSERT_TRUE(probe.WaitUntil([](const auto& events) { return events.size() >= 7; }));
  }
  EXPECT_TRUE(std::filesystem::exists(stateFile));
  {
    Engine engine(SmallCatalogue(), stateFile);
    EXPECT_EQ(StateOf(engine, sleeper), ProgramState::Deactivated);
    EXPECT_EQ(StateOf(engine, ignored), ProgramState::Ignored);
    EXPECT_EQ(engine.GetStatus().state, ProgramDeactivatorState::Scanned);
  }
  // A damaged file is a fresh start.
  std::ofstream(stateFile) << "{ not json";
  Engine engine(SmallCatalogue(), stateFile);
  EXPECT_EQ(StateOf(engine, sleeper), ProgramState::Found);
  std::filesystem::remove_all(folder);
}

TEST(SimulatedEngine, NoCallbackRunsAfterStop) {
  Catalogue catalogue = SmallCatalogue();
  catalogue.faults.delayMs = 20;
  EngineProbe probe;  // outlives the engine that reports into it
  Engine engine(std::move(catalogue), std::nullopt);
  probe.Attach(engine);
  engine.StartScan();
  // Queues much more than the single event waited for: the scan can give five events and the
  // sleeps four, as ids outside the small catalogue report nothing. Stop is thus called with work
  // still to do.
  for (const CatalogueProgram& program : SimulatedEngine::BuiltInPrograms()) engine.SleepProgram(program.id);
  ASSERT_TRUE(probe.WaitForCount(1));
  engine.Stop();
  // Taken after Stop has returned, and used twice: for events arriving late and for the calls made
  // on the stopped engine.
  const std::size_t seen = probe.Events().size();
  GiveAnythingMoreTimeToArrive();
  EXPECT_EQ(probe.Events().size(), seen);
  engine.SleepProgram(SimulatedEngine::BuiltInPrograms()[0].id);  // dropped, no thread restarted
  engine.RevertAll(true);                                         // returns instead of waiting forever
  EXPECT_EQ(probe.Events().size(), seen);
}

// Sets three faults at once and checks each alone: Initialize returns false, only the method named
// in `throwOn` throws, and a state change is reported from several threads.
TEST(SimulatedEngineFaults, KnobsMakeTheEngineMisbehaveAsAsked) {
  Catalogue catalogue = SmallCatalogue();
  catalogue.faults.initializeFails = true;
  catalogue.faults.throwOn = "GetStatus";
  catalogue.faults.eventThreads = 3;
  EngineProbe probe;  // outlives the engine that reports into it
  Engine engine(catalogue, std::nullopt);
  EXPECT_FALSE(engine.Initialize());
  EXPECT_THROW(engine.GetStatus(), std::runtime_error);
  EXPECT_NO_THROW(List(engine));

  probe.Attach(engine);
  // A single sleep yields three events here. Thread ids are guaranteed to differ only among
  // threads that exist at the same time, so the count of three relies on the event threads
  // overlapping.
  engine.SleepProgram(catalogue.programs[0].id);
  ASSERT_TRUE(probe.WaitForCount(3));
  std::set<std::thread::id> threads;
  for (const ReportedEvent& event : probe.Events()) threads.insert(event.thread);
  EXPECT_EQ(threads.size(), 3u);
}

TEST(SimulatedEngineFaults, CatalogueFileInTheDataFolderReplacesTheBuiltInOne) {
  const std::filesystem::path folder = FreshFolder("engine-catalogue");
  std::ofstream(folder / SimulatedEngine::kCatalogueFileName) << R"({
    "faults": {"unpairedSurrogates": "high", "delayMs": 5},
    "programs": [{"id": "only", "title": "Only \u00e9", "publisher": "Me", "installDate": -1,
                  "impactValues": [1, 2, 3], "state": 1, "subState": 2,
                  "entries": [{"uid": "e", "name": "E", "fullPath": "C:\\e.exe", "type": 2, "state": 0}]}]})";
  const Catalogue catalogue = SimulatedEngine::LoadCatalogue(folder);
  ASSERT_EQ(catalogue.programs.size(), 1u);
  const CatalogueProgram& program = catalogue.programs[0];
  EXPECT_EQ(program.id, SORVANE_WIDE("only"));
  // The high surrogate goes in front of the title.
  EXPECT_EQ(program.title, WideString(1, static_cast<WideChar>(0xD800)) + SORVANE_WIDE("Only \u00e9"));
  // The JSON gives no name, so the title is used instead, without the surrogate that the fault
  // puts in front of the title itself.
  EXPECT_EQ(program.name, SORVANE_WIDE("Only \u00e9"));
  EXPECT_EQ(program.installDate, -1);
  // The numbers in the JSON are the enum values: state 1 and subState 2 here, then type 2 and
  // state 0 for the entry.
  EXPECT_EQ(program.state, ProgramState::Deactivated);
  EXPECT_EQ(program.subState, ProgramSubState::DeactivatedScheduled);
  ASSERT_EQ(program.entries.size(), 1u);
  EXPECT_EQ(program.entries[0].type, ProgramEntryType::ScheduledTask);
  EXPECT_EQ(program.entries[0].state, ProgramEntryState::Disabled);
  EXPECT_EQ(catalogue.faults.delayMs, 5u);

  // A broken file falls back to the built-in programs.
  std::ofstream(folder / SimulatedEngine::kCatalogueFileName) << "[";
  EXPECT_EQ(SimulatedEngine::LoadCatalogue(folder).programs.size(), SimulatedEngine::BuiltInPrograms().size());
  std::filesystem::remove_all(folder);
}

// Follows the environment through a refused creation, a successful one and its shutdown.
// GetInterface hands out an engine only in the middle stage and sets the pointer to null in the
// other two.
TEST(SimulatedEngineEnvironment, CreationFailsOnRequestAndOtherwiseHandsOutOneEngine) {
  const std::filesystem::path folder = FreshFolder("engine-environment");
  ProgramDeactivatorConfiguration configuration;
  configuration.dataFolder = ToUtf16(folder.string());
  configuration.databaseFileName = SORVANE_WIDE("state.db");

  std::ofstream(folder / SimulatedEngine::kCatalogueFileName) << R"({"faults": {"createFails": true}})";
  EXPECT_FALSE(SimulatedEngine::CreateEnvironment(configuration, {}));
  // Starts as a non-null address that is never dereferenced, so the null afterwards proves that
  // GetInterface wrote it.
  IProgramDeactivator* deactivator = reinterpret_cast<IProgramDeactivator*>(&configuration);
  SimulatedEngine::GetInterface(&deactivator);
  EXPECT_EQ(deactivator, nullptr);

  // With the catalogue file gone, the fault that refused creation is gone too, and the same
  // configuration now succeeds.
  std::filesystem::remove(folder / SimulatedEngine::kCatalogueFileName);
  ASSERT_TRUE(SimulatedEngine::CreateEnvironment(configuration, {true, false}));
  SimulatedEngine::GetInterface(&deactivator);
  ASSERT_NE(deactivator, nullptr);
  // The downcast is valid because the object behind the interface is the simulated Engine, whose
  // Settings() the interface pointer does not offer here.
  auto* engine = static_cast<Engine*>(deactivator);
  EXPECT_TRUE(engine->Settings().debugLogging);
  // The update must reach the engine already handed out, as the check goes through the same
  // pointer.
  SimulatedEngine::UpdateSettings({false, true});
  EXPECT_TRUE(engine->Settings().internalReporting);
  EXPECT_TRUE(deactivator->Initialize());
  deactivator->SleepProgram(SimulatedEngine::BuiltInPrograms()[0].id);
  SimulatedEngine::FreeInterface();
  SimulatedEngine::ShutdownEnvironment();
  SimulatedEngine::GetInterface(&deactivator);
  EXPECT_EQ(deactivator, nullptr);
  std::filesystem::remove_all(folder);
}

// The service's start and stop are tested against an engine whose creation and end take a
// while: each knob must hold its own call for at least that long.
TEST(SimulatedEngineEnvironment, CreationAndShutdownTakeAsLongAsTheKnobsAsk) {
  const std::filesystem::path folder = FreshFolder("engine-slow-shutdown");
  ProgramDeactivatorConfiguration configuration;
  configuration.dataFolder = ToUtf16(folder.string());
  std::ofstream(folder / SimulatedEngine::kCatalogueFileName)
      << R"({"faults": {"shutdownDelayMs": 300, "createDelayMs": 200}})";
  const auto created = std::chrono::steady_clock::now();
  ASSERT_TRUE(SimulatedEngine::CreateEnvironment(configuration, {}));
  EXPECT_GE(std::chrono::steady_clock::now() - created, std::chrono::milliseconds(200));
  IProgramDeactivator* deactivator = nullptr;
  SimulatedEngine::GetInterface(&deactivator);
  ASSERT_NE(deactivator, nullptr);
  EXPECT_EQ(static_cast<Engine*>(deactivator)->GetFaults().shutdownDelayMs, 300u);
  SimulatedEngine::FreeInterface();

  const auto start = std::chrono::steady_clock::now();
  SimulatedEngine::ShutdownEnvironment();
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  SimulatedEngine::GetInterface(&deactivator);
  EXPECT_EQ(deactivator, nullptr);
  std::filesystem::remove_all(folder);
}

TEST(SimulatedEngineEnvironment, DataFolderMustBeAFullPathOfThisSystem) {
#ifdef _WIN32
  // The service's own data folder, which the engine creates when it is missing.
  const auto folder = SimulatedEngine::ResolveDataFolder(L"C:\\ProgramData\\Kestrand\\Sorvane");
  ASSERT_TRUE(folder.has_value());
  EXPECT_TRUE(std::filesystem::is_directory(*folder));
#else
  // On this system a drive letter with backslashes is just a relative name, so the Windows path is
  // refused.
  EXPECT_FALSE(SimulatedEngine::ResolveDataFolder(u"C:\\ProgramData\\Kestrand\\Sorvane").has_value());
  const std::filesystem::path folder = FreshFolder("engine-data") / "nested";
  // FreshFolder makes only the parent, so "nested" has to be created by the call. An empty result
  // compares unequal to the path and fails without being dereferenced.
  EXPECT_EQ(SimulatedEngine::ResolveDataFolder(ToUtf16(folder.string())), folder);
  EXPECT_TRUE(std::filesystem::is_directory(folder));
#endif
  EXPECT_FALSE(SimulatedEngine::ResolveDataFolder(SORVANE_WIDE("relative")).has_value());
}

}  // namespace
}  // namespace Sorvane::Testing
