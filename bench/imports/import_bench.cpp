// The order import at the engine's import step: an OrderIn.Del of N lines (orders of 10 items,
// action letters) dropped into a data folder, the engine ticking with the import due at every
// tick. Reports the rows applied per second, the longest tick (the time the import holds the
// tick) and the longest gap between two status polls while the file is taken. The import
// applies rows in slices (its `slice`, 500 ms by default, at most twice a tick here, where
// the import is due at every tick), so the poll goes on between them.
// BM_PlainAppends is the anchor: the same lines split and appended as they stand, an order
// row for each new order and an item row for each line, into the same shared tables with
// the same tags.
// BM_PartFileAtTheImportStep: a PartIn.Del of N parts (4 punch operations each) the same way;
// the rows (operations) per second and the longest tick.
// BM_XmlFileRead: an XML import file of N orders of 10 items, each item punched (one part an
// order, a hole an item), read and merged into the import rows; BM_XmlImportRun: the same
// file through the whole XML import run (reader, then the processors: tool assignment, parts,
// orders, bundles), its file within the size limit of its folder, the engine ticking: the
// seconds per order, which stay flat as N grows when the time grows linearly, and the longest
// tick (the run goes on over ticks, a slice at a time, as the order import does).
// BM_DxfDrawing: one conversion run of one synthetic drawing of N LINEs (half of them square
// figures, the rest the outline with V notches along its bottom edge) and N / 2 round holes,
// without the hand-over's wait; the fit over N says how the time grows (n log n expected).
// BM_DxfFolder: a drop folder of 200 drawings of a typical part through the engine's scan
// (the hand-over with its 1 s wait, and the part import at once): the whole time until every
// part is in `Parts`, and the longest tick.
// BM_MasterFileAtTheImportStep: a file of N rows of one master-data import (bundles, coils,
// customers, materials, product codes) the same way: the rows per second.
//
// Every import journals its groups; the last argument of each journalled import's run is the
// sync it meets (sync=0 the disk's own, 1 free, 2 one of 2 ms, as a plant's disk costs), and
// the counter `syncs` the syncs it made.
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
#include "imports/bundleimport.h"
#include "imports/coilimport.h"
#include "imports/customerimport.h"
#include "imports/delimited.h"
#include "imports/dxfconvert.h"
#include "imports/dxfscan.h"
#include "imports/import_lines.h"
#include "imports/materialimport.h"
#include "imports/orderimport.h"
#include "imports/partimport.h"
#include "imports/pcodeimport.h"
#include "imports/tooling.h"
#include "imports/xmlimport.h"
#include "imports/xmlreader.h"
#include "link/vycomm.h"
#include "platform/clock/clock.h"
#include "platform/table/session.h"
#include "settings/datadict.h"
#include "settings/settings.h"
#include "support/countedsync.h"

namespace fs = std::filesystem;
using namespace vy;
using Steady = std::chrono::steady_clock;

namespace {

using Syncs = test_support::CountedSync;

// The sync of a run's argument, counted from now on.
std::unique_ptr<Syncs> syncs_of(int64_t arg) {
  constexpr Syncs::Mode kModes[] = {Syncs::Mode::Real, Syncs::Mode::Free, Syncs::Mode::Slow};
  return std::make_unique<Syncs>(kModes[arg]);
}
void count_syncs(benchmark::State& state, long syncs) { state.counters["syncs"] = static_cast<double>(syncs); }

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

// An engine of comm group 0 on a data folder, ticking.
struct Engine {
  explicit Engine(const fs::path& data) {
    fs::current_path(data);
    program.datadir = data.string() + "/";
    program.progdir = data.string() + "/";
    program.commgroup = "0";
    program.clock = &systemClock();
    engine.Load();
    engine.Init();
    engine.comm_run_type = "HIDDEN";
  }
  ~Engine() {
    engine.Destroy();
    engine.Unload();
    session.closeAll();
    fs::current_path(fs::temp_directory_path());
  }
  // Ticks until the file is taken and the import is done: the longest tick, in seconds.
  template <class Running>
  double tick_until_taken(const fs::path& file, Running running) {
    double longest = 0;
    while (fs::exists(file) || running()) {
      const Steady::time_point t0 = Steady::now();
      engine.tick();
      longest = std::max(longest, std::chrono::duration<double>(Steady::now() - t0).count());
    }
    return longest;
  }

