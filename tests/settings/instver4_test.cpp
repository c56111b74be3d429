// The start-up table check over real data folders: MAKE builds every table from the suite's
// dictionary, the snapshot is taken as a rebuild leaves it, and each case damages one thing.
#include "settings/instver4.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "dict_fixture.h"
#include "platform/table/session.h"
#include "settings/datadict.h"

namespace vy::settings {
namespace {

using namespace testing;
namespace fs = std::filesystem;

class RecordingFrame : public InstverFrame {
 public:
  bool stepLogOn() override { return logOn; }
  void stepLogOff() override { logOn = false, switchedOff = true; }
  void log(const std::string& line) override { lines.push_back(line); }
  void message(int number) override { messages.push_back(number); }
  bool logOn = false, switchedOff = false;
  std::vector<std::string> lines;
  std::vector<int> messages;
};

class Instver4 : public DataFolder {
 public:
  using DataFolder::dir;
  using DataFolder::path;
  using DataFolder::table;

 protected:
  void SetUp() override {
    DataFolder::SetUp();
    fs::copy_file(VY_BINARY_DIR "/data/std_win.dbf", path("std_win.dbf"));
    fs::copy_file(VY_BINARY_DIR "/data/std_win.fpt", path("std_win.fpt"));
    datadict({"MAKE", "STD_WIN", ""}, {.dataDir = dir});
    snapshot();
  }

 public:
  // std_old as a rebuild leaves it: the applied dictionary rows.
  void snapshot() { writeStdOld(dir); }

  // Changes dictionary rows of one table (both sides when `both`), given as text columns.
  void editDictionary(const std::function<void(table::WorkArea&)>& edit, bool both = true) {
    {
      table::Session s;
      edit(s.use(path("std_win.dbf"), {.exclusive = true}));
    }
    if (both) snapshot();
  }
  void editRow(const std::string& where, const std::string& field, const Value& v, bool both = true) {
    editDictionary([&](table::WorkArea& a) {
      ASSERT_TRUE(a.locate(where)) << where;
      a.replace(field, v);
    }, both);
  }
  void addRow(const std::vector<std::pair<std::string, Value>>& v, bool both = true) {
    editDictionary([&](table::WorkArea& a) { a.append(v); }, both);
  }

  int check(std::string* text = nullptr) {
    std::string file;
    int code = instver4({.dataDir = dir, .frame = &frame}, file);
    if (text) *text = file;
    return code;
  }
  void garbage(const std::string& name) { std::ofstream(path(name), std::ios::trunc) << "not a table"; }
  bool present(const std::string& name) { return fs::exists(path(name)); }

