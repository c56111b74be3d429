// The marking of temporary patterns no order needs, over 100,000 items of 10,000 orders on 50
// controllers, with 100 and with 1,000 temporary patterns: half of them used by an item of an
// order on their machine, half not. Each pattern's items are found by the `pattern` tag, so a
// pass should grow with the patterns (about ten times the time for ten times the patterns),
// not with patterns times items.
//
// Each run works on a fresh copy of the folder, made outside the timing.
//   housekeeping_bench [--benchmark_filter=...]   (folders under $TMPDIR or /tmp)
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "frame/program.h"
#include "link/vycomm.h"
#include "platform/clock/clock.h"
#include "platform/table/session.h"
#include "settings/datadict.h"
#include "settings/settings.h"

namespace fs = std::filesystem;
using namespace vy;

namespace {

constexpr int kMachines = 50, kOrders = 10000, kItemsPerOrder = 10;
const DateTime kNow{Date::fromYmd(2026, 3, 10).jd, 8 * 3600 * 1000};

fs::path base() {
  const char* tmp = std::getenv("TMPDIR");
  return fs::path(tmp && *tmp ? tmp : "/tmp") / ("vy-housekeeping-bench-" + std::to_string(::getpid()));
}

Value N(double n) { return Value::number(n); }

// The even items of order o carry pattern 1 + o / 50 (orders 50 apart share none), on every
// machine; the odd ones none. Temporary row k (from 0) is in bucket b = k / 50, on machine
// 1 + k % 50: pattern 101 + b / 2 for even b (in use on every machine), 301 + b / 2 for odd b
// (no item has it).
std::string make_folder(int temporary) {
  const fs::path dir = base() / ("plant-" + std::to_string(temporary));
  if (fs::exists(dir / "ready")) return dir.string();
  fs::create_directories(dir);
  fs::copy_file(VY_BINARY_DIR "/data/std_win.dbf", dir / "std_win.dbf", fs::copy_options::overwrite_existing);
  if (fs::exists(VY_BINARY_DIR "/data/std_win.fpt"))
    fs::copy_file(VY_BINARY_DIR "/data/std_win.fpt", dir / "std_win.fpt", fs::copy_options::overwrite_existing);
  settings::datadict({"MAKE", (dir / "std_win.dbf").string(), ""}, {.dataDir = dir.string()});
  std::ofstream(dir / "vywin.ini") << "";
  table::Session s;
  auto& schedule = s.use((dir / "schedule.dbf").string());
  auto& items = s.use((dir / "items.dbf").string());
  const auto machine_of = [](int order) { return 1 + order % kMachines; };
  for (int o = 1; o <= kOrders; ++o) {
    schedule.append({{"ordid", N(o)}, {"machine", N(machine_of(o))}, {"status", Value::text("SCHED")}});
    for (int i = 1; i <= kItemsPerOrder; ++i) {
      const int id = (o - 1) * kItemsPerOrder + i;
      items.append({{"ordid", N(o)}, {"itmid", N(id)}, {"sequence", N(i)}, {"pattern", N(id % 2 ? 0 : 1 + o / 50)}});
    }
  }
  auto& patterns = s.use((dir / "patterns.dbf").string());
  for (int k = 0; k < temporary; ++k) {
    const int bucket = k / kMachines;
    patterns.append({{"pattern", N((bucket % 2 ? 301 : 101) + bucket / 2)}, {"machine", N(1 + k % kMachines)},
                     {"dont_save", Value::logical(true)}, {"status", Value::text("T")}});
  }
  s.closeAll();
  std::ofstream(dir / "ready") << "";
  return dir.string();
}

// A copy of the folder and an engine of comm group 0 over it.
struct Plant {
  explicit Plant(const std::string& from) : dir((base() / "work").string()) {
    fs::remove_all(dir);
    fs::copy(from, dir, fs::copy_options::recursive);
    fs::current_path(dir);
    ::setenv("XDG_CONFIG_HOME", (base() / "config").c_str(), 1);
    ::setenv("CORVANE_MACHINE_DIR", (base() / "machine").c_str(), 1);
    program.datadir = dir + "/";
    program.progdir = dir + "/";
    program.commgroup = "0";
    clock.set(kNow);
    program.clock = &clock;
    engine = std::make_unique<link::vycomm>(link::EngineEnv{program, settings, session, jobs});
  }
  ~Plant() {
    engine.reset();
    session.closeAll();
  }
  // The temporary patterns the pass stamped.
  int stamped() {
    table::Session s;
    table::WorkArea& p = s.use(dir + "/patterns.dbf", {.readOnly = true});
    int n = 0;
    for (p.goTop(); !p.eof(); p.skip()) n += p.field("minutes").asNumber() > 0;
    return n;
  }
  std::string dir;
  FakeClock clock;
  frame::Program program;
  Settings settings;
  table::Session session;
  link::JobRegistry jobs;
  std::unique_ptr<link::vycomm> engine;
};

// Argument: the temporary patterns.
void BM_MarkUnneededPatterns(benchmark::State& state) {
  const int temporary = static_cast<int>(state.range(0));
  const std::string folder = make_folder(temporary);
  for (auto _ : state) {
    state.PauseTiming();
    auto plant = std::make_unique<Plant>(folder);
    state.ResumeTiming();
    plant->engine->mark_unneeded_patterns();
    state.PauseTiming();
    plant->engine.reset();
    plant->session.closeAll();
    if (plant->stamped() != temporary / 2) state.SkipWithError("the pass stamped other patterns than the unused half");
    plant.reset();
    state.ResumeTiming();
  }
  state.counters["patterns"] = temporary;
  state.counters["items"] = kOrders * kItemsPerOrder;
}

BENCHMARK(BM_MarkUnneededPatterns)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::current_path("/");
  fs::remove_all(base());
  return 0;
}
