// The start-up tests of the key tables over a data folder made by MAKE from the suite's own
// dictionary, with single tables then brought into an earlier or broken shape.
#include "settings/keytables.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "dict_fixture.h"
#include "settings/datadict.h"

namespace vy::settings {
namespace {

using namespace testing;

// Each test starts from a folder in which every check passes, brings a table, the dictionary or
// the environment out of that state, runs the check and compares the code, the text and the rows
// left on disk. SetUp builds the folder first and then reads the dictionary into memory, so a test
// can change either one without the other. The check gets the dictionary and the environment as
// they stand at the call, so everything must be arranged before it. The helpers work on the table
// files directly and let go of them before the check opens them. Derived fixtures add rows for the
// hash probe and for the older machine layout.
class KeyTables : public DataFolder {
 public:
  using DataFolder::dir;
  using DataFolder::path;
  using DataFolder::table;

  void SetUp() override {
    DataFolder::SetUp();
    std::filesystem::copy_file(VY_BINARY_DIR "/data/std_win.dbf", path("std_win.dbf"));
    std::filesystem::copy_file(VY_BINARY_DIR "/data/std_win.fpt", path("std_win.fpt"));
    datadict({"MAKE", "STD_WIN", ""}, {.dataDir = dir});
    // Read after MAKE and held in memory: tests erase entries here to play a dictionary without
    // them, while std_win.dbf and the made tables stay as they are.
    dict = stdFields(path("std_win.dbf"));
    env.dataDir = dir;
    // Stands in for the real hash with readable text, so that a wrong sum shows in the failure.
    // The count fills the first four characters: hash(2, 3.5, 0.25, 7, 3, 2) gives "
    // 23.5,0.25,7,3,2".
    env.hash = [](double n, double x, double y, double t, double xr, double yr) {
      char buf[400];
      std::snprintf(buf, sizeof buf, "%4.0f%g,%g,%g,%g,%g", n, x, y, t, xr, yr);
      return std::string(buf);
    };
    env.uniqueidno = [this](table::Session& s, const std::string& type) {
      // Recorded before the id is computed, so the first id is 1001. One counter serves all types.
      ids.push_back(type);
      double id = 1000 + static_cast<double>(ids.size());
      // The callback stores the id itself as well as returning it: in itmid for TOOL_DEF, in
      // pcdeid for any other type.
      s.select(type).replace(type == "TOOL_DEF" ? "itmid" : "pcdeid", N(id));
      return id;
    };
  }

  // The table anew with changed fields and the given rows, without index file.
  void reshape(const std::string& name, const std::function<void(std::vector<FieldDef>&)>& change,
               const std::vector<Row>& rowsGiven = {}) {
    // The layout must be read before the table is made anew, as the change works on the fields the
    // dictionary gave it.
    std::vector<FieldDef> f = fields(name + ".dbf");
    change(f);
    // The old index belongs to the table being replaced. A case that needs one calls tag()
    // afterwards; a change that does nothing just strips the tags.
    std::filesystem::remove(path(name + ".cdx"));
    table(name + ".dbf", f, rowsGiven);
  }
  // Appends one row, finding fields by name so that callers need not know the column order. Fields
  // not named get no value, which the tests use for rows without an id or a flag.
  void fill(const std::string& name, const std::vector<std::pair<std::string, Value>>& values) {
    auto t = Table::open(path(name + ".dbf"), {});
    std::vector<std::pair<int, Value>> v;
    for (const auto& [f, val] : values) v.emplace_back(t->fieldIndex(f), val);
    t->append(v);
  }
  void tag(const std::string& name, const std::string& key) {
    // The key expression doubles as the tag name. The table is opened exclusively for this and
    // closed again at the end of the statement.
    Table::open(path(name + ".dbf"), {.exclusive = true})->createTag(key, key);
  }
  // Only the .dbf goes; an index or memo file beside it stays.
  void remove(const std::string& name) { std::filesystem::remove(path(name + ".dbf")); }
  KeyTableResult check() { return checkKeyTables(dict, env); }
  // The given columns of every row, deleted rows first marked "*".
  std::vector<std::string> column(const std::string& name, std::vector<std::string> cols) {
    // Opened without the index, so a table whose .cdx is gone can still be listed, and read only,
    // so that listing changes nothing.
    auto t = Table::open(path(name + ".dbf"), {.readOnly = true, .withoutIndex = true});
    std::vector<std::string> out;
    std::string rec;
    for (uint32_t r = 1; r <= t->recordCount() && t->read(r, rec); ++r) {
      std::string line = Table::deleted(rec) ? "*" : "";
      for (size_t i = 0; i < cols.size(); ++i) {
        std::string s = expr::valueText(t->value(rec, t->fieldIndex(cols[i])));
        // Numbers come padded on the left and text on the right. For a value of blanks only, the
        // first erase empties the string, and the second then starts at npos + 1, which is 0, and
        // is harmless.
        s.erase(0, s.find_first_not_of(' '));
        s.erase(s.find_last_not_of(' ') + 1);
        // An empty value keeps its place between the bars, as in "3|0||0|slow|1002".
        line += (i ? "|" : "") + s;
      }
      out.push_back(line);
    }
    return out;
  }

