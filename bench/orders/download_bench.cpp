// The order and item downloads.
//
// BM_IdleQuickCheck: update_orders when nothing is due, over a schedule of 2,000 and of
// 20,000 settled rows; the pending rows are a filtered tag, so the cost should not grow.
// BM_Download100x10: 100 orders of 10 items each into one controller (a controller-sim
// process on loopback TCP, so this process's CPU time is the engine's own): the engine's CPU
// time per download beside the wire time its frames take at 9600 baud 8E1 (11 bits a
// character), reported as the counter wire_s.
// BM_MessageExpansion: the engine time of one print message (its rows read and its macros
// expanded, as a download sends it) with 2,000 and 20,000 orders of three items in the tables.
// Environment: VY_BENCH_NET, the first three parts of the controller's address ("127.0.35.").
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "frame/program.h"
#include "link/engineport.h"
#include "labels/expand.h"
#include "labels/marked.h"
#include "link/vycomm.h"
#include "orders/download.h"
#include "platform/clock/clock.h"
#include "platform/table/session.h"
#include "enginefolder.h"
#include "settings/datadict.h"
#include "settings/settings.h"
#include "simprocess.h"

namespace fs = std::filesystem;
using namespace vy;
using namespace vy::link;

namespace {

// Measures engine work against a throwaway data folder whose tables are filled row by row before
// any timing. Plant owns that folder, the engine and, when asked, a simulated controller;
// CountingPort sits in the engine's port slot and adds up exchanges and wire time. The order is
// fixed: construct a Plant, append the rows through a separate session, then call start() if an
// engine is needed. The benchmarks keep their plants in function statics, so repeated calls by the
// library reuse the tables, and the folders go at process exit. After its loop each benchmark
// checks the outcome and reports an error if the work measured was not the work intended.
constexpr double kBitsPerChar = 11, kBaud = 9600;
// Goes into both the commport row and the simulator's plant file, so the engine dials the address
// where the simulator listens.
const std::string kAddress = bench::bench_net("127.0.35.") + "100";

// The real port object, counting the wire time of each good exchange.
class CountingPort : public EnginePort {
 public:
  using EnginePort::EnginePort;
  std::string transmit(double machine, const std::string& message, int timeout_ms, bool no_response = false,
                       bool* ping_first = nullptr, bool no_transmit_id = false) override {
    const std::string reply =
        EnginePort::transmit(machine, message, timeout_ms, no_response, ping_first, no_transmit_id);
    // Failed exchanges are counted here too, but add no wire time. Example: a 10-character message
    // and a 20-character reply make 16 + 24 = 40 characters, so 40 * 11 / 9600, about 0.046 s.
    ++exchanges;
    // STX, unit id, message, checksum, ETX out; STX, unit id and answer, checksum, ETX back.
    if (Last_Error == 0)
      wire += (static_cast<double>(message.size() + 6) + static_cast<double>(reply.size() + 4)) * kBitsPerChar / kBaud;
    return reply;
  }
  long exchanges = 0;
  double wire = 0;
};

// A data folder with one controller, machine 1, and an engine over it.
class Plant {
 public:
  // The process id keeps two runs apart; within one run the caller's prefix must differ for each
  // plant, which is why the row count is put into it.
  explicit Plant(const std::string& name) : work_(fs::temp_directory_path() / (name + std::to_string(::getpid()))) {
    const auto [data, prog] = bench::make_engine_folder(work_, "[Vy_Comm]\r\nPing_Wait=99999\r\n");
    table::Session setup;
    setup.use((data / "commport.dbf").string())
        .append({{"name", Value::text("L1")},
                 {"ip_address", Value::text(kAddress)},
                 {"setting", Value::text("9600,E,8,1")},
                 {"commgrp", Value::text("0")},
                 {"active", Value::logical(true)}});
    setup.use((data / "poll.dbf").string())
        .append({{"machine", Value::number(1)},
                 {"active", Value::logical(true)},
                 {"commname", Value::text("L1")},
                 {"uart_ver", Value::number(3.29)},
                 {"machstat", Value::text("0")},
                 {"memory_prc", Value::text("80")}});
    program.datadir = data.string() + "/";
    program.progdir = prog.string() + "/";
    program.commgroup = "0";
    program.clock = &systemClock();
    session.settings().exact = true;
  }
  // The engine goes first because it was built over the session, settings and jobs held here. The
  // folder goes last, after the tables are closed and the simulator, whose output file lies in it,
  // is stopped.
  ~Plant() {
    engine.reset();
    session.closeAll();
    sim_.stop();
    fs::remove_all(work_);
  }
  std::string table(const std::string& name) const { return (work_ / "data" / (name + ".dbf")).string(); }

