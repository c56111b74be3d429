// The part import at the engine's import step: a PartIn.Del of N parts (4 punch operations
// each) dropped into a data folder, the engine ticking with the import due at every tick.
// Reports the rows (operations) applied per second and the longest tick, the time the import
// holds the tick: the rows are applied part by part in slices (`slice`, 500 ms by default).
//
//   part_import_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "frame/program.h"
#include "imports/partimport.h"
#include "link/vycomm.h"
#include "platform/clock/clock.h"
#include "platform/table/session.h"
#include "settings/datadict.h"
#include "settings/settings.h"

namespace fs = std::filesystem;
using namespace vy;
using Steady = std::chrono::steady_clock;

namespace {

// Both the file writer and the rows_per_s counter use this number, so the two stay in step: 10,000
// parts are 40,000 rows.
constexpr long kOperations = 4;

fs::path make_folder(const std::string& name) {
  const fs::path data = fs::temp_directory_path() / name;
  // copy_file throws when its target exists, so whatever an earlier run left here has to go first.
  fs::remove_all(data);
  fs::create_directories(data);
  fs::copy_file(VY_BINARY_DIR "/data/std_win.dbf", data / "std_win.dbf");
  if (fs::exists(VY_BINARY_DIR "/data/std_win.fpt")) fs::copy_file(VY_BINARY_DIR "/data/std_win.fpt", data / "std_win.fpt");
  settings::datadict({"MAKE", (data / "std_win.dbf").string(), ""}, {.dataDir = data.string()});
  std::ofstream(data / "vywin.ini", std::ios::binary) << "[Activity Times]\r\nImport=1\r\n";
  return data;
}

void write_part_file(const fs::path& path, long parts) {
  // The stream closes on return, so the whole file is written before the timed loop starts. Part
  // 0, operation 2 becomes "PART0",12.5,"",2,0,4.5,F,"",0.25,1, and the four rows of a part follow
  // one another.
  std::ofstream out(path, std::ios::binary);
  out << "\"UNITS=25.4\"\r\n";
  for (long n = 0; n < parts; ++n)
    for (long op = 1; op <= kOperations; ++op)
      out << "\"PART" << n << "\",12.5,\"\"," << op << ",0," << op * 2.25 << ",F,\"\"," << op * 0.125 << ",1\r\n";
}

void BM_PartFileAtTheImportStep(benchmark::State& state) {
  const long parts = state.range(0);
  double longest_tick = 0, import_seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path data = make_folder("vy-part-import-bench");
    fs::current_path(data);
    frame::Program program;
    program.datadir = data.string() + "/";
    program.progdir = data.string() + "/";
    program.commgroup = "0";
    program.clock = &systemClock();
    Settings settings;
    table::Session session;
    link::JobRegistry jobs;
    link::vycomm engine(link::EngineEnv{program, settings, session, jobs});
    engine.Load();
    engine.Init();
    engine.comm_run_type = "HIDDEN";
    // The pointer is kept here as well as handed to the registration, because the timed loop asks
    // this same object whether it is still running.
    auto import = std::make_shared<imports::PartImport>();
    import->settle = std::chrono::milliseconds(0);
    imports::register_part_jobs(jobs, import);
    // One tick before the file exists keeps the work of a first tick out of the measured time.
    engine.tick();
    write_part_file(data / "PartIn.Del", parts);
    state.ResumeTiming();

    const Steady::time_point start = Steady::now();
    // The loop ends only when the file is gone and no import is running. Before the first tick the
    // import has not yet seen the file, so running() alone could end the loop at once.
    while (fs::exists(data / "PartIn.Del") || import->running()) {
      const Steady::time_point t0 = Steady::now();
      engine.tick();
      longest_tick = std::max(longest_tick, std::chrono::duration<double>(Steady::now() - t0).count());
    }
    import_seconds = std::chrono::duration<double>(Steady::now() - start).count();

    state.PauseTiming();
    engine.Destroy();
    engine.Unload();
    session.closeAll();
    // The process leaves the folder before it is removed, so its working directory stays a real
    // one.
    fs::current_path(fs::temp_directory_path());
    fs::remove_all(data);
    state.ResumeTiming();
  }
  // import_seconds holds the last round only, which matches the rows of one file: 40,000 rows in
  // 20 s would give 2,000.
  state.counters["rows_per_s"] = static_cast<double>(parts * kOperations) / import_seconds;
  state.counters["parts_per_s"] = static_cast<double>(parts) / import_seconds;
  state.counters["longest_tick_s"] = longest_tick;
}

}  // namespace

BENCHMARK(BM_PartFileAtTheImportStep)->Arg(10'000)->Arg(1'000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

BENCHMARK_MAIN();
