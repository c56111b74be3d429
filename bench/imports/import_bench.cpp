// The order import at the engine's import step: an OrderIn.Del of N lines (orders of 10 items,
// action letters) dropped into a data folder, the engine ticking with the import due at every
// tick. Reports the rows applied per second, the longest tick (the time the import holds the
// tick) and the longest gap between two status polls while the file is taken. The import
// applies rows in slices (its `slice`, 500 ms by default, at most twice a tick here, where
// the import is due at every tick), so the poll goes on between them.
// BM_PlainAppends is the anchor: the same lines split and appended as they stand, an order
// row for each new order and an item row for each line, into the same shared tables with
// the same tags.
//
//   import_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "frame/program.h"
#include "imports/delimited.h"
#include "imports/orderimport.h"
#include "link/vycomm.h"
#include "platform/clock/clock.h"
#include "platform/table/session.h"
#include "settings/datadict.h"
#include "settings/settings.h"

namespace fs = std::filesystem;
using namespace vy;
using Steady = std::chrono::steady_clock;

namespace {

// The data folder of one run, made from the delivered dictionary.
fs::path make_folder(const std::string& name) {
  const fs::path data = fs::temp_directory_path() / name;
  fs::remove_all(data);
  fs::create_directories(data);
  fs::copy_file(VY_BINARY_DIR "/data/std_win.dbf", data / "std_win.dbf");
  if (fs::exists(VY_BINARY_DIR "/data/std_win.fpt")) fs::copy_file(VY_BINARY_DIR "/data/std_win.fpt", data / "std_win.fpt");
  settings::datadict({"MAKE", (data / "std_win.dbf").string(), ""}, {.dataDir = data.string()});
  std::ofstream(data / "vywin.ini", std::ios::binary) << "[Activity Times]\r\nImport=1\r\n";
  table::Session s;
  s.use((data / "poll.dbf").string()).append({{"machine", Value::number(1)}, {"active", Value::logical(true)}});
  s.use((data / "machine.dbf").string()).append({{"machine", Value::number(1)}, {"pcode", Value::text("P1")}});
  return data;
}

void write_order_file(const fs::path& path, long lines) {
  std::ofstream out(path, std::ios::binary);
  for (long n = 0; n < lines; ++n) {
    const long order = n / 10, item = n % 10 + 1;
    out << "\"ORD" << order << "\",\"M1\",\"P1\",1," << item << "," << 120 + item
        << ",\"\",\"\",\"\",\"\",\"\",\"" << item << "\",\"" << (order % 3 == 0 ? "Q" : "A") << "\",,1\r\n";
  }
}

void BM_OrderFileAtTheImportStep(benchmark::State& state) {
  const long lines = state.range(0);
  double longest_tick = 0, longest_gap = 0, import_seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path data = make_folder("vy-import-bench");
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
    auto import = std::make_shared<imports::OrderImport>();
    import->settle = std::chrono::milliseconds(0);
    imports::register_order_import(jobs, import);
    std::vector<Steady::time_point> polls;
    jobs.observer = [&](const std::string& name, const link::JobArgs&) {
      if (name == "get_status") polls.push_back(Steady::now());
    };
    engine.tick();
    write_order_file(data / "OrderIn.Del", lines);
    state.ResumeTiming();

    const Steady::time_point start = Steady::now();
    while (fs::exists(data / "OrderIn.Del") || import->running()) {
      const Steady::time_point t0 = Steady::now();
      engine.tick();
      longest_tick = std::max(longest_tick, std::chrono::duration<double>(Steady::now() - t0).count());
    }
    engine.tick();  // one more status poll after the import
    import_seconds = std::chrono::duration<double>(Steady::now() - start).count();

    state.PauseTiming();
    for (size_t i = 1; i < polls.size(); ++i)
      longest_gap = std::max(longest_gap, std::chrono::duration<double>(polls[i] - polls[i - 1]).count());
    engine.Destroy();
    engine.Unload();
    session.closeAll();
    fs::current_path(fs::temp_directory_path());
    fs::remove_all(data);
    state.ResumeTiming();
  }
  state.counters["rows_per_s"] = static_cast<double>(lines) / import_seconds;
  state.counters["longest_tick_s"] = longest_tick;
  state.counters["longest_poll_gap_s"] = longest_gap;
}

void BM_PlainAppends(benchmark::State& state) {
  const long lines = state.range(0);
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path data = make_folder("vy-append-bench");
    write_order_file(data / "OrderIn.Del", lines);
    state.ResumeTiming();
    const Steady::time_point start = Steady::now();
    {
      std::ifstream in(data / "OrderIn.Del", std::ios::binary);
      const std::string text{std::istreambuf_iterator<char>(in), {}};
      table::Session s;
      table::WorkArea& schedule = s.use((data / "schedule.dbf").string());
      table::WorkArea& items = s.use((data / "items.dbf").string());
      std::string last;
      double ordid = 0;
      for (std::string_view line : imports::split_lines(text)) {
        if (imports::is_blank(line)) continue;
        const std::vector<std::string> c = imports::split_columns(line, "CCCNNNCCCCCCCNN");
        if (c.size() < 13) continue;
        if (c[0] != last) {
          last = c[0];
          ++ordid;
          schedule.append({{"order", Value::text(c[0])}, {"material", Value::text(c[1])}, {"pcode", Value::text(c[2])},
                           {"ordid", Value::number(ordid)}, {"status", Value::text("UNSCHED")}});
        }
        items.append({{"ordid", Value::number(ordid)}, {"item_id", Value::text(c[11])},
                      {"bundle", Value::number(std::atof(c[3].c_str()))}, {"qty", Value::number(std::atof(c[4].c_str()))},
                      {"length", Value::number(std::atof(c[5].c_str()))}, {"sequence", Value::number(std::atof(c[4].c_str()))}});
      }
    }
    seconds = std::chrono::duration<double>(Steady::now() - start).count();
    state.PauseTiming();
    fs::remove_all(data);
    state.ResumeTiming();
  }
  state.counters["rows_per_s"] = static_cast<double>(lines) / seconds;
}

}  // namespace

BENCHMARK(BM_PlainAppends)->Arg(10'000)->Arg(100'000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_OrderFileAtTheImportStep)->Arg(10'000)->Arg(100'000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

BENCHMARK_MAIN();