  frame::Program program;
  Settings settings;
  table::Session session;
  link::JobRegistry jobs;
  link::vycomm engine{link::EngineEnv{program, settings, session, jobs}};
};

void BM_OrderFileAtTheImportStep(benchmark::State& state) {
  const long lines = state.range(0);
  double longest_tick = 0, longest_gap = 0, import_seconds = 0;
  long syncs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path data = make_folder("vy-import-bench");
    {
      Engine run(data);
      auto import = std::make_shared<imports::OrderImport>();
      import->settle = std::chrono::milliseconds(0);
      imports::register_order_import(run.jobs, import);
      std::vector<Steady::time_point> polls;
      run.jobs.observer = [&](const std::string& name, const link::JobArgs&) {
        if (name == "get_status") polls.push_back(Steady::now());
      };
      run.engine.tick();
      write_order_file(data / "OrderIn.Del", lines);
      state.ResumeTiming();

      const auto counted = syncs_of(state.range(1));
      const Steady::time_point start = Steady::now();
      longest_tick = std::max(longest_tick, run.tick_until_taken(data / "OrderIn.Del", [&] { return import->running(); }));
      run.engine.tick();  // one more status poll after the import
      import_seconds = std::chrono::duration<double>(Steady::now() - start).count();
      syncs = counted->count();

      state.PauseTiming();
      for (size_t i = 1; i < polls.size(); ++i)
        longest_gap = std::max(longest_gap, std::chrono::duration<double>(polls[i] - polls[i - 1]).count());
    }
    fs::remove_all(data);
    state.ResumeTiming();
  }
  state.counters["rows_per_s"] = static_cast<double>(lines) / import_seconds;
  state.counters["longest_tick_s"] = longest_tick;
  state.counters["longest_poll_gap_s"] = longest_gap;
  count_syncs(state, syncs);
}

constexpr long kPartOperations = 4;

void write_part_file(const fs::path& path, long parts) {
  std::ofstream out(path, std::ios::binary);
  out << "\"UNITS=25.4\"\r\n";
  for (long n = 0; n < parts; ++n)
    for (long op = 1; op <= kPartOperations; ++op)
      out << "\"PART" << n << "\",12.5,\"\"," << op << ",0," << op * 2.25 << ",F,\"\"," << op * 0.125 << ",1\r\n";
}

void BM_PartFileAtTheImportStep(benchmark::State& state) {
  const long parts = state.range(0);
  double longest_tick = 0, import_seconds = 0;
  long syncs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path data = make_folder("vy-part-import-bench");
    {
      Engine run(data);
      auto import = std::make_shared<imports::PartImport>();
      import->settle = std::chrono::milliseconds(0);
      imports::register_part_jobs(run.jobs, import);
      run.engine.tick();
      write_part_file(data / "PartIn.Del", parts);
      state.ResumeTiming();

      const auto counted = syncs_of(state.range(1));
      const Steady::time_point start = Steady::now();
      longest_tick = std::max(longest_tick, run.tick_until_taken(data / "PartIn.Del", [&] { return import->running(); }));
      import_seconds = std::chrono::duration<double>(Steady::now() - start).count();
      syncs = counted->count();
      state.PauseTiming();
    }
    fs::remove_all(data);
    state.ResumeTiming();
  }
  state.counters["rows_per_s"] = static_cast<double>(parts * kPartOperations) / import_seconds;
  state.counters["parts_per_s"] = static_cast<double>(parts) / import_seconds;
  state.counters["longest_tick_s"] = longest_tick;
  count_syncs(state, syncs);
}

