#include "engine/EngineLibrary.h"

#include "platform/DynamicLibrary.h"
#include "tests/engine/TestEngineProbe.h"

#include "tests/support/TempFolder.h"
#include "tests/support/WidePath.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace ProgramDeactivatorSDK {
namespace {

namespace fs = std::filesystem;

using Sorvane::Testing::Wide;

fs::path ProgramFolder() {
#ifdef _WIN32
  wchar_t buffer[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameW(nullptr, buffer, static_cast<DWORD>(std::size(buffer)));
  return fs::path(std::wstring(buffer, length)).parent_path();
#else
  return fs::read_symlink("/proc/self/exe").parent_path();
#endif
}

fs::path VariantFolder(const char* variant) { return ProgramFolder() / "engine-binder" / variant; }
fs::path LibraryIn(const fs::path& folder) { return folder / fs::path(kEngineLibraryFileName); }

// Whether the process has the library mapped, asked without loading it.
bool IsMapped(const fs::path& library) {
#ifdef _WIN32
  return GetModuleHandleW(library.c_str()) != nullptr;
#else
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle != nullptr) dlclose(handle);
  return handle != nullptr;
#endif
}

// The probe of one copy of the test engine, loaded beside the binder's own reference.
struct Probe {
  explicit Probe(const fs::path& folder)
      : library(Sorvane::Platform::DynamicLibrary::Load(Wide(LibraryIn(folder)))) {
    auto probeOf = reinterpret_cast<TestEngineProbeFn>(library.Find("TestEngine_Probe"));
    if (probeOf != nullptr) probe = probeOf();
  }
  Sorvane::Platform::DynamicLibrary library;
  TestEngineProbe* probe = nullptr;
};

ProgramDeactivatorConfiguration Configuration() {
  ProgramDeactivatorConfiguration configuration;
  configuration.serviceName = SORVANE_WIDE("SorvaneVelmoraService");
  return configuration;
}

using Sorvane::Testing::TempFolder;

TEST(EngineBinder, CompleteLibraryIsLoadedAtTheFirstCallAndForwardsEveryCall) {
  const fs::path folder = VariantFolder("complete");
  ASSERT_TRUE(fs::exists(LibraryIn(folder))) << LibraryIn(folder);
  auto engine = BindEngineLibrary(Wide(folder));
  EXPECT_FALSE(IsMapped(LibraryIn(folder))) << "loaded before its first call";

  EXPECT_TRUE(engine->CreateEnvironment(Configuration(), ProgramDeactivatorSettings{}));
  ASSERT_TRUE(IsMapped(LibraryIn(folder)));
  Probe probe(folder);
  ASSERT_NE(probe.probe, nullptr);
  EXPECT_EQ(probe.probe->createEnvironment.load(), 1);
  EXPECT_EQ(probe.probe->lastServiceNameLength.load(), 21);

  IProgramDeactivator* deactivator = nullptr;
  engine->GetInterface(&deactivator);
  ASSERT_NE(deactivator, nullptr);
  EXPECT_EQ(deactivator->GetStatus().foundItems, 42U);

  ProgramDeactivatorSettings settings;
  settings.debugLogging = true;
  engine->UpdateSettings(settings);
  EXPECT_TRUE(probe.probe->lastDebugLogging.load());
  engine->FreeInterface();
  engine->ShutdownEnvironment();
  EXPECT_EQ(probe.probe->getInterface.load(), 1);
  EXPECT_EQ(probe.probe->updateSettings.load(), 1);
  EXPECT_EQ(probe.probe->freeInterface.load(), 1);
  EXPECT_EQ(probe.probe->shutdownEnvironment.load(), 1);
}

TEST(EngineBinder, FolderWrittenWithForwardSlashesFindsTheLibrary) {
#ifdef _WIN32
  const WideString folder = VariantFolder("complete").generic_wstring();
  ASSERT_EQ(folder.find(L'\\'), WideString::npos);
#else
  const WideString folder = VariantFolder("complete").generic_u16string();
#endif
  auto engine = BindEngineLibrary(folder);
  EXPECT_TRUE(engine->CreateEnvironment(Configuration(), ProgramDeactivatorSettings{}));
  engine->ShutdownEnvironment();
}

TEST(EngineBinder, LibraryWithoutEveryEntryPointActsAsAnEngineThatCannotStart) {
  const fs::path folder = VariantFolder("incomplete");
  ASSERT_TRUE(fs::exists(LibraryIn(folder))) << LibraryIn(folder);
  auto engine = BindEngineLibrary(Wide(folder));
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_FALSE(engine->CreateEnvironment(Configuration(), ProgramDeactivatorSettings{}));
    auto* stale = reinterpret_cast<IProgramDeactivator*>(std::uintptr_t{0x1000});
    engine->GetInterface(&stale);
    EXPECT_EQ(stale, nullptr);
    engine->UpdateSettings(ProgramDeactivatorSettings{});
    engine->FreeInterface();
    engine->ShutdownEnvironment();
    // Nothing of the half library stays mapped, and none of its functions ran.
    EXPECT_FALSE(IsMapped(LibraryIn(folder)));
  }
  Probe probe(folder);
  ASSERT_NE(probe.probe, nullptr);
  EXPECT_EQ(probe.probe->createEnvironment.load(), 0);
  EXPECT_EQ(probe.probe->updateSettings.load(), 0);
}