  StdFields dict;
  KeyTablesEnv env;
  // The types in the order ids were asked for. The size is also the counter behind the ids, and
  // shows whether a second check asked for more.
  std::vector<std::string> ids;
};

// The name is captured as a pointer, so it must outlive the returned function; the string literals
// used here do. A name that matches no field leaves the layout as it was.
auto dropField(const char* name) {
  return [name](std::vector<FieldDef>& f) {
    std::erase_if(f, [&](const FieldDef& d) { return d.name == name; });
  };
}
// The field goes to the end, so the positions of the existing ones do not move.
auto addField(FieldDef d) {
  return [d](std::vector<FieldDef>& f) { f.push_back(d); };
}
auto widen(const char* name, int width) {
  return [name, width](std::vector<FieldDef>& f) {
    for (FieldDef& d : f)
      if (d.name == name) d.width = width;
  };
}

TEST_F(KeyTables, AFolderMadeFromTheDictionaryPasses) {
  std::vector<int> steps;
  env.onStep = [&](int step, const std::string&) { steps.push_back(step); };
  KeyTableResult r = check();
  EXPECT_EQ(r.code, 0) << r.file;
  // Steps 4 to 19 are 16 numbers, and the second table of step 16 adds one more call, which makes
  // 17.
  EXPECT_EQ(steps.size(), 19u - 4u + 2u);  // step 16 holds two tables
  EXPECT_TRUE(dict.count({"ITEMS", "MSG_TEXT"}));
}

// For a positive code the file text is the bare table or index name; for a negative one it is a
// whole message. Code 0 comes with an empty text.
struct Case {
  const char* what;
  std::function<void(KeyTables&)> arrange;
  int code;
  const char* file;
};

class Codes : public KeyTables, public ::testing::WithParamInterface<Case> {};

TEST_P(Codes, GiveTheirCodeAndText) {
  // The case receives the fixture itself and works through its helpers, which is why these are
  // public in KeyTables.
  GetParam().arrange(*this);
  KeyTableResult r = check();
  EXPECT_EQ(r.code, GetParam().code) << GetParam().what;
  EXPECT_EQ(r.file, GetParam().file) << GetParam().what;
}

// Replaces the content of the .dbf with a few bytes of text and leaves its index in place, so the
// file exists but cannot be opened as a table.
void garbage(KeyTables& k, const std::string& name, const std::string& dir) {
  std::ofstream(dir + "/" + name + ".dbf") << "not a table";
  (void)k;
}

// Every case gets a freshly made folder, so no change carries over to the next. Tables passed
// through reshape have also lost their index, yet the code expected is the one for the table and
// not a separate index code; only poll has such a code, 44.
INSTANTIATE_TEST_SUITE_P(
    Cases, Codes,
    ::testing::Values(
        Case{"schedule missing", [](KeyTables& k) { k.remove("schedule"); }, 1, "SCHEDULE"},
        Case{"items ordid of width 8", [](KeyTables& k) { k.reshape("items", widen("ORDID", 8)); }, 2, "ITEMS"},
        Case{"items keeps order", [](KeyTables& k) { k.reshape("items", addField({.name = "ORDER", .type = 'C', .width = 20})); }, 2, "ITEMS"},
        Case{"bundles without bndid", [](KeyTables& k) { k.reshape("bundles", dropField("BNDID")); }, 3, "BUNDLES"},
        Case{"poll without its index", [](KeyTables& k) { std::filesystem::remove(k.path("poll.cdx")); }, 44,
             "POLL.CDX"},
        Case{"poll keeps machtype",
             [](KeyTables& k) {
               k.reshape("poll", addField({.name = "MACHTYPE", .type = 'C', .width = 1}));
               // Reshape removed poll.cdx, and poll without it would give 44. The new tag brings
               // an index back, so the extra field decides and gives 4.
               k.tag("poll", "machine");
             },
             4, "POLL"},
        Case{"korders kitid text", [](KeyTables& k) { k.reshape("korders", [](auto& f) { f[3].type = 'C'; }); }, 5,
             "KORDERS"},
        Case{"kitems keeps kit", [](KeyTables& k) { k.reshape("kitems", addField({.name = "KIT", .type = 'C', .width = 20})); }, 6, "KITEMS"},
        Case{"kbundles keeps kit", [](KeyTables& k) { k.reshape("kbundles", addField({.name = "KIT", .type = 'C', .width = 20})); }, 7,
             "KBUNDLES"},
        Case{"delay without wrkgroup", [](KeyTables& k) { k.reshape("delay", dropField("WRKGROUP")); }, 8, "DELAY"},
        Case{"scrcode missing", [](KeyTables& k) { k.remove("scrcode"); }, 9, "SCRCODE"},
        Case{"punches without y_offset", [](KeyTables& k) { k.reshape("punches", dropField("Y_OFFSET")); }, 10,
             "PUNCHES"},
        Case{"parts missing", [](KeyTables& k) { k.remove("parts"); }, 77, "PARTS"},
        Case{"operatio without sequence", [](KeyTables& k) { k.reshape("operatio", dropField("SEQUENCE")); }, 11,
             "OPERATIO"},
        Case{"patterns missing", [](KeyTables& k) { k.remove("patterns"); }, 78, "PATTERNS"},
        Case{"defprint missing", [](KeyTables& k) { k.remove("defprint"); }, 64, "DEFPRINT"},
        Case{"defprint without its tags", [](KeyTables& k) { k.reshape("defprint", [](auto&) {}); }, 64, "DEFPRINT"},
        Case{"coils without lstatus", [](KeyTables& k) { k.reshape("coils", dropField("LSTATUS")); }, 65, "COILS"},
        Case{"machine keeps minutes_ft", [](KeyTables& k) { k.reshape("machine", addField({.name = "MINUTES_FT", .type = 'N', .width = 4})); },
             70, "MACHINE"},
        Case{"tool_def missing", [](KeyTables& k) { k.remove("tool_def"); }, 66, "TOOL_DEF"},
        Case{"export queue without qelrecno",
             [](KeyTables& k) {
               // Made from scratch with just two columns, so qelrecno is missing whatever the
               // dictionary says about this table.
               k.table("exptfile.dbf", {{.name = "DATE_", .type = 'D', .width = 8}, {.name = "QELSTATUS", .type = 'C', .width = 1}}, {});
             },
             89, "EXPTFILE"},
        Case{"web queue without date_", [](KeyTables& k) { k.table("webexport.dbf", {{.name = "TIME_", .type = 'C', .width = 8}}, {}); }, 88,
             "WEBEXPORT"},
        Case{"schedule not a table", [](KeyTables& k) { garbage(k, "schedule", k.dir); }, -77,
             "SCHEDULE files are read only/invalid"},
        Case{"coils not a table", [](KeyTables& k) { garbage(k, "coils", k.dir); }, -100,
             "COILS file is read only/invalid"},
        Case{"dictionary without foots_used", [](KeyTables& k) { k.dict.erase({"SCHEDULE", "FOOTS_USED"}); }, -1,
             "STD_WIN table is not for CORVANE"},
        Case{"a name that only begins like ordid does not count",
             [](KeyTables& k) {
               // ORDI is the beginning of ORDID. Comparing only the shorter length, as xBase
               // string comparison can do, would take it for a match; the names must be equal, so
               // the result is still -1.
               k.dict.erase({"SCHEDULE", "ORDID"});
               k.dict.insert({"SCHEDULE", "ORDI"});
             },
             -1, "STD_WIN table is not for CORVANE"},
        Case{"poll without index and without its dictionary fields",
             [](KeyTables& k) {
               // Each change alone would have its own result. The gap in the dictionary wins: -4
               // comes instead of the 44 for the missing index.
               std::filesystem::remove(k.path("poll.cdx"));
               k.dict.erase({"POLL", "DFLTSHFTME"});
             },
             -4, "STD_WIN table is not for CORVANE"},
        Case{"machine unlisted: the step is skipped even with minutes_ft",
             [](KeyTables& k) {
               // This same field gives 70 while the dictionary lists the machine fields. With the
               // three entries erased the layout is not judged, and the result is 0.
               k.reshape("machine", addField({.name = "MINUTES_FT", .type = 'N', .width = 4}));
               for (const char* f : {"MINUTES_FT", "SETUPLIB", "MACHID"}) k.dict.erase({"MACHINE", f});
             },
             0, ""},
        Case{"machine unlisted still needs its file",
             [](KeyTables& k) {
               // Leaving machine out of the dictionary spares its layout, not its presence: a
               // missing file still gives 70.
               k.remove("machine");
               k.dict.erase({"MACHINE", "MACHID"});
             },
             70, "MACHINE"}));

// Bundles alone would give 3, but items comes first and gives 2. The failing step 5 is still
// reported to onStep, and no step after it is.
TEST_F(KeyTables, TheFirstCodeEndsTheSteps) {
  remove("items");
  remove("bundles");
  std::vector<int> steps;
  env.onStep = [&](int step, const std::string&) { steps.push_back(step); };
  EXPECT_EQ(check().code, 2);
  EXPECT_EQ(steps, (std::vector<int>{4, 5}));
}

TEST_F(KeyTables, OneTableIsCheckedByItsName) {
  remove("items");
  EXPECT_EQ(checkKeyTable("ITEMS", dict, env).code, 2);
  // The name may be in lower case. Items is still missing here, so a result of 0 shows that only
  // the step of the named table runs.
  EXPECT_EQ(checkKeyTable("machine", dict, env).code, 0);
  EXPECT_EQ(checkKeyTable("USERTBL", dict, env).code, 0);  // no step of its own
}

// The highest id is 12, so rows 1 and 3 get 13 and 14. Row 4 is deleted and keeps its 0 without
// using up a number.
TEST_F(KeyTables, PollRowsWithoutIdAreNumberedInRecordOrderAboveTheHighest) {
  fill("poll", {{"MACHINE", N(1)}, {"MACHID", N(0)}});
  fill("poll", {{"MACHINE", N(2)}, {"MACHID", N(12)}});
  fill("poll", {{"MACHINE", N(3)}, {"MACHID", N(0)}});
  fill("poll", {{"MACHINE", N(4)}, {"MACHID", N(0)}});
  Table::open(path("poll.dbf"), {})->setDeleted(4, true);
  EXPECT_EQ(check().code, 0);
  EXPECT_EQ(column("poll", {"MACHID"}), (std::vector<std::string>{"13", "12", "14", "*0"}));
}

TEST_F(KeyTables, PollOfAnEarlierLayoutIsNumberedAllTheSame) {
  // The rows give only their first field, so both lack a machid and the highest id is taken as 0.
  reshape("poll", addField({.name = "MACHTYPE", .type = 'C', .width = 1}), {{N(1)}, {N(2)}});
  tag("poll", "machine");
  // The layout is reported with 4, yet the numbering has been written: the two do not exclude each
  // other.
  EXPECT_EQ(check().code, 4);
  EXPECT_EQ(column("poll", {"MACHID"}), (std::vector<std::string>{"1", "2"}));
}

// Deleted rows get no id but count for the highest one. Were row 1 left out, row 2 would get 1
// instead of 21.
TEST_F(KeyTables, AnIdOfADeletedRowIsNotGivenAgain) {
  fill("poll", {{"MACHINE", N(1)}, {"MACHID", N(20)}});
  fill("poll", {{"MACHINE", N(2)}, {"MACHID", N(0)}});
  Table::open(path("poll.dbf"), {})->setDeleted(1, true);
  check();
  EXPECT_EQ(column("poll", {"MACHID"}), (std::vector<std::string>{"*20", "21"}));
}

TEST_F(KeyTables, APollWithADamagedIndexIsAnOpenFaultAndIsNotWritten) {
  fill("poll", {{"MACHINE", N(1)}, {"MACHID", N(0)}});
  // The index is there but unreadable, which is a failed open with -90 and not the missing index
  // of code 44.
  std::ofstream(path("poll.cdx"), std::ios::trunc) << "damaged";
  KeyTableResult r = check();
  EXPECT_EQ(r.code, -90);
  EXPECT_EQ(r.file, "POLL files are read only/invalid");
  std::filesystem::remove(path("poll.cdx"));
  // The id is still 0, so no numbering was done on a table that could not be opened with its
  // index.
  EXPECT_EQ(column("poll", {"MACHID"}), (std::vector<std::string>{"0"}));
}

class Probe : public KeyTables {
 protected:
  // Part P2's punches: two live and one deleted.
  void punches() {
    fill("punches", {{"PART_NUM", T("P2")}, {"OFFSET", N(1.5)}, {"Y_OFFSET", N(0.25)}, {"TOOL", N(3)},
                     {"REFERENCE", N(1)}, {"Y_REF", N(2)}});
    fill("punches", {{"PART_NUM", T("P2")}, {"OFFSET", N(2)}, {"TOOL", N(4)}});
    // The large values would change the sums visibly if this row, deleted below, were counted.
    fill("punches", {{"PART_NUM", T("P2")}, {"OFFSET", N(99)}, {"TOOL", N(9)}});
    fill("punches", {{"PART_NUM", T("P3")}, {"OFFSET", N(7)}});
    Table::open(path("punches.dbf"), {})->setDeleted(3, true);
  }
  // Over the two live rows of P2 the offsets 1.5 and 2 give 3.5, y_offset gives 0.25 and the tools
  // 3 and 4 give 7. Each row adds its reference plus one, (1+1) + (0+1) = 3, and y_ref gives 2.
  std::string goodHash() { return env.hash(2, 3.5, 0.25, 7, 3, 2); }
};

// P1 has a count of 0 and is passed over, P2 is compared and matches, and P3 is not looked at: its
// wrong hash would otherwise give 77.
TEST_F(Probe, TheFirstPartWithOperationsMatchesItsPunches) {
  punches();
  fill("parts", {{"PART_NUM", T("P1")}, {"HASH", T("   0")}});
  fill("parts", {{"PART_NUM", T("P2")}, {"HASH", T(goodHash())}});
  fill("parts", {{"PART_NUM", T("P3")}, {"HASH", T("   9 wrong")}});
  EXPECT_EQ(check().code, 0);
}

TEST_F(Probe, AMismatchGives77) {
  punches();
  // Differs from the right hash in one number, 2 instead of 3 for the references, which is enough
  // for a mismatch.
  fill("parts", {{"PART_NUM", T("P2")}, {"HASH", T(env.hash(2, 3.5, 0.25, 7, 2, 2))}});
  KeyTableResult r = check();
  EXPECT_EQ(r.code, 77);
  EXPECT_EQ(r.file, "PARTS");
}

// The count at the start of the stored hash decides, not the punches. P2 has two live ones here,
// but its count is 0, so it is not compared.
TEST_F(Probe, PartsWithoutOperationsLeaveNothingToProbe) {
  punches();
  fill("parts", {{"PART_NUM", T("P2")}, {"HASH", T("   0 whatever")}});
  EXPECT_EQ(check().code, 0);
}

TEST_F(Probe, PatternsMatchByPatternAndMachine) {
  fill("operatio", {{"PATTERN", N(5)}, {"MACHINE", N(1)}, {"OFFSET", N(2)}, {"TOOL", N(1)}});
  // Same pattern on another machine. If it were included, the count would be 2 and the offsets 10,
  // and the hash stored below would not match.
  fill("operatio", {{"PATTERN", N(5)}, {"MACHINE", N(2)}, {"OFFSET", N(8)}, {"TOOL", N(1)}});
  fill("patterns", {{"PATTERN", N(5)}, {"MACHINE", N(1)}, {"HASH", T(env.hash(1, 2, 0, 1, 1, 0))}});
  EXPECT_EQ(check().code, 0);
  // A second operation for machine 1 makes the stored hash stale, so the next check gives 78.
  fill("operatio", {{"PATTERN", N(5)}, {"MACHINE", N(1)}, {"OFFSET", N(1)}});
  EXPECT_EQ(check().code, 78);
}

// The word is matched without regard to case or leading blanks, and other values such as
// CONTROLLER are left alone.
TEST_F(KeyTables, PrintBaseLinkBecomesCorvane) {
  fill("defprint", {{"MSG_LIB", T("A")}, {"BASED", T("CONTROLLER")}});
  fill("defprint", {{"MSG_LIB", T("B")}, {"BASED", T("LINK")}});
  fill("defprint", {{"MSG_LIB", T("C")}, {"BASED", T(" link")}});
  EXPECT_EQ(check().code, 0);
  EXPECT_EQ(column("defprint", {"BASED"}), (std::vector<std::string>{"CONTROLLER", "CORVANE", "CORVANE"}));
}

// The flag is corrected both ways: status C sets a blank one, and status P clears one that was
// true.
TEST_F(KeyTables, CoilStatusFlagFollowsStatus) {
  fill("coils", {{"INVCOIL", T("1")}, {"STATUS", T("C")}});
  fill("coils", {{"INVCOIL", T("2")}, {"STATUS", T("P")}, {"LSTATUS", Value::logical(true)}});
  EXPECT_EQ(check().code, 0);
  EXPECT_EQ(column("coils", {"LSTATUS"}), (std::vector<std::string>{".T.", ".F."}));
}

// Retries each failing statement until `release` lets it through, as the program's handler does.
class RetryingGuard : public StatementGuard {
 public:
  std::function<void()> release;  // run at the third failure
  std::vector<std::pair<int, std::string>> failures;
  bool run(int, const std::string& statement, const std::function<void()>& step) override {
    for (;;) {
      try {
        step();
        return true;
      } catch (const XbaseError& e) {
        failures.emplace_back(e.code(), statement);
        // Released exactly once, at the third failure, so the fourth attempt goes through and the
        // list stays at three.
        if (failures.size() == 3 && release) release();
        // Ends the loop at the eleventh failure, so a lock that is never released fails the test
        // instead of hanging it.
        if (failures.size() > 10) return false;
      }
    }
  }
  // Keeps no flags: a read finds none, and a set is dropped.
  std::optional<int> flag(const std::string&) const override { return std::nullopt; }
  void set_flag(const std::string&, int) override {}
};

TEST_F(KeyTables, ARowHeldDuringARepairIsRetriedNotSkipped) {
  fill("coils", {{"INVCOIL", T("1")}, {"STATUS", T("P")}});
  fill("coils", {{"INVCOIL", T("2")}, {"STATUS", T("C")}});
  // This handle must stay open through the check, since closing it would give up the lock.
  auto other = Table::open(path("coils.dbf"), {});  // another program's hold on row 2
  ASSERT_TRUE(other->lockRecord(2));
  RetryingGuard guard;
  guard.release = [&] { other->unlockRecord(2); };
  env.guard = &guard;
  EXPECT_EQ(check().code, 0);
  // Three failures and then success: the held row was waited for. Its .T. below shows that it was
  // written and not passed over.
  ASSERT_EQ(guard.failures.size(), 3u);
  EXPECT_EQ(guard.failures[0], (std::pair<int, std::string>{109, "REPLACE lstatus"}));
  EXPECT_EQ(column("coils", {"LSTATUS"}), (std::vector<std::string>{".F.", ".T."}));
}

// The new ids come from the callback, not from the highest one present, so row 3 gets 1002 and not
// 78. The id in row 2 stays, and the deleted row 4 gets none.
TEST_F(KeyTables, ToolsWithoutIdGetOneEach) {
  fill("tool_def", {{"TOOL", N(1)}, {"ITMID", N(0)}});
  fill("tool_def", {{"TOOL", N(2)}, {"ITMID", N(77)}});
  fill("tool_def", {{"TOOL", N(3)}, {"ITMID", N(0)}});
  fill("tool_def", {{"TOOL", N(4)}, {"ITMID", N(0)}});
  Table::open(path("tool_def.dbf"), {})->setDeleted(4, true);
  EXPECT_EQ(check().code, 0);
  EXPECT_EQ(column("tool_def", {"ITMID"}), (std::vector<std::string>{"1001", "77", "1002", "*0"}));
}

class Migration : public KeyTables {
 protected:
  // machine of the earlier layout: minutes_ft and the per-code settings beside machid.
  void earlierMachine() {
    reshape("machine", [](std::vector<FieldDef>& f) {
      f.push_back({.name = "MINUTES_FT", .type = 'N', .width = 4});
      f.push_back({.name = "FT_MINUTES", .type = 'N', .width = 4});
      f.push_back({.name = "SETUPLIB", .type = 'C', .width = 10});
      f.push_back({.name = "TOOLLIB", .type = 'C', .width = 10});
      f.push_back({.name = "SETUPINSTR", .type = 'M', .width = 4});
    });
    // Has settings but no machid, so it must be numbered before its settings can be filed under
    // the id.
    fill("machine", {{"MACHINE", N(1)}, {"PCODE", T("PC1")}, {"SETUPLIB", T("S1")}, {"FT_MINUTES", N(40)}});
    // Holds the highest id, 5, and no settings, so it should give no defaults row.
    fill("machine", {{"MACHINE", N(2)}, {"PCODE", T("PC2")}, {"MACHID", N(5)}});
    fill("machine", {{"MACHINE", N(3)}, {"PCODE", T("PC3")}, {"MACHID", N(3)}, {"SETUPINSTR", M("slow")}});
  }
};

TEST_F(Migration, SettingsMoveIntoTheDefaultsRowOnceAndIdsAreNumberedBefore70) {
  earlierMachine();
  KeyTableResult r = check();
  // The 70 comes although the settings were moved: minutes_ft is still in machine, and this check
  // does not take it out.
  EXPECT_EQ(r.code, 70);
  EXPECT_EQ(column("machine", {"MACHID"}), (std::vector<std::string>{"6", "5", "3"}));
  // A defaults row has length 0. Row 1 is filed under its new id 6, row 3 under 3 with its memo,
  // and row 2 gives nothing.
  EXPECT_EQ(column("pcdelnth", {"MACHID", "LENGTH", "SETUPLIB", "FT_MINUTES", "SETUPINSTR", "PCDEID"}),
            (std::vector<std::string>{"6|0|S1|40||1001", "3|0||0|slow|1002"}));

  // A later edit of the defaults row survives the next start-up, and its id stays.
  {
    auto p = Table::open(path("pcdelnth.dbf"), {});
    p->replace(1, {{p->fieldIndex("SETUPLIB"), T("S1-EDITED")}});
  }
  EXPECT_EQ(check().code, 70);
  EXPECT_EQ(column("pcdelnth", {"SETUPLIB", "PCDEID"}), (std::vector<std::string>{"S1-EDITED|1001", "|1002"}));
  // Still two after the second check: the existing rows were found again and neither doubled nor
  // renumbered.
  EXPECT_EQ(ids.size(), 2u);
}

TEST_F(Migration, AnEarlierPcdelnthIsMatchedByCodeAndMachine) {
  earlierMachine();
  reshape("pcdelnth", [](std::vector<FieldDef>& f) {
    f.push_back({.name = "PCODE", .type = 'C', .width = 20});
    f.push_back({.name = "MACHINE", .type = 'N', .width = 3});
  });
  // PC1 already has a row of length 0, so its own KEEP stays and S1 from machine is not copied
  // over it.
  fill("pcdelnth", {{"PCODE", T("PC1")}, {"MACHINE", N(1)}, {"LENGTH", N(0)}, {"SETUPLIB", T("KEEP")}});
  // PC3 has only a row of length 120, which is no defaults row. It is left alone, and a row of
  // length 0 with the memo is added.
  fill("pcdelnth", {{"PCODE", T("PC3")}, {"MACHINE", N(3)}, {"LENGTH", N(120)}, {"SETUPLIB", T("LONG")}});
  check();
  EXPECT_EQ(column("pcdelnth", {"PCODE", "MACHINE", "LENGTH", "SETUPLIB", "SETUPINSTR"}),
            (std::vector<std::string>{"PC1|1|0|KEEP|", "PC3|3|120|LONG|", "PC3|3|0||slow"}));
}

}  // namespace
}  // namespace vy::settings
