// Item matching of production records against a large `items` table whose controller
// addresses repeat across orders, as they do in a plant that keeps orders for months.
//
// Every order has ten items at the addresses 00001 to 00010, so each address is shared by a
// tenth of all items. A record is matched by its order's keys and its address; its cost should
// stay flat from 20,000 to 200,000 items (no walk over all items of an address).
//
//   matching_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "frame/program.h"
#include "link/vycomm.h"
#include "platform/clock/clock.h"
#include "platform/expr/format.h"
#include "platform/table/session.h"
#include "production/matching.h"
#include "settings/datadict.h"
#include "settings/settings.h"

namespace fs = std::filesystem;
using namespace vy;

namespace {

constexpr int kItemsPerOrder = 10;

std::string address(int i) {
  char a[8];
  std::snprintf(a, sizeof a, "%05d", i);
  return a;
}
std::string order_name(int k) { return "ORD" + std::to_string(k); }

// A data folder with the orders and items, an engine over it, the controller's `poll` row
// current and a history file open.
struct Plant {
  explicit Plant(int items) : orders(items / kItemsPerOrder) {
    char tmpl[] = "/tmp/vy-matchbench-XXXXXX";
    dir = ::mkdtemp(tmpl);
    fs::create_directories(dir + "/HISTORY");
    fs::current_path(dir);
    fs::copy_file(VY_BINARY_DIR "/data/std_win.dbf", dir + "/std_win.dbf");
    if (fs::exists(VY_BINARY_DIR "/data/std_win.fpt")) fs::copy_file(VY_BINARY_DIR "/data/std_win.fpt", dir + "/std_win.fpt");
    settings::datadict({"MAKE", dir + "/std_win.dbf", ""}, {.dataDir = dir});
    std::ofstream(dir + "/vywin.ini") << "";
    program.datadir = dir + "/";
    program.progdir = dir + "/";
    program.clock = &clock;
    clock.set({Date::fromYmd(2026, 3, 10).jd, 8 * 3600 * 1000});
    {
      table::Session s;
      s.use(dir + "/poll.dbf").append({{"machine", Value::number(205)}, {"active", Value::logical(true)},
                                       {"uart_ver", Value::number(3.0)}});
      s.use(dir + "/machine.dbf").append({{"machine", Value::number(205)}, {"pcode", Value::text("PC")}});
      table::WorkArea& sched = s.use(dir + "/schedule.dbf", {.exclusive = true});
      table::WorkArea& it = s.use(dir + "/items.dbf", {.exclusive = true});
      for (int k = 0; k < orders; ++k) {
        sched.append({{"ordid", Value::number(k + 1)}, {"order", Value::text(order_name(k))},
                      {"material", Value::text("MAT")}, {"pcode", Value::text("PC")},
                      {"machine", Value::number(205)}, {"status", Value::text("MACHINE")},
                      {"footage", Value::number(1e6)}});
        for (int j = 1; j <= kItemsPerOrder; ++j)
          it.append({{"ordid", Value::number(k + 1)}, {"itmid", Value::number(k * kItemsPerOrder + j)},
                     {"bundle", Value::number(1)}, {"qty", Value::number(99999)}, {"length", Value::number(12 * j)},
                     {"address", Value::text(address(j))}});
      }
    }
    fs::copy_file(dir + "/producti.dbf", dir + "/HISTORY/PRD202603101.DBF");
    engine = std::make_unique<link::vycomm>(link::EngineEnv{program, settings, session, jobs});
    table::WorkArea& poll = session.use(dir + "/poll.dbf");
    poll.setOrder("machine");
    poll.seek(Value::number(205));
    for (const char* t : {"schedule", "items", "machine", "error"}) session.use(dir + "/" + t + ".dbf");
    session.use(dir + "/HISTORY/PRD202603101.DBF", {.alias = "HISTFILE"});
  }
  ~Plant() {
    engine.reset();
    session.closeAll();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // Appends the record of piece `n`: an order spread over all orders, an item of it by address.
  void record(long n) {
    const int k = static_cast<int>((n * 7919) % orders), j = static_cast<int>(n % kItemsPerOrder) + 1;
    session.select("histfile").append({{"type", Value::text("1")}, {"date", Value::date(Date::fromYmd(2026, 3, 10))},
                                       {"time", Value::text("08:00:00")}, {"machine", Value::number(205)},
                                       {"order", Value::text(order_name(k))}, {"material", Value::text("MAT")},
                                       {"pcode", Value::text("PC")}, {"bundle", Value::number(1)},
                                       {"qty", Value::number(1)}, {"length", Value::number(12 * j)},
                                       {"pattern", Value::text("000")}, {"option", Value::text("R")},
                                       {"address", Value::text(address(j))}, {"footage", Value::number(12 * j)}});
  }

  int orders;
  std::string dir;
  FakeClock clock;
  frame::Program program;
  Settings settings;
  table::Session session;
  link::JobRegistry jobs;
  std::unique_ptr<link::vycomm> engine;
};

void BM_MatchRecord(benchmark::State& state) {
  Plant plant(static_cast<int>(state.range(0)));
  production::MatchInput in;
  in.status_start = {Date::fromYmd(2026, 3, 10).jd, 7 * 3600 * 1000};
  long n = 0, matched = 0;
  for (auto _ : state) {
    state.PauseTiming();
    plant.record(n++);
    state.ResumeTiming();
    production::MatchResults r;
    production::matchitems(*plant.engine, r, in);
    if (!r.item_id.empty() || r.item_length > 0) ++matched;
  }
  state.counters["items"] = static_cast<double>(state.range(0));
  state.counters["matched"] = static_cast<double>(matched);
}

}  // namespace

BENCHMARK(BM_MatchRecord)->Arg(20000)->Arg(200000)->Iterations(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