  RecordingFrame frame;
};

TEST_F(Instver4, AFreshFolderIsFine) {
  std::string text = "x";
  EXPECT_EQ(check(&text), 0) << text;
  EXPECT_EQ(text, "");
  EXPECT_TRUE(frame.messages.empty());
}

struct Damage {
  const char* what;
  std::function<void(Instver4&)> damage;
  int code;
  const char* text;  // "" when not compared
  int message;       // shown by the check itself; 0: none
};

class DamagedFolder : public Instver4, public ::testing::WithParamInterface<Damage> {};

TEST_P(DamagedFolder, GivesItsCode) {
  const Damage& d = GetParam();
  d.damage(*this);
  std::string text;
  EXPECT_EQ(check(&text), d.code) << d.what << ": " << text;
  if (*d.text) {
    EXPECT_EQ(text, d.text) << d.what;
  }
  EXPECT_EQ(frame.messages, d.message ? std::vector<int>{d.message} : std::vector<int>{}) << d.what;
}

auto removing(std::initializer_list<const char*> names) {
  std::vector<std::string> v(names.begin(), names.end());
  return [v](Instver4& f) {
    for (const std::string& n : v) fs::remove(f.path(n));
  };
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedFolder,
    ::testing::Values(
        Damage{"dictionary memo file gone", removing({"std_win.fpt"}), -9, "STD_WIN memo file is missing", 0},
        Damage{"dictionary gone", removing({"std_win.dbf", "std_win.fpt"}), -64, "STD_WIN table was not found", 505},
        Damage{"dictionary not a table", [](Instver4& f) { f.garbage("std_win.dbf"); }, -62,
               "STD_WIN memo file is read only/invalid", 304},
        Damage{"dictionary without edeleted",
               [](Instver4& f) {
                 std::vector<FieldDef> defs = dictionaryStructure();
                 defs.pop_back();
                 f.table("std_win.dbf", defs, {{T("POLL"), T("TABLE")}});
               },
               -61, "STD_WIN table is invalid", 502},
        Damage{"waiting dictionary with rows",
               [](Instver4& f) {
                 fs::copy_file(f.path("std_win.dbf"), f.path("std_win_new.dbf"));
                 fs::copy_file(f.path("std_win.fpt"), f.path("std_win_new.fpt"));
               },
               99, "Std_win_new files exists", 0},
        Damage{"waiting dictionary not a table",
               [](Instver4& f) {
                 f.garbage("std_win_new.dbf");
                 f.garbage("std_win_new.fpt");
               },
               -97, "Std_win_new not a table", 0},
        Damage{"memo file of a memo table gone", removing({"mesgtext.fpt"}), -98, "Missing memo file is MESGTEXT.FPT",
               0},
        Damage{"no index file at all",
               [](Instver4& f) {
                 for (const std::string& cdx : dictcheck::filesWith(f.dir, "CDX")) fs::remove(cdx);
               },
               -89, "", 509},
        Damage{"usertbl gone", removing({"usertbl.dbf"}), 50, "USERTBL", 0},
        Damage{"captions gone", removing({"captions.dbf"}), 69, "CAPTIONS", 0},
        Damage{"mesglog gone", removing({"mesglog.dbf"}), 62, "MESGLOG", 0},
        Damage{"usertbl and std_old gone: the key table first", removing({"usertbl.dbf", "std_old.dbf"}), 50,
               "USERTBL", 0},
        Damage{"snapshot gone", removing({"std_old.dbf"}), 80, "STD_OLD", 0},
        Damage{"snapshot differs", [](Instver4& f) { f.editRow("DBF_NAME='HALT' AND UPPER(FIELD_NAME)='COMMGROUP'",
                                                               "FIELD_LEN", N(2), false); },
               90, "STD_WIN and STD_OLD files are different", 0},
        Damage{"a dictionary table has no file", removing({"halt.dbf"}), 91, "HALT", 0},
        Damage{"a table is not a table", [](Instver4& f) { f.garbage("halt.dbf"); }, -85,
               "HALT table file is corrupt/invalid", 0},
        Damage{"field type changed",
               [](Instver4& f) { f.editRow("DBF_NAME='HALT' AND UPPER(FIELD_NAME)='COMMGROUP'", "FIELD_TYPE", T("N")); },
               92, "HALT - type changed for field COMMGROUP", 0},
        Damage{"field width changed",
               [](Instver4& f) { f.editRow("DBF_NAME='HALT' AND UPPER(FIELD_NAME)='COMMGROUP'", "FIELD_LEN", N(2)); }, 93,
               "HALT - length changed for field COMMGROUP", 0},
        Damage{"field missing",
               [](Instver4& f) {
                 f.addRow({{"DBF_NAME", T("HALT")}, {"ENTRY_TYPE", T("FIELD")}, {"FIELD_NAME", T("extra")},
                           {"FIELD_TYPE", T("C")}, {"FIELD_LEN", N(3)}});
               },
               95, "HALT - field EXTRA is missing", 0},
        Damage{"tag missing",
               [](Instver4& f) {
                 f.addRow({{"DBF_NAME", T("HALT")}, {"ENTRY_TYPE", T("INDEX")}, {"TAG_NAME", T("extra")},
                           {"TAG_KEY", T("commgroup")}});
               },
               97, "HALT - index tag EXTRA is missing", 0}));

TEST_F(Instver4, DecimalsAndTagKeysAreComparedAsTheyMatter) {
  // A number field's decimals, on a fixture table in the walk.
  table("halt.dbf", {{.name = "USER_ID", .type = 'C', .width = 60}, {.name = "COMMGROUP", .type = 'N', .width = 1}},
        {});
  editRow("DBF_NAME='HALT' AND UPPER(FIELD_NAME)='COMMGROUP'", "FIELD_TYPE", T("N"));
  EXPECT_EQ(check(), 0);
  editRow("DBF_NAME='HALT' AND UPPER(FIELD_NAME)='COMMGROUP'", "FIELD_DEC", N(1));
  std::string text;
  EXPECT_EQ(check(&text), 94);
  EXPECT_EQ(text, "HALT - decimal count changed for field COMMGROUP");
}

TEST_F(Instver4, TagKeysMatchWhateverTheirSpelling) {
  table("halt.dbf", {{.name = "USER_ID", .type = 'C', .width = 60}, {.name = "COMMGROUP", .type = 'C', .width = 1}},
        {}, {});
  {
    auto t = Table::open(path("halt.dbf"), {.exclusive = true, .withoutIndex = true});
    t->createTag("WHO", "ALLTRIM(USER_ID)+\"X\"");
  }
  addRow({{"DBF_NAME", T("HALT")}, {"ENTRY_TYPE", T("INDEX")}, {"TAG_NAME", T("who")},
          {"TAG_KEY", T("allt( user_id ) + 'X' ASCENDING")}});
  std::string text;
  EXPECT_EQ(check(&text), 0) << text;
  editRow("DBF_NAME='HALT' AND UPPER(TAG_NAME)='WHO'", "TAG_KEY", T("alltrim(user_id)+'Y'"));
  EXPECT_EQ(check(&text), 96);
  EXPECT_EQ(text, "HALT - index expression changed for tag WHO");
}

TEST_F(Instver4, AUserFieldOfAnotherWidthIsRecordedInUserFields) {
  editRow("DBF_NAME='HALT' AND UPPER(FIELD_NAME)='USER_ID'", "FIELD_LEN", N(40));
  EXPECT_EQ(check(), 0);
  EXPECT_EQ(rows("userflds.dbf"), (std::vector<std::string>{"HALT|FIELD|USER_ID|C|60|0|"}));
  EXPECT_EQ(check(), 0);  // the row now stands for the table's width
  EXPECT_EQ(rows("userflds.dbf").size(), 1u);

  table("userflds.dbf", fields("userflds.dbf"), {{T("HALT"), T("FIELD"), T("USER_ID"), T("C"), N(50), N(0)}});
  std::string text;
  EXPECT_EQ(check(&text), 93);
  EXPECT_EQ(text, "HALT - length changed for field USER_ID");
}

TEST_F(Instver4, ADamagedMessageTableIsDroppedWithTheControlTable) {
  garbage("commmsg.dbf");
  std::string text;
  EXPECT_EQ(check(&text), 98);
  EXPECT_EQ(text, "COMMMSG memo file is corrupt/invalid");
  for (const char* f : {"commmsg.dbf", "commmsg.fpt", "controll.dbf", "controll.fpt", "controll.cdx"})
    EXPECT_FALSE(present(f)) << f;
}

TEST_F(Instver4, ATableHeldByAnotherProgramIsReportedAndKept) {
  auto held = Table::open(path("halt.dbf"), {.exclusive = true});
  std::string text;
  EXPECT_EQ(check(&text), -86);
  EXPECT_EQ(text, "HALT access denied may be in use");
  EXPECT_TRUE(present("halt.dbf"));
}

TEST_F(Instver4, AnEmptyWaitingDictionaryIsDeletedAndTheCheckGoesOn) {
  table("std_win_new.dbf", dictionaryStructure(), {});
  ASSERT_TRUE(present("std_win_new.fpt"));
  EXPECT_EQ(check(), 0);
  EXPECT_FALSE(present("std_win_new.dbf"));
  EXPECT_FALSE(present("std_win_new.fpt"));
}

TEST_F(Instver4, ATableNotOfThisBuildIsDeleted) {
  editRow("DBF_NAME='HALT' AND ENTRY_TYPE='TABLE'", "EVERSION", T("MCVER == 'Custom'"));
  std::string text;
  EXPECT_EQ(check(&text), 90) << text;  // the snapshot still holds the table
  EXPECT_FALSE(present("halt.dbf"));
  EXPECT_FALSE(present("halt.cdx"));
}

TEST_F(Instver4, AConditionThatDoesNotEvaluateCountsAsTrueIsLoggedAndDeletesNothing) {
  for (const char* cond : {"MCVER =", "NOSUCHVAR = 1", "'text'"}) {
    SCOPED_TRACE(cond);
    frame.lines.clear();
    editRow("DBF_NAME='HALT' AND ENTRY_TYPE='TABLE'", "EVERSION", T(cond));
    EXPECT_EQ(check(), 0);
    EXPECT_TRUE(present("halt.dbf"));
    ASSERT_FALSE(frame.lines.empty());
    EXPECT_NE(frame.lines[0].find("cannot be evaluated"), std::string::npos) << frame.lines[0];
    EXPECT_NE(frame.lines[0].find(cond), std::string::npos);
    // The flag it leaves says the row belongs to this build.
    auto t = Table::open(path("std_win.dbf"), {.readOnly = true, .withoutIndex = true});
    table::Session s;
    table::WorkArea& a = s.use(path("std_win.dbf"), {.readOnly = true});
    ASSERT_TRUE(a.locate("DBF_NAME='HALT' AND ENTRY_TYPE='TABLE'"));
    EXPECT_FALSE(a.field("EDELETED").asLogical());
  }
}

TEST_F(Instver4, VersionFlagsAreRecomputedIntoTheDictionary) {
  addRow({{"DBF_NAME", T("HALT")}, {"ENTRY_TYPE", T("FIELD")}, {"FIELD_NAME", T("later")}, {"FIELD_TYPE", T("C")},
          {"FIELD_LEN", N(3)}, {"EVERSION", T("MSTDVER > '9'")}},
         false);
  // The snapshot never had the row: once flagged out of this build, both sides agree.
  EXPECT_EQ(check(), 0);
  table::Session s;
  table::WorkArea& a = s.use(path("std_win.dbf"), {.readOnly = true});
  ASSERT_TRUE(a.locate("UPPER(FIELD_NAME)='LATER'"));
  EXPECT_TRUE(a.field("EDELETED").asLogical());
}

TEST_F(Instver4, AChangedProductionLayoutMarksEveryDatelistRow) {
  table("datelist.dbf", fields("datelist.dbf"),
        {{D(2024, 5, 1), T("1"), T("a"), Value::logical(true)}, {T("*"), D(2024, 5, 2), T("2"), T("b"), Value::logical(true)}});
  std::ofstream(path("datelist.bak")) << "old";
  addRow({{"DBF_NAME", T("PRODUCTI")}, {"ENTRY_TYPE", T("FIELD")}, {"FIELD_NAME", T("extra")}, {"FIELD_TYPE", T("C")},
          {"FIELD_LEN", N(3)}},
         false);
  EXPECT_EQ(check(), 90);  // the rebuild code stands beside the marks
  EXPECT_EQ(rows("datelist.dbf"), (std::vector<std::string>{"05/01/2024|1|a|.F.", "*|05/02/2024|2|b|.F."}));
  EXPECT_FALSE(present("datelist.bak"));
}

TEST_F(Instver4, ADatelistWithoutTheFormatColumnGetsIt) {
  table("datelist.dbf",
        {{.name = "PRODDATE", .type = 'D', .width = 8}, {.name = "PRODSHIFT", .type = 'C', .width = 1},
         {.name = "PRODDIR", .type = 'C', .width = 254}},
        {{D(2024, 5, 1), T("1"), T("a")}, {D(2024, 5, 2), T("2"), T("b")}});
  addRow({{"DBF_NAME", T("PRODUCTI")}, {"ENTRY_TYPE", T("FIELD")}, {"FIELD_NAME", T("extra")}, {"FIELD_TYPE", T("C")},
          {"FIELD_LEN", N(3)}},
         false);
  EXPECT_EQ(check(), 90);
  EXPECT_EQ(rows("datelist.dbf"), (std::vector<std::string>{"05/01/2024|1|a|.F.", "05/02/2024|2|b|.F."}));
}

TEST_F(Instver4, DatelistHeldElsewhereGivesAccessDeniedWhateverCameBefore) {
  addRow({{"DBF_NAME", T("PRODUCTI")}, {"ENTRY_TYPE", T("FIELD")}, {"FIELD_NAME", T("extra")}, {"FIELD_TYPE", T("C")},
          {"FIELD_LEN", N(3)}},
         false);
  auto held = Table::open(path("datelist.dbf"), {});
  std::string text;
  EXPECT_EQ(check(&text), -86);
  EXPECT_EQ(text, "DATELIST access denied may be in use");
}

TEST_F(Instver4, DroppedFtblTablesAreDeleted) {
  table("ftbl01.dbf", {{.name = "A", .type = 'C', .width = 1}}, {});
  addRow({{"DBF_NAME", T("FTBL01")}, {"ENTRY_TYPE", T("TABLE")}}, false);
  {
    auto old = Table::open(path("std_old.dbf"), {.exclusive = true, .withoutIndex = true});
    old->append({{old->fieldIndex("DBF_NAME"), T("FTBL01")}, {old->fieldIndex("ENTRY_TYPE"), T("TABLE")}});
  }
  editDictionary([](table::WorkArea& a) {
    ASSERT_TRUE(a.locate("DBF_NAME='FTBL01'"));
    a.deleteRecord();
  }, false);
  check();
  EXPECT_FALSE(present("ftbl01.dbf"));
}

TEST_F(Instver4, StepLogRunsToTheFailingStepAndSwitchesItselfOff) {
  frame.logOn = true;
  fs::remove(path("usertbl.dbf"));
  EXPECT_EQ(check(), 50);
  ASSERT_GE(frame.lines.size(), 5u);
  EXPECT_TRUE(frame.lines[0].starts_with("Date of version 4.xx install check = "));
  EXPECT_EQ(frame.lines[3], "1) Getting STD_WIN data ");
  EXPECT_EQ(frame.lines[4], "2) Opening STD_WIN_NEW table ");
  EXPECT_EQ(frame.lines[5], "3) Checking for missing and readonly files ");
  EXPECT_EQ(frame.lines[6], "4) Checking SCHEDULE table ");
  std::vector<std::string> tail(frame.lines.end() - 3, frame.lines.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"22) Checking other key tables and checking for structure changes",
                                            std::string(20, '-'), " "}));
  EXPECT_TRUE(frame.switchedOff);
}