TEST(EngineBinder, MissingLibraryIsRetriedUntilItAppears) {
  TempFolder folder{"sorvane-binder"};
  auto engine = BindEngineLibrary(Wide(folder.path));
  EXPECT_FALSE(engine->CreateEnvironment(Configuration(), ProgramDeactivatorSettings{}));
  IProgramDeactivator* deactivator = nullptr;
  engine->GetInterface(&deactivator);
  EXPECT_EQ(deactivator, nullptr);

  fs::copy_file(LibraryIn(VariantFolder("complete")), LibraryIn(folder.path));
  EXPECT_TRUE(engine->CreateEnvironment(Configuration(), ProgramDeactivatorSettings{}));
  engine->GetInterface(&deactivator);
  EXPECT_NE(deactivator, nullptr);
  engine->FreeInterface();
  engine->ShutdownEnvironment();
}

TEST(EngineBinder, RelativeFolderIsNeverSearched) {
  // The library is right there relative to the current folder, yet a relative folder must
  // not lead to it: the result would depend on where the process happens to stand.
  const fs::path previous = fs::current_path();
  fs::current_path(VariantFolder("complete").parent_path());
  const fs::path relativeTarget = fs::path("complete") / fs::path(kEngineLibraryFileName);
  const bool present = fs::exists(relativeTarget);
  auto relative = BindEngineLibrary(SORVANE_WIDE("complete"));
  const bool created = relative->CreateEnvironment(Configuration(), ProgramDeactivatorSettings{});
  auto bare = BindEngineLibrary(WideString());
  const bool createdFromBareName = bare->CreateEnvironment(Configuration(), ProgramDeactivatorSettings{});
  fs::current_path(previous);
  ASSERT_TRUE(present);
  EXPECT_FALSE(created);
  EXPECT_FALSE(createdFromBareName);
}

