#include "maintenance/upgrades.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "frame/ids.h"
#include "hist_fixture.h"
#include "maintenance/rebuild.h"
#include "settings/datadict.h"
#include "support/otherprocess.h"

namespace vy::maintenance::testing {
namespace {

Value T(const char* s) { return Value::text(s); }
Value N(double v) { return Value::number(v); }

Fields without(const std::string& table, std::set<std::string> gone) {
  Fields kept;
  for (const table::FieldDef& f : read_table(table).fields)
    if (!gone.count(f.name)) kept.push_back(f);
  return kept;
}

class Upgrades : public ::testing::Test {
 protected:
  std::string at(const char* name) const { return d.dir() + name; }
  MaintFolder d;
  Maintainer m{d.dir()};
};

TEST_F(Upgrades, OldControllersMachinesAndLengthsGetTheirIdsAndRates) {
  make_table(at("poll.dbf"), without(at("poll.dbf"), {"MACHID"}),
             {{{"machine", N(1)}}, {{"machine", N(2)}}, {{"machine", N(3)}}});
  make_table(at("shfttime.dbf"), without(at("shfttime.dbf"), {"MACHID"}),
             {{{"machine", N(2)}}, {{"machine", N(9)}}});
  Fields machine = without(at("machine.dbf"), {"MACHID"});
  machine.push_back({"MINUTES_FT", 'N', 8, 3});
  make_table(at("machine.dbf"), machine,
             {{{"machine", N(1)}, {"pcode", T("PC1")}, {"minutes_ft", N(0.5)}},
              {{"machine", N(1)}, {"pcode", T("PC2")}, {"minutes_ft", N(0)}}});
  Fields lengths = without(at("pcdelnth.dbf"), {"MACHID"});
  lengths.push_back({"MACHINE", 'N', 3});
  lengths.push_back({"PCODE", 'C', 20});
  make_table(at("pcdelnth.dbf"), lengths,
             {{{"machine", N(1)}, {"pcode", T("PC2")}, {"length", N(96)}},
              {{"machine", N(4)}, {"pcode", T("PC1")}, {"length", N(120)}}});

  structure_upgrades(m.env);

  const Read poll = read_table(at("poll.dbf"));
  std::set<double> ids;
  for (const Row& r : poll.rows) ids.insert(r.at("MACHID").asNumber());
  EXPECT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids.count(0), 0u);
  const Read shifts = read_table(at("shfttime.dbf"));
  EXPECT_EQ(shifts.rows[0].at("MACHID").asNumber(), poll.rows[1].at("MACHID").asNumber());
  EXPECT_EQ(shifts.rows[1].at("MACHID").asNumber(), 0) << "no controller 9";
  const Read machines = read_table(at("machine.dbf"));
  EXPECT_EQ(machines.rows[0].at("FT_MINUTES").asNumber(), 2);
  EXPECT_EQ(machines.rows[1].at("FT_MINUTES").asNumber(), 0);
  const double pc2 = machines.rows[1].at("MACHID").asNumber();
  EXPECT_GT(machines.rows[0].at("MACHID").asNumber(), 0);
  EXPECT_GT(pc2, 0);
  EXPECT_NE(machines.rows[0].at("MACHID").asNumber(), pc2);
  const Read speeds = read_table(at("pcdelnth.dbf"));
  EXPECT_EQ(speeds.rows[0].at("MACHID").asNumber(), pc2);
  EXPECT_EQ(speeds.rows[1].at("MACHID").asNumber(), 0);
  // The id tags the ids were drawn under are there; the dictionary build rebuilds the rest.
  EXPECT_NE(table::Table::open(at("poll.dbf"), {.readOnly = true})->tagDef("MACHID"), nullptr);

  // The rates follow the old column on every rebuild; present ids stay.
  {
    table::Session s;
    auto& t = s.use(at("machine.dbf"), {.withoutIndex = true});
    t.goTop();
    t.replace("minutes_ft", N(0.25));
  }
  structure_upgrades(m.env);
  EXPECT_EQ(read_table(at("machine.dbf")).rows[0].at("FT_MINUTES").asNumber(), 4);
  EXPECT_EQ(read_table(at("machine.dbf")).rows[1].at("MACHID").asNumber(), pc2);