  // Starts the controller's simulator and the engine, the controller on line.
  void start(bool wire) {
    // Without wire no simulator runs and no port is opened or polled; Load and Init still run,
    // which is enough for the idle check.
    if (wire) {
      std::ofstream(work_ / "plant.txt") << "tcp " << kAddress << ":4000 unit=01,level=3.29\n";
      if (!sim_.start((work_ / "plant.txt").string(), (work_ / "controller-sim.out").string()))
        throw std::runtime_error("controller-sim did not start");
    }
    // The working directory belongs to the whole process, so the plant started last decides it.
    fs::current_path(work_ / "data");
    engine = std::make_unique<vycomm>(EngineEnv{program, settings, session, jobs},
                                      [](vycomm& e) { return std::make_unique<CountingPort>(e); });
    engine->Load();
    engine->Init();
    engine->comm_run_type = "HIDDEN";
    if (wire) {
      engine->initportarray();
      engine->tick();  // probes the port and brings the controller on line
    }
  }
  // Call only after start(): until then engine is null. The cast holds because start() gives the
  // engine a factory that makes a CountingPort.
  CountingPort& port() { return static_cast<CountingPort&>(*engine->Rs485); }

  frame::Program program;
  Settings settings;
  table::Session session;
  JobRegistry jobs;
  // Null until start(). Declared after the four objects its environment is built from, so they
  // outlive it.
  std::unique_ptr<vycomm> engine;

