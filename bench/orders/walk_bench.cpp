// The order reconciliation over a growing order table.
//
// BM_OrderWalk/N: N `schedule` rows, all of machine 1 (its done orders pile up there), of
// which 500 are MACHINE orders its controller holds in its memory (an in-process simulated
// controller over loopback TCP). Each round runs `check_orders`: the memory locked, walked
// index by index with each order looked up in `schedule`, the held ones marked and numbered,
// the rest taken back and the queue renumbered. Reported: the round's time, the engine's share
// (the time not spent waiting on the controller) and the exchanges.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "controller-sim/order_memory.h"
#include "countingport.h"
#include "enginefolder.h"
#include "frame/program.h"
#include "link/jobs.h"
#include "link/vycomm.h"
#include "orders/exchange.h"
#include "orders/reconcile.h"
#include "platform/clock/clock.h"
#include "platform/table/session.h"
#include "settings/settings.h"

namespace fs = std::filesystem;
using namespace vy;
using namespace vy::link;

namespace {

const char* const kAddress = "127.51.200.1";
constexpr int kHeld = 500;

Value T(const std::string& s) { return Value::text(s); }
Value N(double n) { return Value::number(n); }

std::string name(int i) { return "ORD" + std::to_string(100000 + i); }

class Plant {
 public:
  explicit Plant(int rows) : work_(fs::temp_directory_path() / ("vy-walk-bench-" + std::to_string(::getpid()))) {
    const auto [data, prog] = bench::make_engine_folder(work_, "[Vy_Comm]\r\nPing_Wait=99999\r\n");
    {
      table::Session s;
      bench::add_line_controller(s, data, kAddress);
      table::WorkArea& schedule = s.use((data / "schedule.dbf").string());
      // Held orders spread over the table's key order, among the done ones.
      for (int i = 1; i <= rows; ++i) {
        const bool held = i % (rows / kHeld) == 0;
        schedule.append({{"ordid", N(i)}, {"order", T(name(i))}, {"material", T("MAT" + std::to_string(i % 10))},
                         {"pcode", T("PC1")}, {"machine", N(1)}, {"status", T(held ? "MACHINE" : "DONE")},
                         {"action", T("A")}, {"completed", Value::logical(true)}, {"sequence", N(i)}});
      }
    }
    program.datadir = data.string() + "/";
    program.progdir = prog.string() + "/";
    program.commgroup = "0";
    program.clock = &systemClock();
    memory.attach(sim);
    sim.listen_tcp(kAddress, 4000);
    sim.start();
    fs::current_path(data);
    engine = std::make_unique<vycomm>(EngineEnv{program, settings, session, jobs},
                                      [](vycomm& e) { return std::make_unique<bench::CountingPort>(e); });
    engine->Load();
    engine->Init();
    engine->comm_run_type = "HIDDEN";
    engine->initportarray();
    engine->Std_Timeout = 200;
    for (PollRow& r : engine->aPoll) r.Err_Count = 0;
    orders::Controller c(*engine, 1, 3.29);
    orders::AreaLock lock(c, "ORDERS");
    for (int i = rows / kHeld; i <= rows; i += rows / kHeld)
      c.create_order({name(i), "MAT" + std::to_string(i % 10), "PC1"}, 3.29);
  }
  ~Plant() {
    engine.reset();
    session.closeAll();
    sim.stop();
    fs::remove_all(work_);
  }
  bench::CountingPort& port() { return static_cast<bench::CountingPort&>(*engine->Rs485); }

  frame::Program program;
  Settings settings;
  table::Session session;
  JobRegistry jobs;
  std::unique_ptr<vycomm> engine;
  sim::OrderMemory memory{3.29};  // outlives the simulator that calls it
  sim::ControllerSim sim;

 private:
  fs::path work_;
};

void BM_OrderWalk(benchmark::State& state) {
  Plant plant(static_cast<int>(state.range(0)));
  if (plant.memory.orders().size() != static_cast<size_t>(kHeld)) {
    state.SkipWithError("the controller does not hold its orders");
    return;
  }
  double seconds = 0, wire = 0;
  long exchanges = 0, rounds = 0;
  for (auto _ : state) {
    const long before = plant.port().exchanges;
    const double wire_before = plant.port().wire_seconds;
    const auto t0 = std::chrono::steady_clock::now();
    const bool again = orders::check_orders(*plant.engine, 1);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    wire += plant.port().wire_seconds - wire_before;
    exchanges += plant.port().exchanges - before;
    if (again) {
      state.SkipWithError("the reconciliation did not complete");
      break;
    }
    ++rounds;
  }
  const double n = static_cast<double>(std::max(rounds, 1L));
  state.counters["round_ms"] = seconds * 1e3 / n;
  state.counters["engine_ms"] = (seconds - wire) * 1e3 / n;
  state.counters["exchanges"] = static_cast<double>(exchanges) / n;
}
BENCHMARK(BM_OrderWalk)->Arg(5000)->Arg(20000)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