  if (!has_python_dbf()) GTEST_SKIP() << "python3-dbf is not installed";
  EXPECT_EQ(python_dump(at("poll.dbf")).size(), 3u);
  EXPECT_EQ(python_dump(at("machine.dbf")).size(), 2u);
}

// A kill while the machines' copy took its own index leaves that copy's switch marked. The
// rebuild after it still numbers the machines and links every length to its machine, rather
// than trip over the mark, leave the machines unnumbered and the lengths tied to id 0. The
// moment is made by the real switch failing there: a folder under the copy's index name.
TEST_F(Upgrades, ARebuildAfterAKillInTheMachinesCopyKeepsEveryLink) {
  Fields machine = without(at("machine.dbf"), {"MACHID"});
  machine.push_back({"MINUTES_FT", 'N', 8, 3});
  make_table(at("machine.dbf"), machine,
             {{{"machine", N(1)}, {"pcode", T("PC1")}, {"minutes_ft", N(0.5)}},
              {{"machine", N(2)}, {"pcode", T("PC1")}, {"minutes_ft", N(0.25)}}});
  Fields lengths = without(at("pcdelnth.dbf"), {"MACHID"});
  lengths.push_back({"MACHINE", 'N', 3});
  lengths.push_back({"PCODE", 'C', 20});
  make_table(at("pcdelnth.dbf"), lengths,
             {{{"machine", N(2)}, {"pcode", T("PC1")}, {"length", N(96)}},
              {{"machine", N(1)}, {"pcode", T("PC1")}, {"length", N(120)}}});
  std::filesystem::create_directory(at("~cvmachine.cdx"));
  Fields numbered = machine;
  numbered.push_back({"MACHID", 'N', 7});
  EXPECT_THROW(settings::restructure(table::Table::open(at("machine.dbf"), {.exclusive = true}), at("machine.dbf"),
                                     numbered, {{.name = "MACHID", .keyExpr = "machid"}}),
               XbaseError);
  std::filesystem::remove(at("~cvmachine.cdx"));
  ASSERT_TRUE(std::filesystem::exists(at("~cvmachine.dbf.switch")));

  m.prompt = frame::ScriptedPrompt({}, 1);
  index_build_init(m.env);

  std::map<double, double> machine_of;  // id: machine number
  for (const Row& r : read_table(at("machine.dbf")).rows) machine_of[r.at("MACHID").asNumber()] = r.at("MACHINE").asNumber();
  EXPECT_EQ(machine_of.size(), 2u);
  EXPECT_EQ(machine_of.count(0), 0u);
  const Read speeds = read_table(at("pcdelnth.dbf"));
  ASSERT_EQ(speeds.rows.size(), 2u);
  EXPECT_EQ(machine_of[speeds.rows[0].at("MACHID").asNumber()], 2);
  EXPECT_EQ(machine_of[speeds.rows[1].at("MACHID").asNumber()], 1);
}

// The machines' upgrade failing in a rebuild, each way it can: a write the disk has no room
// for (the machines' copy passes a file-size limit the lengths' small copy stays under), the
// machines held by another program, a write refused (a folder where the copy goes). The
// lengths keep their machine and product code, the rebuild says what it left, and the rebuild
// after, the failure gone, links every length to its machine's id. Given no ids, the lengths
// would be tied to id 0 or lose their machine columns, and the links would be lost for good.
struct UpgradeFailure {
  const char* name;
  // Runs the rebuild with the upgrade of `table` failing.
  std::function<void(const std::string& dir, const std::string& table, const std::function<void()>& rebuild)> around;
  const char* said;  // in the first rebuild's stop line
};

const UpgradeFailure kUpgradeFailures[] = {
    {"a full disk",
     [](const std::string&, const std::string&, const std::function<void()>& rebuild) {
       ::signal(SIGXFSZ, SIG_IGN);
       const rlimit limit{64 * 1024, 64 * 1024};
       ::setrlimit(RLIMIT_FSIZE, &limit);
       rebuild();
     },
     "Rebuild stopped, the disk is full: "},
    {"the table held by another program",
     [](const std::string& dir, const std::string& table, const std::function<void()>& rebuild) {
       auto held = table::Table::open(dir + table + ".dbf", {.exclusive = true, .withoutIndex = true});
       rebuild();
     },
     "Rebuilt indexes except: "},
    {"a write refused",
     [](const std::string& dir, const std::string& table, const std::function<void()>& rebuild) {
       std::filesystem::create_directory(dir + "~cv" + table + ".dbf");
       rebuild();
       std::filesystem::remove(dir + "~cv" + table + ".dbf");
     },
     "Rebuilt indexes except: "},
};

TEST_F(Upgrades, AFailedMachineUpgradeLeavesTheLengthsForTheNextRebuildToLink) {
  constexpr int kMachines = 2000;  // the machines' copy well past the limit, the lengths' far under
  Fields machine = without(at("machine.dbf"), {"MACHID"});
  machine.push_back({"MINUTES_FT", 'N', 8, 3});
  std::vector<Values> machines;
  for (int n = 1; n <= kMachines; ++n)
    machines.push_back({{"machine", N(n % 7 + 1)}, {"pcode", T(("PC" + std::to_string(n)).c_str())}, {"minutes_ft", N(0.5)}});
  Fields lengths = without(at("pcdelnth.dbf"), {"MACHID"});
  lengths.push_back({"MACHINE", 'N', 3});
  lengths.push_back({"PCODE", 'C', 20});
  const std::string pristine = d.dir() + "pristine/";
  std::filesystem::create_directory(pristine);
  make_table(pristine + "machine.dbf", machine, machines);
  make_table(pristine + "pcdelnth.dbf", lengths,
             {{{"machine", N(3)}, {"pcode", T("PC9")}, {"length", N(96)}},
              {{"machine", N(5)}, {"pcode", T("PC1999")}, {"length", N(120)}}});
  ASSERT_GT(std::filesystem::file_size(pristine + "machine.dbf"), 4 * 64 * 1024u);

  for (const UpgradeFailure& c : kUpgradeFailures) {
    for (const char* f : {"machine.dbf", "pcdelnth.dbf"}) {
      std::filesystem::copy_file(pristine + f, at(f), std::filesystem::copy_options::overwrite_existing);
      std::filesystem::remove(table::siblingPath(at(f), "cdx"));
    }
    const std::string said = d.dir() + "said.txt";
    m.prompt = frame::ScriptedPrompt({}, 1);
    EXPECT_TRUE(test_support::in_another_process([&] {
      c.around(d.dir(), "machine", [&] { std::ofstream(said) << index_build_init(m.env).stop_line(); });
    })) << c.name;
    EXPECT_NE(bytes_of(said).find(c.said), std::string::npos) << c.name << ": " << bytes_of(said);
    if (std::string(c.said).starts_with("Rebuilt")) {
      EXPECT_NE(bytes_of(said).find("MACHINE, PCDELNTH"), std::string::npos) << c.name << ": " << bytes_of(said);
    }
    const Read left = read_table(at("pcdelnth.dbf"));
    EXPECT_EQ(left.fields, lengths) << c.name << ": the lengths keep their machine and product code";
    for (const auto& e : std::filesystem::directory_iterator(d.dir()))
      EXPECT_FALSE(e.path().filename().string().starts_with("~cv")) << c.name << ": " << e.path();

    m.prompt = frame::ScriptedPrompt({}, 1);
    const RebuildOutcome next = index_build_init(m.env);
    EXPECT_TRUE(next.disk_full.empty()) << c.name << ": " << next.stop_line();
    std::map<std::pair<double, std::string>, double> id_of;  // machine and product code: id
    for (const Row& r : read_table(at("machine.dbf")).rows)
      id_of[{r.at("MACHINE").asNumber(), text::trim(r.at("PCODE").asText())}] = r.at("MACHID").asNumber();
    EXPECT_EQ(id_of.size(), size_t(kMachines)) << c.name;
    const Read linked = read_table(at("pcdelnth.dbf"));
    ASSERT_EQ(linked.rows.size(), 2u) << c.name;
    EXPECT_GT(linked.rows[0].at("MACHID").asNumber(), 0) << c.name;
    EXPECT_EQ(linked.rows[0].at("MACHID").asNumber(), (id_of[{3, "PC9"}])) << c.name;
    EXPECT_EQ(linked.rows[1].at("MACHID").asNumber(), (id_of[{5, "PC1999"}])) << c.name;
  }
}

// The same for the controllers and their shift times: a shift time given no controller's id
// would keep id 0, its machine number never read again.
TEST_F(Upgrades, AFailedControllerUpgradeLeavesTheShiftTimesForTheNextRebuildToLink) {
  const Fields shifts = without(at("shfttime.dbf"), {"MACHID"});
  const std::string pristine = d.dir() + "pristine/";
  std::filesystem::create_directory(pristine);
  make_table(pristine + "poll.dbf", without(at("poll.dbf"), {"MACHID"}), {{{"machine", N(1)}}, {{"machine", N(2)}}});
  make_table(pristine + "shfttime.dbf", shifts, {{{"machine", N(2)}}, {{"machine", N(1)}}});
  for (const UpgradeFailure& c : kUpgradeFailures) {
    if (std::string(c.name) == "a full disk") continue;  // the machines' case stands for it
    for (const char* f : {"poll.dbf", "shfttime.dbf"}) {
      std::filesystem::copy_file(pristine + f, at(f), std::filesystem::copy_options::overwrite_existing);
      std::filesystem::remove(table::siblingPath(at(f), "cdx"));
    }
    m.prompt = frame::ScriptedPrompt({}, 1);
    std::string said;
    c.around(d.dir(), "poll", [&] { said = index_build_init(m.env).stop_line(); });
    EXPECT_NE(said.find("POLL, SHFTTIME"), std::string::npos) << c.name << ": " << said;
    EXPECT_EQ(read_table(at("shfttime.dbf")).fields, shifts) << c.name << ": the shift times wait for their ids";

    m.prompt = frame::ScriptedPrompt({}, 1);
    index_build_init(m.env);
    std::map<double, double> id_of;  // machine: id
    for (const Row& r : read_table(at("poll.dbf")).rows) id_of[r.at("MACHINE").asNumber()] = r.at("MACHID").asNumber();
    const Read linked = read_table(at("shfttime.dbf"));
    ASSERT_EQ(linked.rows.size(), 2u) << c.name;
    EXPECT_GT(linked.rows[0].at("MACHID").asNumber(), 0) << c.name;
    EXPECT_EQ(linked.rows[0].at("MACHID").asNumber(), id_of[2]) << c.name;
    EXPECT_EQ(linked.rows[1].at("MACHID").asNumber(), id_of[1]) << c.name;
  }
}

TEST_F(Upgrades, ASpecialRebuildAddsNoColumns) {
  make_table(at("poll.dbf"), without(at("poll.dbf"), {"MACHID"}), {{{"machine", N(1)}}});
  m.p.mspecrebuild = true;
  m.prompt = frame::ScriptedPrompt({}, 1);
  // The dictionary build still makes the structure, without the ids.
  index_build_init(m.env);
  EXPECT_EQ(read_table(at("poll.dbf")).rows.at(0).at("MACHID").asNumber(), 0);
}

TEST_F(Upgrades, EveryStaleFingerprintIsRecomputed) {
  const auto punch = [](const char* part, double tool, double offset) {
    return Values{{"part_num", T(part)}, {"tool", N(tool)}, {"offset", N(offset)}, {"reference", N(0)}};
  };
  append_rows(at("punches.dbf"), {punch("A", 1, 10), punch("A", 2, 20), punch("B", 3, 5)});
  const std::string a = frame::hash(2, 30, 0, 3, 2, 0), b = frame::hash(1, 5, 0, 3, 1, 0);
  // The first part is right, a later one stale; a part without operations is left alone.
  append_rows(at("parts.dbf"), {{{"part_num", T("A")}, {"hash", T(a.c_str())}},
                                {{"part_num", T("B")}, {"hash", T(frame::hash(1, 9, 0, 3, 1, 0).c_str())}},
                                {{"part_num", T("C")}, {"hash", T("   0")}}});
  append_rows(at("operatio.dbf"), {{{"pattern", N(4)}, {"machine", N(1)}, {"tool", N(3)}, {"offset", N(5)}}});
  append_rows(at("patterns.dbf"), {{{"pattern", N(4)}, {"machine", N(1)}, {"hash", T(frame::hash(1, 1, 0).c_str())}}});
  data_repairs(m.env);
  const Read parts = read_table(at("parts.dbf"));
  EXPECT_EQ(parts.rows[0].at("HASH").asText(), a);
  EXPECT_EQ(parts.rows[1].at("HASH").asText(), b);
  EXPECT_EQ(text::trim(parts.rows[2].at("HASH").asText()), "0");
  EXPECT_EQ(read_table(at("patterns.dbf")).rows[0].at("HASH").asText(), b);
}

TEST_F(Upgrades, PunchMacroFlagsAndSetupLevelsAreRepaired) {
  append_rows(at("parts.dbf"), {{{"part_num", T("A")}}});
  append_rows(at("punches.dbf"), {{{"part_num", T("A")}, {"mac_name", T("HOLE2")}}, {{"part_num", T("A")}}});
  append_rows(at("poll.dbf"), {{{"machine", N(1)}, {"uart_ver", N(3.29)}, {"model", T("RF")}, {"version", T("1.0")}}});
  append_rows(at("setup.dbf"), {{{"machine", N(1)}, {"model", T("RF")}, {"version", T("1.0")}},
                                {{"machine", N(1)}, {"model", T("XX")}, {"version", T("1.0")}}});
  data_repairs(m.env);
  const Read punches = read_table(at("punches.dbf"));
  EXPECT_TRUE(punches.rows[0].at("MACRO").asLogical());
  EXPECT_FALSE(punches.rows[1].at("MACRO").asLogical());
  const Read setups = read_table(at("setup.dbf"));
  EXPECT_NEAR(setups.rows[0].at("UART_VER").asNumber(), 3.29, 1e-9);
  EXPECT_EQ(setups.rows[1].at("UART_VER").asNumber(), 0);
  // Once some setup has a level, none is touched.
  append_rows(at("setup.dbf"), {{{"machine", N(1)}, {"model", T("RF")}, {"version", T("1.0")}}});
  data_repairs(m.env);
  EXPECT_EQ(read_table(at("setup.dbf")).rows[2].at("UART_VER").asNumber(), 0);
}

}  // namespace
}  // namespace vy::maintenance::testing
