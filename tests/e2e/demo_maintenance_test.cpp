// VyOptions rebuilding the demo folder while the demo's VyComm runs and a controller streams
// its store of production records: VyComm is paused for the rebuild and its history
// conversion (an old-layout shift file among the files), and every record it stores before,
// during and after is in the history once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>

#include "demo_folder.h"
#include "platform/table/table.h"
#include "sim_process.h"
#include "support/pythondbf.h"
#include "support/smalldisk.h"
#include "support/tempdir.h"

namespace {

using namespace vy::e2e;
using namespace std::chrono;
const std::string kOptions = VY_BINARY_DIR "/src/programs/vyoptions/vyoptions";
constexpr int kRecords = 300;

bool wait_until(const std::function<bool()>& ready, int seconds) {
  const auto end = steady_clock::now() + std::chrono::seconds(seconds);
  while (steady_clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(milliseconds(100));
  }
  return ready();
}

// The records of unit 1's store in the history, each order "R<n>" once per record.
int store_records(const std::string& dir) {
  int n = 0;
  for (const auto& [order, count] : stored_orders(dir, 1)) n += order.rfind("R", 0) == 0 ? count : 0;
  return n;
}

int records_left(const std::string& dir, double machine) {
  try {
    vy::table::Session s;
    auto& poll = s.use(dir + "/poll.dbf", {.readOnly = true});
    for (poll.goTop(); !poll.eof(); poll.skip())
      if (poll.field("machine").asNumber() == machine) return static_cast<int>(poll.field("messleft").asNumber());
  } catch (const std::exception&) {
  }
  return -1;
}

// VyOptions run hidden with `args` in the demo folder, reaching VyComm's local service there;
// what it says goes to `out` (vyoptions.out in the folder unless named). The exit code, 128 and
// the signal's number when a signal ended it, or -1 when it did not end in time.
int run_vyoptions(const std::string& dir, const std::vector<std::string>& args, std::string out = "") {
  if (out.empty()) out = dir + "/vyoptions.out";
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(99);
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (dir + "/run").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::vector<char*> argv{const_cast<char*>(kOptions.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(kOptions.c_str(), argv.data());
    ::_exit(98);
  }
  int status = 0;
  if (!wait_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 180)) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(DemoMaintenance, ARebuildBesideTheRunningDemoLosesNoRecordTheEngineStores) {
  DemoFolder demo("127.53.1.", "");
  ASSERT_TRUE(demo.made());
  const std::string dir = demo.dir();
  // Unit 1 also holds a store of records, uploaded while the maintenance comes and goes.
  std::string plant = slurp(dir + "/plant.txt");
  plant = std::regex_replace(plant, std::regex("(unit=01,[^\\n]*)"), "$1,store=" + std::to_string(kRecords));
  std::ofstream(dir + "/plant.txt", std::ios::binary) << plant;
  // Unit 3 sends no records: its last shift date stays on an old-layout shift file.
  const vy::Date old_day = vy::Date::fromYmd(2026, 12, 1);
  {
    vy::table::Session s;
    auto& poll = s.use(dir + "/poll.dbf");
    for (poll.goTop(); !poll.eof(); poll.skip())
      if (poll.field("machine").asNumber() == 3) poll.replace("lastshdate", vy::Value::date(old_day));
  }
  const std::string old_file = dir + "/HISTORY/PRD202612011.DBF";
  std::filesystem::create_directories(dir + "/HISTORY");
  vy::table::Table::create(old_file, {{"TYPE", 'C', 1}, {"DATE", 'D', 8}, {"TIME", 'C', 8}, {"REASON", 'C', 3},
                                      {"MACHINE", 'N', 3}, {"DEL_CODE", 'N', 2}, {"DEL_REASON", 'C', 30},
                                      {"DOWNTIME", 'N', 8, 2}, {"ORDER", 'C', 20}});
  {
    vy::table::Session s;
    auto& f = s.use(old_file);
    f.append({{"type", vy::Value::text("3")}, {"date", vy::Value::date(old_day)}, {"time", vy::Value::text("7:05:00")},
              {"machine", vy::Value::number(3)}, {"downtime", vy::Value::number(4)}});
  }

  ASSERT_TRUE(demo.start_simulator()) << slurp(dir + "/controller-sim.out");
  demo.start_vycomm();
  ASSERT_TRUE(wait_until([&] { return store_records(dir) > 0; }, 120)) << slurp(dir + "/messages.out");
  const int before = store_records(dir);

  EXPECT_EQ(run_vyoptions(dir, {"--rebuild"}), 2) << slurp(dir + "/vyoptions.out");
  const std::string said = slurp(dir + "/vyoptions.out");
  EXPECT_NE(said.find("VYOPTIONS-RESULT rebuild: Rebuilt indexes except: "), std::string::npos) << said;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(said, m, std::regex("VYOPTIONS-RESULT history: (\\d+) converted, (\\d+) skipped")))
      << said;
  std::printf("%s; %d of the store's records were stored before\n", m[0].str().c_str(), before);
  EXPECT_GE(std::stoi(m[1]), 2) << said;  // the old file and today's
  EXPECT_EQ(m[2], "0") << said << slurp(dir + "/Error.txt");

  // VyComm goes on: the rest of the store comes up, each record once.
  EXPECT_TRUE(wait_until([&] { return store_records(dir) >= kRecords && records_left(dir, 1) == 0; }, 240))
      << store_records(dir) << " stored, " << records_left(dir, 1) << " left\n"
      << slurp(dir + "/messages.out");
  const std::map<std::string, int> orders = stored_orders(dir, 1);
  int store = 0;
  for (int n = 1; n <= kRecords; ++n) {
    const auto it = orders.find("R" + std::to_string(n));
    store += it != orders.end();
    EXPECT_TRUE(it != orders.end() && it->second == 1) << "R" << n << " stored " << (it == orders.end() ? 0 : it->second);
  }
  EXPECT_EQ(store, kRecords);
  EXPECT_LT(before, kRecords) << "the maintenance ran while the store was still coming up";

  // The old shift file is in the current layout, its row expanded.
  vy::table::Session s;
  auto& old = s.use(old_file, {.readOnly = true});
  old.goTop();
  ASSERT_FALSE(old.eof());
  EXPECT_EQ(vy::text::trim(old.field("code_type").asText()), "D");
  EXPECT_EQ(vy::text::trim(old.field("code_desc").asText()), "Short Stops");
  EXPECT_EQ(vy::text::trim(old.field("time").asText()), "07:05:00");
  EXPECT_EQ(old.field("proddate").asDate().jd, old_day.jd);
}

// ---- a rebuild on a full disk

namespace fs = std::filesystem;
using vy::table::FieldDef;
using vy::table::Table;

// A small plant's folder: a shift's history, the general history and a communication log of
// about 170 kB, which a rebuild with a few hundred kB to spare finishes whole.
constexpr int kMachines = 4, kCodes = 20, kLengths = 10, kOrders = 4, kItems = 100, kGone = 7, kShiftRows = 150,
              kLogRows = 280, kOldRows = 100;
std::string pcode(int code) { return "PC" + std::to_string(1000 + code); }
std::string table_at(const std::string& dir, const std::string& name) { return dir + "/" + name + ".dbf"; }

// The table made anew in its old form: `drop` left out, `add` added, no index.
void old_layout(const std::string& dir, const std::string& name, const std::set<std::string>& drop,
                const std::vector<FieldDef>& add) {
  std::vector<FieldDef> fields;
  for (const FieldDef& f : Table::open(table_at(dir, name), {.readOnly = true})->fields())
    if (!drop.count(f.name)) fields.push_back(f);
  fields.insert(fields.end(), add.begin(), add.end());
  fs::remove(dir + "/" + name + ".cdx");
  fs::remove(dir + "/" + name + ".fpt");
  Table::create(table_at(dir, name), fields, {}, true);
}

// A history file of `rows` rows in the layout of the template `tmpl`.
void shift_file(const std::string& dir, const std::string& file, const std::string& tmpl, int rows, const vy::Date& day) {
  const std::string path = dir + "/HISTORY/" + file;
  Table::create(path, Table::open(table_at(dir, tmpl), {.readOnly = true})->fields(), {}, true);
  auto t = Table::open(path, {.exclusive = true, .withoutIndex = true});
  for (int n = 1; n <= rows; ++n) {
    std::vector<std::pair<int, vy::Value>> values;
    for (const auto& [field, value] : std::vector<std::pair<const char*, vy::Value>>{
             {"DATE", vy::Value::date(day)}, {"TIME", vy::Value::text("07:05:00")}, {"MACHINE", vy::Value::number(2)},
             {"ORDER", vy::Value::text("H" + std::to_string(n))}, {"QTY", vy::Value::number(n % 9)},
             {"DTIME", vy::Value::number(n * 1.5)}, {"OUTPUT", vy::Value::text("sent " + std::to_string(n))}})
      if (const int i = t->fieldIndex(field); i >= 0) values.emplace_back(i, value);
    t->append(values);
  }
}

// The demo folder with a plant's rows: machines and their product-code lengths (in the old
// layout, without ids, when `old_tables`), order items with some deleted for the pack, and
// history files of the controllers' last shift dates to convert, one in the old record layout.
void plant_rows(const std::string& dir, bool old_tables) {
  const std::set<std::string> ids = old_tables ? std::set<std::string>{"MACHID"} : std::set<std::string>{};
  old_layout(dir, "machine", ids, old_tables ? std::vector<FieldDef>{{"MINUTES_FT", 'N', 6, 3}} : std::vector<FieldDef>{});
  old_layout(dir, "pcdelnth", ids,
             old_tables ? std::vector<FieldDef>{{"MACHINE", 'N', 3}, {"PCODE", 'C', 20}} : std::vector<FieldDef>{});
  {
    auto m = Table::open(table_at(dir, "machine"), {.exclusive = true});
    auto l = Table::open(table_at(dir, "pcdelnth"), {.exclusive = true});
    // Fields a layout lacks are left out (a field number of -1).
    const auto values = [](Table& t, const std::vector<std::pair<const char*, vy::Value>>& given) {
      std::vector<std::pair<int, vy::Value>> out;
      for (const auto& [field, value] : given)
        if (const int i = t.fieldIndex(field); i >= 0) out.emplace_back(i, value);
      return out;
    };
    for (int machine = 1; machine <= kMachines; ++machine)
      for (int code = 1; code <= kCodes; ++code) {
        const vy::Value id = vy::Value::number(machine * 1000 + code);
        m->append(values(*m, {{"MACHID", id}, {"MACHINE", vy::Value::number(machine)},
                              {"PCODE", vy::Value::text(pcode(code))}, {"MINUTES_FT", vy::Value::number(0.5)}}));
        for (int n = 1; n <= kLengths; ++n)
          l->append(values(*l, {{"MACHID", id}, {"MACHINE", vy::Value::number(machine)},
                                {"PCODE", vy::Value::text(pcode(code))}, {"LENGTH", vy::Value::number(n * 12)}}));
      }
    auto o = Table::open(table_at(dir, "schedule"), {.exclusive = true});
    auto i = Table::open(table_at(dir, "items"), {.exclusive = true});
    for (int order = 1; order <= kOrders; ++order) {
      o->append({{o->fieldIndex("ORDID"), vy::Value::number(9000 + order)}});
      for (int n = 1; n <= kItems; ++n) {
        const uint32_t r = i->append({{i->fieldIndex("ORDID"), vy::Value::number(9000 + order)},
                                      {i->fieldIndex("ITMID"), vy::Value::number(order * 1000 + n)},
                                      {i->fieldIndex("SEQUENCE"), vy::Value::number(n)}});
        if (n % kGone == 0) i->setDeleted(r, true);
      }
    }
    auto poll = Table::open(table_at(dir, "poll"), {.exclusive = true});
    std::string rec;
    for (uint32_t r = 1; r <= poll->recordCount() && poll->read(r, rec); ++r) {
      const double unit = poll->value(rec, poll->fieldIndex("MACHINE")).asNumber();
      if (unit == 2 || unit == 3)
        poll->replace(r, {{poll->fieldIndex("LASTSHDATE"), vy::Value::date(vy::Date::fromYmd(2026, 12, int(unit)))}});
    }
  }
  fs::create_directories(dir + "/HISTORY");
  const std::string old_file = dir + "/HISTORY/PRD202612031.DBF";
  Table::create(old_file, {{"TYPE", 'C', 1}, {"DATE", 'D', 8}, {"TIME", 'C', 8}, {"REASON", 'C', 3},
                           {"MACHINE", 'N', 3}, {"DEL_CODE", 'N', 2}, {"DEL_REASON", 'C', 30},
                           {"DOWNTIME", 'N', 8, 2}, {"ORDER", 'C', 20}});
  auto old = Table::open(old_file, {.exclusive = true});
  for (int n = 1; n <= kOldRows; ++n)
    old->append({{0, vy::Value::text("3")}, {1, vy::Value::date(vy::Date::fromYmd(2026, 12, 3))},
                 {2, vy::Value::text("7:05:00")}, {4, vy::Value::number(3)}, {7, vy::Value::number(n % 5)}});
  const vy::Date day = vy::Date::fromYmd(2026, 12, 2);
  shift_file(dir, "PRD202612021.DBF", "producti", kShiftRows, day);
  shift_file(dir, "GEN202612020.DBF", "genlhist", kShiftRows / 4, day);
  shift_file(dir, "LOG202612020.DBF", "commlog", kLogRows, day);
}

// Every table of the folder and its HISTORY, each row's fields as stored (memos by their
// text), but the ids a rebuild draws from the day and the sign-on rows of the programs run.
std::map<std::string, std::vector<std::string>> contents(const std::string& dir) {
  std::map<std::string, std::vector<std::string>> tables;
  for (const std::string& folder : {dir, dir + "/HISTORY"})
    for (const auto& e : fs::directory_iterator(folder)) {
      const std::string name = vy::text::lower(e.path().filename().string());
      if (!name.ends_with(".dbf") || name == "usertbl.dbf" || name == "temp.dbf") continue;
      auto t = Table::open(e.path().string(), {.readOnly = true, .withoutIndex = true});
      std::vector<std::string>& rows = tables[fs::relative(e.path(), dir).string()];
      std::string rec;
      for (uint32_t r = 1; r <= t->recordCount() && t->read(r, rec); ++r) {
        std::string row = Table::deleted(rec) ? "*" : " ";
        for (const vy::table::Field& f : t->layout().fields) {
          if (f.def.name == "MACHID") continue;
          row += "|" + (f.def.type == 'M' ? t->value(rec, t->fieldIndex(f.def.name)).asText()
                                          : rec.substr(f.offset, f.def.width));
        }
        rows.push_back(std::move(row));
      }
    }
  return tables;
}

// What differs between two folders' tables: a line a table.
std::string differences(const std::map<std::string, std::vector<std::string>>& want,
                        const std::map<std::string, std::vector<std::string>>& got) {
  std::string out;
  for (const auto& [table, rows] : want) {
    const auto it = got.find(table);
    if (it == got.end()) out += table + ": missing\n";
    else if (it->second.size() != rows.size())
      out += table + ": " + std::to_string(it->second.size()) + " rows of " + std::to_string(rows.size()) + "\n";
    else if (it->second != rows) out += table + ": rows differ\n";
  }
  for (const auto& [table, rows] : got)
    if (!want.count(table)) out += table + ": not expected\n";
  return out;
}

// Each length row tied to the machine row of its machine and product code, as it was before
// the rebuild took those columns away.
std::string lost_links(const std::string& dir) {
  std::map<double, std::string> machines;
  auto m = Table::open(table_at(dir, "machine"), {.readOnly = true});
  std::string rec;
  for (uint32_t r = 1; r <= m->recordCount() && m->read(r, rec); ++r)
    machines[m->value(rec, m->fieldIndex("MACHID")).asNumber()] =
        std::to_string(int(m->value(rec, m->fieldIndex("MACHINE")).asNumber())) + " " +
        vy::text::trim(m->value(rec, m->fieldIndex("PCODE")).asText());
  auto l = Table::open(table_at(dir, "pcdelnth"), {.readOnly = true});
  if (l->recordCount() != uint32_t(kMachines * kCodes * kLengths)) return "lengths: " + std::to_string(l->recordCount());
  std::string lost;
  for (uint32_t r = 1; r <= l->recordCount() && l->read(r, rec); ++r) {
    const int machine = int(r - 1) / (kCodes * kLengths) + 1, code = int(r - 1) / kLengths % kCodes + 1;
    const double id = l->value(rec, l->fieldIndex("MACHID")).asNumber();
    const auto it = machines.find(id);
    const std::string want = std::to_string(machine) + " " + pcode(code);
    if (it == machines.end() || it->second != want) lost += "length row " + std::to_string(r) + " (" + want + ")\n";
    if (lost.size() > 500) break;
  }
  return lost;
}

// What a rebuild cut short may have left: the copies of the tables it replaces, new indexes
// and pack files.
std::vector<std::string> copies_left(const std::string& dir) {
  std::vector<std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string name = vy::text::lower(e.path().filename().string());
    if (name.starts_with("~cv") || name.ends_with(".new") || name.ends_with(".switch")) left.push_back(e.path().string());
  }
  return left;
}