// A synthetic drawing 9000 long and 12.6202 wide with about `lines` LINEs and lines / 2 holes.
std::string synthetic_drawing(long lines) {
  constexpr double kLength = 9000, kWidth = 12.6202;
  std::string out = "0\nSECTION\n2\nENTITIES\n";
  const auto line = [&](const char* layer, double x1, double y1, double x2, double y2) {
    out += "0\nLINE\n8\n" + std::string(layer) + "\n10\n" + std::to_string(x1) + "\n20\n" + std::to_string(y1) +
           "\n30\n0.0\n11\n" + std::to_string(x2) + "\n21\n" + std::to_string(y2) + "\n31\n0.0\n";
  };
  const long squares = std::max(1L, lines / 8), notches = std::max(1L, (lines / 2 - 4) / 3), holes = std::max(1L, lines / 2);
  line("SHAPE", kLength, 0, kLength, kWidth);
  line("SHAPE", kLength, kWidth, 0, kWidth);
  line("SHAPE", 0, kWidth, 0, 0);
  double x = 0;
  for (long i = 1; i <= notches; ++i) {
    const double at = kLength * static_cast<double>(i) / static_cast<double>(notches + 1);
    line("SHAPE", x, 0, at - 0.5, 0);
    line("SHAPE", at - 0.5, 0, at, 0.5);
    line("SHAPE", at, 0.5, at + 0.5, 0);
    x = at + 0.5;
  }
  line("SHAPE", x, 0, kLength, 0);
  for (long i = 1; i <= squares; ++i) {
    const double at = kLength * static_cast<double>(i) / static_cast<double>(squares + 1);
    line("TOOL", at, 5, at + 0.5, 5);
    line("TOOL", at + 0.5, 5, at + 0.5, 5.5);
    line("TOOL", at + 0.5, 5.5, at, 5.5);
    line("TOOL", at, 5.5, at, 5);
  }
  for (long i = 1; i <= holes; ++i)
    out += "0\nCIRCLE\n8\nTOOL\n10\n" + std::to_string(kLength * static_cast<double>(i) / static_cast<double>(holes + 1)) +
           "\n20\n9.0\n30\n0.0\n40\n0.25\n";
  return out + "0\nENDSEC\n0\nEOF\n";
}

// The part type BENCH of the drop folder with a tool for each feature.
void bench_type(const fs::path& data, const fs::path& drop) {
  table::Session s;
  s.use((data / "dxftypes.dbf").string()).append({{"type", Value::text("BENCH")}, {"location", Value::text(drop.string() + "/")},
                                                  {"y_ref", Value::number(1)}});
  table::WorkArea& tools = s.use((data / "tool_def.dbf").string());
  const auto tool = [&](int rectype, double tool_number, std::vector<std::pair<std::string, Value>> more) {
    more.insert(more.begin(), {{"type", Value::text("BENCH")}, {"rectype", Value::number(rectype)}, {"tool", Value::number(tool_number)}});
    tools.append(more);
  };
  tool(1, 1, {{"min_dia", Value::number(0.49)}, {"max_dia", Value::number(0.51)}});
  tool(2, 2, {{"max_y", Value::number(13)}});
  tool(4, 3, {{"max_y", Value::number(1)}});
}

void BM_DxfDrawing(benchmark::State& state) {
  const long lines = state.range(0);
  const fs::path data = make_folder("vy-dxf-bench");
  const fs::path drop = data / "drop";
  fs::create_directories(drop);
  bench_type(data, drop);
  const std::string text = synthetic_drawing(lines);
  {
    Engine run(data);
    imports::DxfEnv env{run.program, run.settings, run.session, &run.engine};
    env.settle = std::chrono::milliseconds(0);
    env.handover_wait = std::chrono::milliseconds(0);
    for (auto _ : state) {
      state.PauseTiming();
      std::ofstream(drop / "part.dxf", std::ios::binary) << text;
      fs::remove(data / "PARTIN.DEL");
      state.ResumeTiming();
      if (imports::dxf2patt(env, {(drop / "*.dxf").string(), 2, "", "BENCH"})) state.SkipWithError("the drawing had errors");
    }
  }
  fs::remove_all(data);
  state.SetComplexityN(lines);
}