 private:
  fs::path work_;
  bench::SimProcess sim_;
};

// The library may call this several times to settle the iteration count; the map, keyed by row
// count, saves building the rows again.
void BM_IdleQuickCheck(benchmark::State& state) {
  static std::map<long, std::unique_ptr<Plant>> plants;
  const long rows = state.range(0);
  std::unique_ptr<Plant>& plant = plants[rows];
  if (!plant) {
    plant = std::make_unique<Plant>("vy-idle-bench-" + std::to_string(rows) + "-");
    {
      // A session of its own in an inner block, so it is gone before the engine starts on the same
      // table.
      table::Session s;
      table::WorkArea& schedule = s.use(plant->table("schedule"));
      // Every third row is a done one: n = 3 gets machine 0, DONE and "*", while n = 1 and 2 get
      // machine 1, MACHINE and "A". All are completed, so none is due.
      for (long n = 1; n <= rows; ++n)
        schedule.append({{"ordid", Value::number(static_cast<double>(n))},
                         {"order", Value::text("ORD" + std::to_string(n))},
                         {"machine", Value::number(n % 3 ? 1 : 0)},
                         {"sequence", Value::number(static_cast<double>(n))},
                         {"status", Value::text(n % 3 ? "MACHINE" : "DONE")},
                         {"action", Value::text(n % 3 ? "A" : "*")},
                         {"completed", Value::logical(true)}});
    }
    plant->start(false);
  }
  // Raised once, not per iteration. A flag found cleared after the loop is taken as a sign that
  // the check found work, and the timing is rejected.
  plant->engine->pending.Orders_To_Update = true;
  for (auto _ : state) orders::update_orders(*plant->engine);
  if (!plant->engine->pending.Orders_To_Update) state.SkipWithError("the quick check found work");
}
BENCHMARK(BM_IdleQuickCheck)->Arg(2000)->Arg(20000)->Unit(benchmark::kMicrosecond);

// The plant is never started here, so its engine stays null; only the data folder and the settings
// are used.
void BM_MessageExpansion(benchmark::State& state) {
  static std::map<long, std::unique_ptr<Plant>> plants;
  const long orders = state.range(0);
  std::unique_ptr<Plant>& plant = plants[orders];
  if (!plant) {
    plant = std::make_unique<Plant>("vy-expansion-bench-" + std::to_string(orders) + "-");
    table::Session s;
    table::WorkArea& schedule = s.use(plant->table("schedule"));
    table::WorkArea& items = s.use(plant->table("items"));
    table::WorkArea& bundles = s.use(plant->table("bundles"));
    for (long n = 1; n <= orders; ++n) {
      const double ordid = static_cast<double>(n);
      schedule.append({{"ordid", Value::number(ordid)},
                       {"order", Value::text("ORD" + std::to_string(n))},
                       {"material", Value::text("GALV26")},
                       {"pcode", Value::text("PC1")},
                       {"machine", Value::number(1)},
                       {"status", Value::text("DONE")}});
      // The integer division puts items 1, 2 and 3 in bundles 1, 2 and 2, matching the two bundle
      // rows below.
      for (int i = 1; i <= 3; ++i)
        items.append({{"ordid", Value::number(ordid)}, {"itmid", Value::number(ordid * 10 + i)},
                      {"bundle", Value::number(1 + i / 2)}, {"qty", Value::number(i)},
                      {"length", Value::number(96 + i * 12)}, {"part_num", Value::text("P-" + std::to_string(i))}});
      for (int b = 1; b <= 2; ++b)
        bundles.append({{"ordid", Value::number(ordid)}, {"bundle", Value::number(b)}});
    }
    s.use(plant->table("material"))
        .append({{"material", Value::text("GALV26")}, {"gauge", Value::number(26)}, {"width", Value::number(41.5)},
                 {"color", Value::text("GALVANIZED")}});
    s.use(plant->table("machine")).append({{"machine", Value::number(1)}, {"pcode", Value::text("PC1")}});
  }
  // The last order's second item, with order, item, bundle, material and product-code macros.
  const uint32_t order = static_cast<uint32_t>(orders), item = static_cast<uint32_t>(orders * 3 - 1);
  const std::string message = labels::add80h("&O1") + " " + labels::add80h("&PN") + " " + labels::add80h("&GA") +
                              " " + labels::add80h("&CO") + " " + labels::add80h("&TB");
  std::string expanded;
  for (auto _ : state) {
    const labels::ExpansionRows rows = labels::readExpansionRows(plant->program.datadir, order, item);
    expanded = labels::expand_print_message(plant->settings, rows, "ITEM", "PART", message);
    benchmark::DoNotOptimize(expanded);
  }
  // The word occurs only in the material row's color, so finding it shows that the lookup got from
  // the order to its material.
  if (expanded.find("GALVANIZED") == std::string::npos) state.SkipWithError(("not expanded: " + expanded).c_str());
}
BENCHMARK(BM_MessageExpansion)->Arg(2000)->Arg(20000)->Unit(benchmark::kMicrosecond);

void BM_Download100x10(benchmark::State& state) {
  static std::unique_ptr<Plant> plant;
  if (!plant) {
    plant = std::make_unique<Plant>("vy-download-bench-");
    plant->start(true);
  }
  // Static, so ids never repeat in tables that keep earlier rounds' rows: round 1 uses orders 1001
  // to 1100, round 2 uses 2001 to 2100.
  static int round = 0;
  double wire = 0;
  long exchanges = 0;
  for (auto _ : state) {
    // Filling the tables and reading the counters stay outside the measured time; only the two
    // update calls are inside.
    state.PauseTiming();
    ++round;
    {
      table::Session s;
      table::WorkArea& schedule = s.use(plant->table("schedule"));
      table::WorkArea& items = s.use(plant->table("items"));
      for (int o = 1; o <= 100; ++o) {
        const double ordid = round * 1000 + o;
        schedule.append({{"ordid", Value::number(ordid)},
                         {"order", Value::text("R" + std::to_string(round) + "-" + std::to_string(o))},
                         {"material", Value::text("GALV26")},
                         {"machine", Value::number(1)},
                         {"sequence", Value::number(o)},
                         {"status", Value::text("SENDING")},
                         {"action", Value::text("A")},
                         {"completed", Value::logical(false)}});
        // Item ids stay unique across orders: 1001 has 100101 to 100110, 1002 starts at 100201.
        // Items 1 to 3 fall in bundle 1, 4 to 7 in bundle 2, 8 to 10 in bundle 3.
        for (int i = 1; i <= 10; ++i)
          items.append({{"ordid", Value::number(ordid)},
                        {"itmid", Value::number(ordid * 100 + i)},
                        {"sequence", Value::number(i)},
                        {"bundle", Value::number(1 + i / 4)},
                        {"qty", Value::number(i)},
                        {"length", Value::number(96 + i * 12)},
                        {"action", Value::text("A")}});
      }
    }
    CountingPort& port = plant->port();
    // The port's totals run on from the start-up probes and earlier rounds, so each round adds
    // only the difference.
    const double wireBefore = port.wire;
    const long exchangesBefore = port.exchanges;
    state.ResumeTiming();
    orders::update_orders(*plant->engine);
    orders::update_items(*plant->engine);
    state.PauseTiming();
    wire += port.wire - wireBefore;
    exchanges += port.exchanges - exchangesBefore;
    state.ResumeTiming();
  }
  // The sum over all rounds is divided by the iteration count, giving seconds per download.
  state.counters["wire_s"] = benchmark::Counter(wire, benchmark::Counter::kAvgIterations);
  state.counters["exchanges"] = benchmark::Counter(static_cast<double>(exchanges), benchmark::Counter::kAvgIterations);
  // Looked at once, after the last round.
  if (plant->engine->pending.Items_To_Update) state.SkipWithError("items were left unsent");
}
// The count is fixed, so a run adds 300 orders and 3,000 items.
BENCHMARK(BM_Download100x10)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