struct Release {
  const char* name;
  bool old_tables;  // machines and lengths in the old layout: the rebuild's upgrades come first
  bool checked;     // checked once with room, so the rebuild's header check has no index to make
};
const Release kReleases[] = {{"an old release's folder", true, false},
                             {"an old release's folder, checked", true, true},
                             {"a current folder", false, true}};

// The free room is swept 2 kB at a time from none to past the most any step of the rebuild
// needs at once (the history conversion's copy of the communication log), in bands that run
// side by side.
constexpr long kStepKb = 2, kBandKb = 112, kSweepKb = 448;

struct Band {
  const Release* release;
  long from_kb;  // the band's sizes: from_kb, from_kb + kStepKb, ... below from_kb + kBandKb
};

void PrintTo(const Band& band, std::ostream* out) { *out << band.release->name << " from " << band.from_kb << " kB"; }

std::vector<Band> bands() {
  std::vector<Band> all;
  for (const Release& release : kReleases)
    for (long from = 0; from < kSweepKb; from += kBandKb) all.push_back({&release, from});
  return all;
}

// A folder of the release and its rebuild with room all along.
struct Plant {
  explicit Plant(const Release& release) : demo("127.53.2.", ""), outside("vy-fulldisk") {
    if (!demo.made()) return;
    plant_rows(demo.dir(), release.old_tables);
    if (release.checked && run_vyoptions(demo.dir(), {"--check"}, out()) == 1) return;
    fs::copy(demo.dir(), reference(), fs::copy_options::recursive);
    made = run_vyoptions(reference(), {"--rebuild"}, out()) == 0;
    if (made) rebuilt = contents(reference());
  }
  std::string reference() const { return outside.path() + "/reference"; }
  std::string out() const { return outside.path() + "/vyoptions.out"; }
  uintmax_t bytes() const {
    uintmax_t used = 0;
    for (const auto& e : fs::recursive_directory_iterator(demo.dir()))
      if (e.is_regular_file()) used += e.file_size();
    return used;
  }

