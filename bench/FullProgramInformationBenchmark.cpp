// What a program-status event costs the service: every forwarded event rebuilds the full
// program information from the engine and writes it for the clients. The baseline is
// nlohmann's writer alone on the same finished document, measured in the same run; the goal
// is that the whole operation (engine calls, building, writing, freeing) costs at most 1.5
// times that, at 1,000 and at 10,000 programs.
//
// Two modes:
//   full_program_information_bench [benchmark flags]
//       wall-clock medians (Google Benchmark) and their ratio, at both sizes;
//   full_program_information_bench --count <programs> whole|writer
//       one warm-up and one run of one side inside sorvane_measured_run, for callgrind
//       (scripts/bench counts the instructions of that function alone and prints the ratio).

#include "service/protocol/Message.h"
#include "service/commands/ProgramDeactivator.h"
#include "tests/support/EngineDouble.h"
#include "tests/support/ReplyDocuments.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>

namespace {

using namespace ProgramDeactivatorSDK;
using Sorvane::Testing::EngineLibraryDouble;
using Sorvane::Testing::EngineLibraryScript;
using Sorvane::Testing::ScriptedProgram;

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
  explicit Setup(int programs) {
    script->engine->recordCalls = false;
    script->engine->SetPrograms(Programs(programs));
    deactivator = std::make_unique<ProgramDeactivator>(nullptr, SORVANE_WIDE("svc"), SORVANE_WIDE("data"), [](std::string) {},
                                                       std::make_unique<EngineLibraryDouble>(script));
  }
  std::shared_ptr<EngineLibraryScript> script = std::make_shared<EngineLibraryScript>();
  std::unique_ptr<ProgramDeactivator> deactivator;
};

Setup& Shared(int programs) {
  static std::map<int, std::unique_ptr<Setup>> setups;
  auto& setup = setups[programs];
  if (!setup) {
    setup = std::make_unique<Setup>(programs);
  }
  return *setup;
}

// What the service does for "Get Full Program Details", up to the text it hands the pipe.
std::string WholeOperation(ProgramDeactivator& deactivator) { return deactivator.FullProgramDetailsMessage(); }

// The same reply as a finished document, made once, so that only the writing is measured.
Velmora::Json FinishedEnvelope(ProgramDeactivator& deactivator) {
  Velmora::Json envelope = Velmora::Json::object();
  envelope["messageType"] = static_cast<std::int32_t>(Velmora::MessageType::FullProgramDetails);
  envelope["details"] = Sorvane::Testing::BuildFullProgramInformation(deactivator);
  return envelope;
}

void BuildAndWrite(benchmark::State& state) {
  const int programs = static_cast<int>(state.range(0));
  ProgramDeactivator& deactivator = *Shared(programs).deactivator;
  for (auto _ : state) {
    std::string text = WholeOperation(deactivator);
    benchmark::DoNotOptimize(text);
  }
}

void WriterAlone(benchmark::State& state) {
  const int programs = static_cast<int>(state.range(0));
  const Velmora::Json envelope = FinishedEnvelope(*Shared(programs).deactivator);
  for (auto _ : state) {
    std::string text = Velmora::WriteCompact(envelope);
    benchmark::DoNotOptimize(text);
  }
}

BENCHMARK(BuildAndWrite)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(WriterAlone)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Repetitions(5);

// Keeps each benchmark's median time so that the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        times[run.run_name.function_name + "/" + run.run_name.args] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

volatile std::size_t g_sink;

}  // namespace

// Callgrind counts this function and what it calls, nothing else (--toggle-collect). Plain
// C linkage keeps its name the same for every compiler.
extern "C" __attribute__((noinline)) std::size_t sorvane_measured_run(std::string (*run)(void*), void* context) {
  const std::string text = run(context);
  return text.size();
}

namespace {

int CountInstructionsOf(int programs, const char* side) {
  Setup& setup = Shared(programs);
  ProgramDeactivator& deactivator = *setup.deactivator;
  std::size_t bytes = 0;
  if (std::strcmp(side, "whole") == 0) {
    auto run = [](void* context) { return WholeOperation(*static_cast<ProgramDeactivator*>(context)); };
    g_sink = run(&deactivator).size();  // warm-up: the first run grows the heap
    bytes = sorvane_measured_run(run, &deactivator);
  } else if (std::strcmp(side, "writer") == 0) {
    Velmora::Json envelope = FinishedEnvelope(deactivator);
    auto run = [](void* context) { return Velmora::WriteCompact(*static_cast<const Velmora::Json*>(context)); };
    g_sink = run(&envelope).size();
    bytes = sorvane_measured_run(run, &envelope);
  } else {
    std::fprintf(stderr, "usage: --count <programs> whole|writer\n");
    return 2;
  }
  std::printf("bytes %zu\n", bytes);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--count") == 0) {
    return CountInstructionsOf(std::atoi(argv[2]), argv[3]);
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const int programs : {1000, 10000}) {
    const std::string size = std::to_string(programs);
    const double whole = reporter.times["BuildAndWrite/" + size];
    const double writer = reporter.times["WriterAlone/" + size];
    if (whole > 0 && writer > 0) {
      std::printf("%d programs: whole operation %.3f ms (%.2f us per program), nlohmann's writer alone %.3f ms; "
                  "ratio %.2f (wall clock, median)\n",
                  programs, whole, whole * 1000.0 / programs, writer, whole / writer);
    }
  }
  benchmark::Shutdown();
  return 0;
}