TEST(EngineBinder, ConcurrentFirstCallsBindOnceAndAllSucceed) {
  const fs::path folder = VariantFolder("complete");
  auto engine = BindEngineLibrary(Wide(folder));
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  std::vector<char> results(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      if (t % 2 == 0) {
        results[t] = engine->CreateEnvironment(Configuration(), ProgramDeactivatorSettings{}) ? 1 : 0;
      } else {
        IProgramDeactivator* deactivator = nullptr;
        engine->GetInterface(&deactivator);
        results[t] = deactivator != nullptr ? 1 : 0;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(results[t], 1) << "thread " << t;
  }
  engine->ShutdownEnvironment();
}

TEST(EngineBinder, LibraryStaysMappedWhileItsEnvironmentWasNotShutDown) {
  TempFolder folder{"sorvane-binder"};
  fs::copy_file(LibraryIn(VariantFolder("complete")), LibraryIn(folder.path));
  const fs::path library = LibraryIn(folder.path);
  {
    auto engine = BindEngineLibrary(Wide(folder.path));
    ASSERT_TRUE(engine->CreateEnvironment(Configuration(), ProgramDeactivatorSettings{}));
  }
  // The engine may still run threads in it, so the binder must not unload it.
  EXPECT_TRUE(IsMapped(library));
  {
    TempFolder other{"sorvane-binder"};
    fs::copy_file(LibraryIn(VariantFolder("complete")), LibraryIn(other.path));
    auto engine = BindEngineLibrary(Wide(other.path));
    ASSERT_TRUE(engine->CreateEnvironment(Configuration(), ProgramDeactivatorSettings{}));
    engine->ShutdownEnvironment();
    engine.reset();
    EXPECT_FALSE(IsMapped(LibraryIn(other.path)));
  }
}

#ifdef _WIN32
// The engine imports a library by name. A copy of it on PATH, where any user may put one, is
// never taken: the engine then binds as one that is missing, and is tried again at the next call.
// Beside the engine, the library is found.
TEST(EngineBinder, ADependencyFoundOnlyOnPathLeavesTheEngineUnbound) {
  const fs::path planted = fs::path(L"" SORVANE_PLANTED_LIBRARY);
  const std::wstring dependency = planted.filename().wstring();
  TempFolder onPath{"sorvane-on-path"};
  fs::copy_file(planted, onPath.path / dependency);
  TempFolder folder{"sorvane-binder"};
  fs::copy_file(LibraryIn(VariantFolder("dependent")), LibraryIn(folder.path));
  ASSERT_FALSE(fs::exists(folder.path / dependency));

  wchar_t savedPath[32768] = {};
  GetEnvironmentVariableW(L"PATH", savedPath, 32768);
  ASSERT_TRUE(SetEnvironmentVariableW(L"PATH", (onPath.path.wstring() + L";" + savedPath).c_str()));
  struct RestorePath {
    const wchar_t* path;
    ~RestorePath() { SetEnvironmentVariableW(L"PATH", path); }
  } restore{savedPath};

  // The fixture shows the fault: loaded as the binder once did, the engine takes the copy on
  // PATH. The process's restricted default (SetDefaultDllDirectories) is left unset here: on
  // Windows the altered search order sets it aside for such a load, while Wine keeps to it and
  // would hide the fault. The binder's own flags do not depend on it.
  HMODULE altered = LoadLibraryExW(LibraryIn(folder.path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  ASSERT_NE(altered, nullptr) << "the altered search order did not reach PATH: " << GetLastError();
  EXPECT_NE(GetModuleHandleW(dependency.c_str()), nullptr);
  FreeLibrary(altered);
  ASSERT_EQ(GetModuleHandleW(dependency.c_str()), nullptr) << "the copy on PATH stayed mapped";

  auto engine = BindEngineLibrary(Wide(folder.path));
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_FALSE(engine->CreateEnvironment(Configuration(), ProgramDeactivatorSettings{}));
    auto* stale = reinterpret_cast<IProgramDeactivator*>(std::uintptr_t{0x1000});
    engine->GetInterface(&stale);
    EXPECT_EQ(stale, nullptr);
    EXPECT_EQ(GetModuleHandleW(dependency.c_str()), nullptr) << "the copy on PATH was loaded";
    EXPECT_FALSE(IsMapped(LibraryIn(folder.path)));
  }

  fs::copy_file(planted, folder.path / dependency);
  EXPECT_TRUE(engine->CreateEnvironment(Configuration(), ProgramDeactivatorSettings{}));
  engine->ShutdownEnvironment();
}
#endif

}  // namespace
}  // namespace ProgramDeactivatorSDK