TEST_F(Instver4, KeyTableStepsRunInOrderAndTheirCodeStops) {
  std::vector<std::string> seen;
  std::string file;
  int code = instver4({.dataDir = dir,
                       .keyTable =
                           [&](const std::string& t, const FieldList& f, std::string& text) {
                             seen.push_back(t);
                             EXPECT_TRUE(f.count({"POLL", "MACHINE"}));
                             if (t != "COILS") return 0;
                             text = "COILS";
                             return -7;
                           }},
                      file);
  EXPECT_EQ(code, -7);
  EXPECT_EQ(file, "COILS");
  EXPECT_EQ(seen.size(), 13u);
  EXPECT_EQ(seen.back(), "COILS");
}

struct Outcome {
  int code;
  CheckOutcome outcome;
  int message;
};

TEST(CheckOutcome, EachCodeLeadsToItsStartupAction) {
  const Outcome cases[] = {
      {0, CheckOutcome::Fine, 0},          {44, CheckOutcome::Rebuild, 0},
      {90, CheckOutcome::Rebuild, 0},      {100, CheckOutcome::Rebuild, 0},
      {144, CheckOutcome::Rebuild, 0},     {200, CheckOutcome::Rebuild, 0},
      {1, CheckOutcome::Install, 0},       {11, CheckOutcome::Install, 0},
      {43, CheckOutcome::Install, 0},      {101, CheckOutcome::Install, 0},
      {201, CheckOutcome::Install, 0},     {-80, CheckOutcome::FilesError, 222},
      {-100, CheckOutcome::FilesError, 222}, {-86, CheckOutcome::FilesError, 222},
      {-180, CheckOutcome::FilesError, 222}, {-200, CheckOutcome::FilesError, 222},
      {-101, CheckOutcome::CustomerDictionaryError, 224}, {-179, CheckOutcome::CustomerDictionaryError, 224},
      {-79, CheckOutcome::DictionaryError, 223}, {-75, CheckOutcome::DictionaryError, 223},
      {-9, CheckOutcome::DictionaryError, 223},  {-201, CheckOutcome::DictionaryError, 223},
  };
  for (const Outcome& c : cases) {
    EXPECT_EQ(classify(c.code), c.outcome) << c.code;
    EXPECT_EQ(outcomeMessage(classify(c.code)), c.message) << c.code;
  }
}

}  // namespace
}  // namespace vy::settings
