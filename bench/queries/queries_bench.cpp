// The order query of the query menu over a growing order table.
//
// BM_OrderQuery/N: N `schedule` rows, of which 100 are orders machine 1 may run (SEQD and
// SCHED on it, UNSCHED of its product code, ten materials) and the rest done orders and
// orders of 49 other machines. Each round picks the menu item "ORDER:MATERIAL:FOOTAGE:"
// (the list built from the table and sent to an in-process simulated controller over
// loopback TCP) and then chooses one row of it (the choice matched and the order handed to
// the scheduler). Reported: the time of each step, the engine's share of it (the time not
// spent waiting on the controller's replies) and the exchanges.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "controller-sim/list_memory.h"
#include "controller-sim/query_memory.h"
#include "frame/program.h"
#include "link/jobs.h"
#include "link/vycomm.h"
#include "lists/queries.h"
#include "orders/scheduler.h"
#include "platform/clock/clock.h"
#include "platform/table/session.h"
#include "countingport.h"
#include "enginefolder.h"
#include "settings/settings.h"

namespace fs = std::filesystem;
using namespace vy;
using namespace vy::link;

namespace {

// Written into the plant's tables and listened on by the simulator, so both ends of the line have
// to use this one constant.
const char* const kAddress = "127.42.200.1";
// Also the least `rows` a run can take: with fewer, the first round's check on the list length
// fails.
constexpr int kRunnable = 100;

Value T(const std::string& s) { return Value::text(s); }
Value N(double n) { return Value::number(n); }

// The members depend on each other in order: the tables are filled first, then the simulator
// listens, and only then is the engine built and initialised.
class Plant {
 public:
  // The folder name holds only the process id, so each size in a run uses the same path and one
  // plant has to be gone before the next is made.
  explicit Plant(int rows) : work_(fs::temp_directory_path() / ("vy-queries-bench-" + std::to_string(::getpid()))) {
    const auto [data, prog] = bench::make_engine_folder(work_, "[Vy_Comm]\r\nPing_Wait=99999\r\n");
    {
      // A session of its own for filling the tables; it ends with this block, before the engine is
      // built on the member `session`.
      table::Session s;
      bench::add_line_controller(s, data, kAddress);
      table::WorkArea& machine = s.use((data / "machine.dbf").string());
      // Machine m gets product code PCm, so PC1 belongs to machine 1 alone.
      for (int m = 1; m <= 50; ++m) machine.append({{"machine", N(m)}, {"pcode", T("PC" + std::to_string(m))}});
      table::WorkArea& material = s.use((data / "material.dbf").string());
      for (int k = 0; k < 10; ++k)
        material.append({{"material", T("MAT" + std::to_string(k))}, {"width", N(41.5)}, {"thickness", N(0.02)}});
      // The benchmark picks this row by its id 10. DONE is not in the status filter.
      s.use((data / "querymnu.dbf").string())
          .append({{"id", N(10)}, {"text", T("Orders to run")}, {"level", N(1)}, {"permanent", Value::logical(true)},
                   {"list", T("ORDERS")}, {"listtype", T("O")}, {"statusfilt", T("SEQD:SCHED:UNSCHED")},
                   {"flds2send", T("ORDER:MATERIAL:FOOTAGE:")}});
      table::WorkArea& schedule = s.use((data / "schedule.dbf").string());
      table::WorkArea& items = s.use((data / "items.dbf").string());
      for (int i = 1; i <= rows; ++i) {
        const bool mine = i <= kRunnable;
        // The first 100 rows cycle through the three wanted statuses: 1 is SEQD and 2 SCHED, both
        // on machine 1, and 3 is UNSCHED on machine 0, tied to machine 1 only by PC1. Later rows
        // never get machine 1 or PC1: row 105 is SEQD, as 105 % 5 is 0, on machine 2 + 105 % 49 =
        // 9 with PC9.
        const char* status = !mine ? (i % 5 ? "DONE" : "SEQD") : i % 3 == 0 ? "UNSCHED" : i % 3 == 1 ? "SEQD" : "SCHED";
        const double on = !mine ? 2 + i % 49 : i % 3 == 0 ? 0 : 1;
        const std::string pcode = mine ? "PC1" : "PC" + std::to_string(2 + i % 49);
        schedule.append({{"ordid", N(i)}, {"order", T("ORD" + std::to_string(100000 + i))},
                         {"material", T("MAT" + std::to_string(i % 10))}, {"pcode", T(pcode)},
                         {"machine", N(on)}, {"status", T(status)}, {"action", T("*")},
                         {"completed", Value::logical(true)}, {"footage", N(100 + i % 400)}, {"sequence", N(i)}});
        // Only the runnable orders have items, so `items` stays at 100 rows while `schedule`
        // grows.
        if (mine)
          items.append({{"ordid", N(i)}, {"itmid", N(i * 10)}, {"action", T("*")}, {"completed", Value::logical(true)},
                        {"qty", N(2)}, {"length", N(120)}});
      }
    }
    program.datadir = data.string() + "/";
    program.progdir = prog.string() + "/";
    program.commgroup = "0";
    program.clock = &systemClock();
    results.attach(sim);
    sim.on("8", [](std::string_view, std::string_view) { return std::string("T80"); });
    sim.listen_tcp(kAddress, 4000);
    sim.start();
    fs::current_path(data);
    // The factory makes the engine's port a CountingPort, which the cast in port() relies on.
    engine = std::make_unique<vycomm>(EngineEnv{program, settings, session, jobs},
                                      [](vycomm& e) { return std::make_unique<bench::CountingPort>(e); });
    orders::register_scheduler_jobs(jobs);
    engine->Load();
    engine->Init();
    engine->comm_run_type = "HIDDEN";
    engine->initportarray();
    engine->Std_Timeout = 200;
    for (PollRow& r : engine->aPoll) r.Err_Count = 0;
  }
  // The engine goes before the session it was built on is closed, and the folder is removed last.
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
  sim::QueryMemory results;  // outlives the simulator that calls it
  sim::ControllerSim sim;

