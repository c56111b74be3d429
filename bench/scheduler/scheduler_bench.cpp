// One timer pass of the order scheduler over a plant's tables: 50 controllers, each with one
// due order of 10 items (half of them punched parts), beside a history of done orders that
// grows from 2,000 `schedule` / 20,000 `items` rows to 20,000 / 200,000. The pass should cost
// what its due orders cost, whatever the history: the waiting orders, a machine's sequence and
// its renumbering are reached by seeks. Runs with twice the due orders, and with none (the idle
// pass), show the growth that remains.
//
// Each run works on a fresh copy of the folder, made outside the timing.
//   scheduler_bench [--benchmark_filter=...]   (folders under $TMPDIR or /tmp)
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "frame/program.h"
#include "link/vycomm.h"
#include "orders/scheduler.h"
#include "platform/clock/clock.h"
#include "platform/table/session.h"
#include "settings/datadict.h"
#include "settings/settings.h"

namespace fs = std::filesystem;
using namespace vy;

namespace {

constexpr int kMachines = 50, kItemsPerOrder = 10;
const DateTime kNow{Date::fromYmd(2026, 3, 10).jd, 8 * 3600 * 1000};

fs::path base() {
  const char* tmp = std::getenv("TMPDIR");
  return fs::path(tmp && *tmp ? tmp : "/tmp") / ("vy-scheduler-bench-" + std::to_string(::getpid()));
}

Value N(double n) { return Value::number(n); }
Value T(const std::string& s) { return Value::text(s); }

// A data folder with `orders` schedule rows (all done but `due` of them) and 10 items each.
std::string make_folder(int orders, int due) {
  const fs::path dir = base() / ("plant-" + std::to_string(orders) + "-" + std::to_string(due));
  if (fs::exists(dir / "ready")) return dir.string();
  fs::create_directories(dir);
  fs::copy_file(VY_BINARY_DIR "/data/std_win.dbf", dir / "std_win.dbf", fs::copy_options::overwrite_existing);
  if (fs::exists(VY_BINARY_DIR "/data/std_win.fpt"))
    fs::copy_file(VY_BINARY_DIR "/data/std_win.fpt", dir / "std_win.fpt", fs::copy_options::overwrite_existing);
  settings::datadict({"MAKE", (dir / "std_win.dbf").string(), ""}, {.dataDir = dir.string()});
  std::ofstream(dir / "vywin.ini") << "";
  table::Session s;
  auto& poll = s.use((dir / "poll.dbf").string());
  auto& machine = s.use((dir / "machine.dbf").string());
  auto& speeds = s.use((dir / "pcdelnth.dbf").string());
  auto& tools = s.use((dir / "tools.dbf").string());
  for (int m = 1; m <= kMachines; ++m) {
    poll.append({{"machine", N(m)}, {"active", Value::logical(true)}, {"uart_ver", N(3.29)}, {"last_patt", N(974)}});
    machine.append({{"machine", N(m)}, {"pcode", T("PC1")}, {"machid", N(m)}});
    speeds.append({{"machid", N(m)}, {"length", N(0)}, {"ft_minutes", N(100)}});
    speeds.append({{"machid", N(m)}, {"length", N(240)}, {"ft_minutes", N(200)}});
    for (int t = 1; t <= 20; ++t) tools.append({{"machine", N(m)}, {"tool", N(t)}});
  }
  // Parts of one to three punches, one catalogue for every size of history.
  auto& parts = s.use((dir / "parts.dbf").string());
  auto& punches = s.use((dir / "punches.dbf").string());
  constexpr int kParts = 400;
  for (int p = 1; p <= kParts; ++p) {
    const std::string name = "PART" + std::to_string(p);
    const int count = 1 + p % 3;
    double xsum = 0;
    for (int k = 1; k <= count; ++k) {
      const double tool = 1 + (p + k) % 20, offset = 1.5 * p + k;
      punches.append({{"part_num", T(name)}, {"tool", N(tool)}, {"offset", N(offset)}, {"sequence", N(k)}});
      xsum += tool + offset;
    }
    char hash[32];
    std::snprintf(hash, sizeof hash, "%4d%8.3f%8.3f", count, xsum, 0.0);
    parts.append({{"part_num", T(name)}, {"hash", T(hash)}, {"length", N(96)}});
  }
  auto& schedule = s.use((dir / "schedule.dbf").string());
  auto& items = s.use((dir / "items.dbf").string());
  std::map<int, int> sequence;
  for (int o = 1; o <= orders; ++o) {
    const int m = 1 + o % kMachines;
    const bool waiting = o > orders - due;
    schedule.append({{"ordid", N(o)}, {"order", T("ORD" + std::to_string(o))}, {"material", T("MAT")},
                     {"pcode", T("PC1")}, {"machine", N(m)}, {"sequence", N(++sequence[m])},
                     {"status", T(waiting ? "SCHED" : "DONE")}, {"action", T(waiting ? "*" : "A")},
                     {"completed", Value::logical(true)}, {"date", Value::date(Date{kNow.jd - (waiting ? 0 : 5)})},
                     {"time", T("07:00:00")}});
    for (int i = 1; i <= kItemsPerOrder; ++i) {
      const int id = (o - 1) * kItemsPerOrder + i;
      const bool punched = i % 2 == 0;
      items.append({{"ordid", N(o)}, {"itmid", N(id)}, {"qty", N(4)}, {"qdone", N(waiting ? 0 : 4)},
                    {"length", N(48 + i)}, {"sequence", N(i)}, {"action", T(waiting ? "*" : "A")},
                    {"completed", Value::logical(true)}, {"complete", Value::logical(!waiting)},
                    {"part_num", T(punched ? "PART" + std::to_string(1 + id % kParts) : "")},
                    {"pattern", N(punched && !waiting ? 1 + id % 900 : 0)}});
    }
  }
  s.closeAll();
  std::ofstream(dir / "ready") << "";
  return dir.string();
}

// A copy of the folder, an engine of comm group 0 over it with every controller on line.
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
    engine->Load();
    engine->Init();
    for (link::PollRow& r : engine->aPoll) r.Err_Count = 0;
  }
  ~Plant() {
    engine.reset();
    session.closeAll();
  }
  std::string dir;
  FakeClock clock;
  frame::Program program;
  Settings settings;
  table::Session session;
  link::JobRegistry jobs;
  std::unique_ptr<link::vycomm> engine;
};

// Arguments: `schedule` rows, due orders among them.
void BM_TimerPass(benchmark::State& state) {
  const int due = static_cast<int>(state.range(1));
  const std::string folder = make_folder(static_cast<int>(state.range(0)), due);
  for (auto _ : state) {
    state.PauseTiming();
    auto plant = std::make_unique<Plant>(folder);
    state.ResumeTiming();
    orders::setup_scheduled_orders(*plant->engine);
    state.PauseTiming();
    plant.reset();
    state.ResumeTiming();
  }
  state.counters["schedule"] = static_cast<double>(state.range(0));
  state.counters["items"] = static_cast<double>(state.range(0) * kItemsPerOrder);
  state.counters["due"] = due;
}

BENCHMARK(BM_TimerPass)
    ->Args({2000, 50})
    ->Args({20000, 50})
    ->Args({20000, 100})
    ->Args({2000, 0})
    ->Args({20000, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::current_path("/");
  fs::remove_all(base());
  return 0;
}