void BM_DxfFolder(benchmark::State& state) {
  const long drawings = state.range(0);
  double longest_tick = 0, seconds = 0;
  long syncs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path data = make_folder("vy-dxf-folder-bench");
    std::ofstream(data / "vywin.ini", std::ios::binary) << "[Activity Times]\r\nImport=1\r\nProcess DXF Files=1\r\n";
    const fs::path drop = data / "drop";
    fs::create_directories(drop);
    bench_type(data, drop);
    {
      Engine run(data);
      auto parts = std::make_shared<imports::PartImport>();
      parts->settle = std::chrono::milliseconds(0);
      imports::register_part_jobs(run.jobs, parts);
      auto scan = std::make_shared<imports::DxfScan>();
      scan->settle = std::chrono::milliseconds(0);
      imports::register_dxf_jobs(run.jobs, scan);
      run.engine.tick();
      const std::string text = synthetic_drawing(24);
      for (long n = 0; n < drawings; ++n) std::ofstream(drop / ("P" + std::to_string(n) + ".dxf"), std::ios::binary) << text;
      state.ResumeTiming();
      const auto counted = syncs_of(state.range(1));
      const Steady::time_point start = Steady::now();
      longest_tick = std::max(longest_tick, run.tick_until_taken(drop / ("P" + std::to_string(drawings - 1) + ".dxf"),
                                                                 [&] { return parts->running() || fs::exists(data / "PARTIN.DEL"); }));
      seconds = std::chrono::duration<double>(Steady::now() - start).count();
      syncs = counted->count();
      state.PauseTiming();
      table::Session s;
      if (s.use((data / "parts.dbf").string(), {.readOnly = true}).recordCount() != static_cast<uint32_t>(drawings))
        state.SkipWithError("not every drawing became a part");
    }
    fs::remove_all(data);
    if (!state.error_occurred()) state.ResumeTiming();  // a failed run ends here
  }
  state.counters["drawings_per_s"] = static_cast<double>(drawings) / seconds;
  state.counters["longest_tick_s"] = longest_tick;
  count_syncs(state, syncs);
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

void write_xml_file(const fs::path& path, long orders) {
  std::ofstream out(path, std::ios::binary);
  out << "<?xml version=\"1.0\"?>\r\n<CTL_ORDERS>\r\n";
  for (long o = 0; o < orders; ++o) {
    out << "<Order Order_Number=\"ORD" << o << "\" Order_Action=\"A\">\r\n<Work_Order>W" << o << "</Work_Order>\r\n"
        << "<Bundle Material_Code=\"M1\" Product_Code=\"P1\" Bundle_Number=\"1\">\r\n"
        << "<Product_Profile COMM_Group=\"0\" Machine_ID=\"01\">\r\n<Product_Group>R1</Product_Group>\r\n"
        << "</Product_Profile>\r\n<Bundle_User1>B" << o << "</Bundle_User1>\r\n<Items>\r\n";
    for (long i = 1; i <= 10; ++i)
      out << "<Item Item_ID=\"" << i << "\" Item_Action=\"A\" Quantity=\"2\" Length=\"120\">\r\n"
          << "<Punching Part_Number=\"PRT" << o << "\" Part_Option=\"R\">\r\n<Part_Length>120</Part_Length>\r\n"
          << "<Punch Shape_or_Macro=\"S\" Shape_Macro_Name=\"RND\" X_Coordinate=\"" << i * 10
          << "\" X_Reference=\"LE\" Y_Coordinate=\"0.5\" Y_Reference=\"CM\" Diameter_Length=\"0.25\" Width=\"0.25\"></Punch>\r\n"
          << "</Punching>\r\n</Item>\r\n";
    out << "</Items>\r\n</Bundle>\r\n</Order>\r\n";
  }
  out << "</CTL_ORDERS>\r\n";
}

// The import tables' fields, as the XML import run hands them to the reader.
imports::XmlRows xml_rows(const fs::path& data) {
  table::Session s;
  std::vector<std::vector<table::FieldDef>> fields;
  for (const char* t : {"imp_ord", "bundlein", "imp_matl", "imppcode", "imp_part", "imp_cust", "coilin"})
    fields.push_back(s.use((data / (std::string(t) + ".dbf")).string(), {.readOnly = true}).table().fields());
  fields[4] = imports::xmp_part_fields(fields[4]);
  return imports::XmlRows(fields);
}