 private:
  fs::path work_;
};

// Holds either one measured step or the sum of a step over the rounds.
struct Step {
  double seconds = 0, wire = 0;
  long exchanges = 0;
};

// The port's counters run on through the whole benchmark, so a step is the difference between two
// readings. The braces evaluate left to right, so the clock is read before the counters.
template <class F>
Step timed(Plant& plant, F&& f) {
  const long before = plant.port().exchanges;
  const double wire = plant.port().wire_seconds;
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(),
          plant.port().wire_seconds - wire, plant.port().exchanges - before};
}

void BM_OrderQuery(benchmark::State& state) {
  Plant plant(static_cast<int>(state.range(0)));
  Step list, choice;
  long rounds = 0;
  for (auto _ : state) {
    bool picked = false, chosen = false;
    const Step l = timed(plant, [&] { picked = lists::process_query_item(*plant.engine, 10, 1); });
    // Read between the two steps, so it counts the rows of the list before the choice is made.
    const size_t shown = plant.results.rows().size();
    const Step c = timed(plant, [&] { chosen = lists::process_query_row(*plant.engine, 1001, 1, true); });
    // A chosen order may drop out of later lists, so the least length falls by one a round: 100 in
    // the first, 96 in the fifth.
    if (!picked || !chosen || shown < static_cast<size_t>(kRunnable) - static_cast<size_t>(rounds)) {
      state.SkipWithError(("the list was not sent whole: " + std::to_string(shown) + " rows").c_str());
      break;
    }
    // Added only after the check, so a failed round enters neither the sums nor the divisor.
    list.seconds += l.seconds, list.wire += l.wire, list.exchanges += l.exchanges;
    choice.seconds += c.seconds, choice.wire += c.wire, choice.exchanges += c.exchanges;
    ++rounds;
  }
  // At least 1, so a failure in the first round does not divide by zero.
  const double n = static_cast<double>(std::max(rounds, 1L));
  state.counters["list_ms"] = list.seconds * 1e3 / n;
  // Sums of 0.5 s in all and 0.4 s on the wire over 5 rounds give list_ms 100 and list_engine_ms
  // 20.
  state.counters["list_engine_ms"] = (list.seconds - list.wire) * 1e3 / n;
  state.counters["list_exchanges"] = static_cast<double>(list.exchanges) / n;
  state.counters["choice_ms"] = choice.seconds * 1e3 / n;
  state.counters["choice_engine_ms"] = (choice.seconds - choice.wire) * 1e3 / n;
  state.counters["choice_exchanges"] = static_cast<double>(choice.exchanges) / n;
}
// Both sizes hold the same 100 runnable orders, so a rise in the engine's times comes from the
// other rows. The fixed five rounds also keep the least list length well above zero.
BENCHMARK(BM_OrderQuery)->Arg(5000)->Arg(20000)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