  DemoFolder demo;
  vy::test_support::TempDir outside;
  bool made = false;
  std::map<std::string, std::vector<std::string>> rebuilt;
};

// What a rebuild's output says wrong of a rebuild that exited 0: whatever it passed over or
// did not convert.
std::string passed_over(const std::string& said) {
  std::string wrong;
  const std::string rebuilt = "VYOPTIONS-RESULT rebuild: Rebuilt indexes";
  if (said.find(rebuilt) == std::string::npos || said.find(rebuilt + " except") != std::string::npos)
    wrong += "not rebuilt whole; ";
  std::smatch history;
  if (std::regex_search(said, history, std::regex("VYOPTIONS-RESULT history: \\d+ converted, (\\d+) skipped")) &&
      history[1] != "0")
    wrong += history.str() + "; ";
  if (said.find("00341") != std::string::npos) wrong += "a file not converted; ";
  return wrong;
}

class RebuildOnAFullDisk : public ::testing::TestWithParam<Band> {};

// `vyoptions --rebuild` on a copy of a plant's folder (tables, history files, a communication
// log) at every amount of free room: never a signal; it finishes whole, exactly as a rebuild
// with room all along, or exits non-zero saying the disk is full; no copy is left behind.
// With room made, the next rebuild leaves every table as a rebuild with room all along does,
// every row there and every length linked to its machine.
TEST_P(RebuildOnAFullDisk, StopsSayingSoOrFinishesWholeAndTheNextWithRoomBringsEveryRowBack) {
  const Band band = GetParam();
  vy::test_support::SmallDisk disk(256 * 1024);
  ASSERT_TRUE(disk.ok()) << disk.error();
  const Plant plant(*band.release);
  ASSERT_TRUE(plant.made) << slurp(plant.out());
  ASSERT_EQ(lost_links(plant.reference()), "");
  // Every row that was not deleted is there; the old-layout shift file is expanded.
  for (const auto& [table, rows] : contents(plant.demo.dir())) {
    if (table == "HISTORY/PRD202612031.DBF") continue;
    const auto live = std::count_if(rows.begin(), rows.end(), [](const std::string& r) { return r[0] != '*'; });
    EXPECT_EQ(plant.rebuilt.count(table) ? plant.rebuilt.at(table).size() : 0, size_t(live)) << table;
  }
  ASSERT_EQ(plant.rebuilt.at("HISTORY/PRD202612021.DBF").size(), size_t(kShiftRows));
  ASSERT_TRUE(vy::test_support::has_python_dbf());
  const std::vector<std::string> history = vy::test_support::python_dump(plant.reference() + "/HISTORY/PRD202612021.DBF");
  // Room for the folder three times over, so the rebuild after room is made has plenty.
  ASSERT_TRUE(disk.resize(long(plant.bytes() * 3 / 1024) + 8192));

  const std::string dir = disk.path() + "/demo", out = plant.out();
  for (long kb = band.from_kb; kb < band.from_kb + kBandKb; kb += kStepKb) {
    SCOPED_TRACE(std::to_string(kb) + " kB free");
    fs::remove_all(dir);
    disk.make_room();
    fs::copy(plant.demo.dir(), dir, fs::copy_options::recursive);
    ASSERT_TRUE(disk.fill(kb * 1024));
    const int first = run_vyoptions(dir, {"--rebuild"}, out);
    const std::string said = slurp(out);
    std::smatch result;
    std::regex_search(said, result, std::regex("VYOPTIONS-RESULT rebuild: [^\\n]*"));
    std::printf("%s, %ld kB free: exit %d, %s\n", band.release->name, kb, first, result.str().c_str());
    ASSERT_NE(first, -1) << said;
    EXPECT_LT(first, 128) << "ended by signal " << first - 128 << "\n" << said;
    EXPECT_EQ(copies_left(dir), std::vector<std::string>{}) << said;
    disk.make_room();
    if (kb + kStepKb >= kSweepKb) {
      EXPECT_EQ(first, 0) << "the sweep ends short of the room the rebuild needs";
    }
    if (first == 0) {
      EXPECT_EQ(passed_over(said), "") << said << slurp(dir + "/Error.txt");
      EXPECT_EQ(differences(plant.rebuilt, contents(dir)), "") << said;
      continue;
    }
    EXPECT_NE(said.find("The disk is full"), std::string::npos) << said;
    EXPECT_NE(said.find("VYOPTIONS-RESULT rebuild: Rebuild stopped, the disk is full"), std::string::npos) << said;

    EXPECT_EQ(run_vyoptions(dir, {"--rebuild"}, out), 0) << slurp(out) << slurp(dir + "/Error.txt");
    EXPECT_EQ(passed_over(slurp(out)), "") << slurp(out);
    EXPECT_EQ(differences(plant.rebuilt, contents(dir)), "");
    EXPECT_EQ(lost_links(dir), "");
    EXPECT_EQ(copies_left(dir), std::vector<std::string>{});
    // Another reader of the files sees the same rows.
    EXPECT_EQ(vy::test_support::python_dump(dir + "/HISTORY/PRD202612021.DBF"), history);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryFreeRoom, RebuildOnAFullDisk, ::testing::ValuesIn(bands()),
                         [](const ::testing::TestParamInfo<Band>& band) {
                           const Release& r = *band.param.release;
                           const std::string kind = r.old_tables ? (r.checked ? "OldChecked" : "Old") : "Current";
                           return kind + "From" + std::to_string(band.param.from_kb) + "kB";
                         });

}  // namespace