void BM_XmlFileRead(benchmark::State& state) {
  const long orders = state.range(0);
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path data = make_folder("vy-xml-read-bench");
    write_xml_file(data / "XMLImport.XML", orders);
    imports::XmlRows rows = xml_rows(data);
    frame::Program p;
    p.datadir = data.string() + "/";
    p.clock = &systemClock();
    std::string file = (data / "XMLImport.XML").string();
    state.ResumeTiming();
    const Steady::time_point start = Steady::now();
    const int code = imports::xml2tabl(p, file, true, true, rows);
    seconds = std::chrono::duration<double>(Steady::now() - start).count();
    state.PauseTiming();
    if (code != 0 || rows.count(imports::XmlTable::Ord) != static_cast<size_t>(orders * 10)) state.SkipWithError("not read");
    fs::remove_all(data);
    if (!state.error_occurred()) state.ResumeTiming();  // a failed run ends here
  }
  state.counters["s_per_order"] = seconds / static_cast<double>(orders);
}

void BM_XmlImportRun(benchmark::State& state) {
  const long orders = state.range(0);
  double seconds = 0, longest_tick = 0;
  long syncs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path data = make_folder("vy-xml-run-bench");
    {
      table::Session s;
      s.use((data / "partprof.dbf").string()).append({{"profile", Value::text("R1")}, {"partwidth", Value::number(4)}});
      s.use((data / "tool_set.dbf").string())
          .append({{"profile", Value::text("R1")}, {"punchtype", Value::text("RND")}, {"holesize", Value::number(0.25)},
                   {"holewidth", Value::number(0.25)}, {"y_locate", Value::number(0.5)}, {"y_ref", Value::text("CM")},
                   {"holecount", Value::number(1)}, {"tool", Value::number(20)}});
    }
    // The file, written aside, within the limit of its folder.
    write_xml_file(data / "XMLImport.new", orders);
    std::ofstream(data / "vywin.ini", std::ios::binary | std::ios::app)
        << "[VyCommon]\r\nXMLImportMaxMB=" << fs::file_size(data / "XMLImport.new") / (1024 * 1024) + 1 << "\r\n";
    {
      Engine run(data);
      auto order_import = std::make_shared<imports::OrderImport>();
      auto part_import = std::make_shared<imports::PartImport>();
      auto xml = std::make_shared<imports::XmlImport>(imports::XmlImportServices{order_import, part_import, {}, {}});
      xml->settle = std::chrono::milliseconds(0);
      imports::register_xml_import(run.jobs, xml);
      run.engine.tick();
      fs::rename(data / "XMLImport.new", data / "XMLImport.XML");
      state.ResumeTiming();
      const auto counted = syncs_of(state.range(1));
      const Steady::time_point start = Steady::now();
      longest_tick = run.tick_until_taken(data / "XMLImport.XML", [&] { return xml->running(); });
      seconds = std::chrono::duration<double>(Steady::now() - start).count();
      syncs = counted->count();
      state.PauseTiming();
      table::Session s;
      if (s.use((data / "items.dbf").string(), {.readOnly = true}).recordCount() != static_cast<uint32_t>(orders * 10))
        state.SkipWithError("not applied");
    }
    fs::remove_all(data);
    if (!state.error_occurred()) state.ResumeTiming();  // a failed run ends here
  }
  state.counters["s_per_order"] = seconds / static_cast<double>(orders);
  state.counters["longest_tick_s"] = longest_tick;
  count_syncs(state, syncs);
}

