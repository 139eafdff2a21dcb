// What a program-status event costs the service: every forwarded event rebuilds the full
// program information from the engine and serialises it. The baseline is serialising the
// same finished document alone, measured in the same run; the goal is that building costs
// no more than serialising, a ratio of at most 2 for the whole operation.

#include "service/ProgramDeactivator.h"
#include "tests/support/EngineDouble.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>

namespace {

using namespace ProgramDeactivatorSDK;
using Sorvane::Testing::EngineDouble;
using Sorvane::Testing::EngineLibraryDouble;
using Sorvane::Testing::EngineLibraryScript;
using Sorvane::Testing::ScriptedProgram;

constexpr int kPrograms = 1000;

Sorvane::WideString Wide(const std::string& text) { return Sorvane::WideString(text.begin(), text.end()); }

std::vector<ScriptedProgram> Programs(int count) {
  std::vector<ScriptedProgram> programs;
  for (int i = 0; i < count; ++i) {
    const std::string name = "Program " + std::to_string(i);
    ScriptedProgram program;
    program.id = Wide("program-" + std::to_string(i) + "-4f1c2d9e");
    program.title = Wide(name + " Launcher");
    program.iconPath = Wide("C:\\Program Files\\" + name + "\\launcher.exe,0");
    program.state = static_cast<ProgramState>(i % 5);
    program.impactValues[0] = static_cast<std::uint32_t>(i % 31);
    program.impactValues[1] = static_cast<std::uint32_t>(i % 7);
    program.impactValues[2] = 3;
    program.details = {Wide(name), Wide("Publisher " + std::to_string(i % 40)), Wide("1." + std::to_string(i % 9) + ".0"),
                       1600000000 + i * 86400LL};
    const ProgramEntryType types[] = {ProgramEntryType::Service, ProgramEntryType::Registry, ProgramEntryType::StartMenu};
    for (int e = 0; e < 3; ++e) {
      program.entries.push_back({Wide("entry-" + std::to_string(i) + "-" + std::to_string(e)), Wide(name + " entry"),
                                 Wide("C:\\Program Files\\" + name + "\\bin\\helper" + std::to_string(e) + ".exe"),
                                 types[e], ProgramEntryState::Enabled});
    }
    programs.push_back(program);
  }
  return programs;
}

struct Setup {
  Setup() {
    script->engine->recordCalls = false;
    script->engine->SetPrograms(Programs(kPrograms));
    deactivator = std::make_unique<ProgramDeactivator>(nullptr, SORVANE_WIDE("svc"), [](std::string) {},
                                                       std::make_unique<EngineLibraryDouble>(script));
  }
  std::shared_ptr<EngineLibraryScript> script = std::make_shared<EngineLibraryScript>();
  std::unique_ptr<ProgramDeactivator> deactivator;
};

Setup& Shared() {
  static Setup setup;
  return setup;
}

void BuildAndSerialise(benchmark::State& state) {
  ProgramDeactivator& deactivator = *Shared().deactivator;
  for (auto _ : state) {
    std::string text = Velmora::BuildMessage(Velmora::MessageType::FullProgramDetails, deactivator.BuildFullProgramInformation());
    benchmark::DoNotOptimize(text);
  }
  state.counters["per_program"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kPrograms,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The finished envelope is made once, outside the timing: only the writing is measured.
void SerialiseOnly(benchmark::State& state) {
  Velmora::Json envelope = Velmora::Json::object();
  envelope["messageType"] = static_cast<std::int32_t>(Velmora::MessageType::FullProgramDetails);
  envelope["details"] = Shared().deactivator->BuildFullProgramInformation();
  for (auto _ : state) {
    std::string text = Velmora::WriteCompact(envelope);
    benchmark::DoNotOptimize(text);
  }
}

BENCHMARK(BuildAndSerialise)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(SerialiseOnly)->Unit(benchmark::kMillisecond)->Repetitions(5);

// Keeps each benchmark's time per iteration so that the ratio can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // The median of the repetitions when there are any: the machine is shared.
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !medians.count(run.run_name.function_name)) {
        times[run.run_name.function_name] = run.GetAdjustedRealTime();
      } else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        times[run.run_name.function_name] = run.GetAdjustedRealTime();
        medians.insert(run.run_name.function_name);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
  std::set<std::string> medians;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double whole = reporter.times["BuildAndSerialise"];
  const double serialise = reporter.times["SerialiseOnly"];
  if (whole > 0 && serialise > 0) {
    std::printf("\n%d programs: build and serialise %.3f ms (%.2f us per program), serialise alone %.3f ms\n", kPrograms,
                whole, whole * 1000.0 / kPrograms, serialise);
    std::printf("ratio whole operation / serialise alone: %.2f (goal: at most 2)\n", whole / serialise);
  }
  benchmark::Shutdown();
  return 0;
}