// A master-data import: its file, its registration and its line for row n.
struct MasterImport {
  const char* name;
  const char* file;
  const char* journal;
  void (*registered)(link::JobRegistry& jobs);
  std::string (*line)(long n);
};
const MasterImport kMasterImports[] = {
    {"bundles", "BundleIn.del", "BndTaken.lst", [](link::JobRegistry& j) { imports::register_bundle_import(j, {}, {}); },
     [](long n) { return imports::testing::bundle("B" + std::to_string(n / 5), std::to_string(n % 5 + 1)); }},
    {"coils", "CoilIn.del", "CoilTaken.lst", [](link::JobRegistry& j) { imports::register_coil_import(j, {}, {}); },
     [](long n) { return imports::testing::coil("C" + std::to_string(n)); }},
    {"customers", "CustIn.del", "CustTaken.lst", [](link::JobRegistry& j) { imports::register_customer_import(j, {}); },
     [](long n) { return imports::testing::customer("K" + std::to_string(n)); }},
    {"materials", "MaterialIn.del", "MatlTaken.lst", [](link::JobRegistry& j) { imports::register_material_import(j, {}); },
     [](long n) { return imports::testing::material("M" + std::to_string(n)); }},
    {"product codes", "PcodeIn.del", "PcodeTaken.lst", [](link::JobRegistry& j) { imports::register_pcode_import(j, {}); },
     [](long n) { return imports::testing::pcode("P" + std::to_string(n)); }},
};

void BM_MasterFileAtTheImportStep(benchmark::State& state) {
  const MasterImport& im = kMasterImports[state.range(0)];
  const long lines = state.range(1);
  double seconds = 0;
  long syncs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path data = make_folder("vy-master-import-bench");
    {
      Engine run(data);
      im.registered(run.jobs);
      run.engine.tick();
      {
        std::ofstream out(data / "drop.tmp", std::ios::binary);
        for (long n = 0; n < lines; ++n) out << im.line(n) << "\r\n";
      }
      fs::rename(data / "drop.tmp", data / im.file);
      state.ResumeTiming();
      const auto counted = syncs_of(state.range(2));
      const Steady::time_point start = Steady::now();
      run.tick_until_taken(data / im.file, [&] { return fs::exists(data / im.journal); });
      seconds = std::chrono::duration<double>(Steady::now() - start).count();
      syncs = counted->count();
      state.PauseTiming();
    }
    fs::remove_all(data);
    state.ResumeTiming();
  }
  state.SetLabel(im.name);
  state.counters["rows_per_s"] = static_cast<double>(lines) / seconds;
  count_syncs(state, syncs);
}

}  // namespace

BENCHMARK(BM_XmlFileRead)->Arg(100)->Arg(1'000)->Arg(10'000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
// Each journalled import with the disk's own sync, free syncs and syncs of 2 ms.
void each_sync(benchmark::internal::Benchmark* b, std::vector<int64_t> args) {
  for (int64_t sync = 0; sync < 3; ++sync) {
    std::vector<int64_t> with = args;
    with.push_back(sync);
    b->Args(with);
  }
}

BENCHMARK(BM_XmlImportRun)
    ->ArgNames({"orders", "sync"})
    ->Args({100, 0})
    ->Apply([](auto* b) { each_sync(b, {1'000}); })
    ->Args({10'000, 0})
    ->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_PlainAppends)->Arg(10'000)->Arg(100'000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_OrderFileAtTheImportStep)
    ->ArgNames({"lines", "sync"})
    ->Apply([](auto* b) { each_sync(b, {10'000}); })
    ->Args({100'000, 0})
    ->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_PartFileAtTheImportStep)
    ->ArgNames({"parts", "sync"})
    ->Apply([](auto* b) { each_sync(b, {10'000}); })
    ->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_MasterFileAtTheImportStep)
    ->ArgNames({"import", "lines", "sync"})
    ->Apply([](auto* b) {
      for (int64_t im = 0; im < static_cast<int64_t>(std::size(kMasterImports)); ++im) each_sync(b, {im, 10'000});
    })
    ->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

BENCHMARK(BM_DxfDrawing)->Arg(100)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond)->UseRealTime()->Complexity(benchmark::oNLogN);
BENCHMARK(BM_DxfFolder)
    ->ArgNames({"drawings", "sync"})
    ->Apply([](auto* b) { each_sync(b, {200}); })
    ->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

BENCHMARK_MAIN();
