#include "settings/datadict.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dict_fixture.h"

namespace vy::settings {
namespace {

using namespace testing;

class Make : public DataFolder {
 protected:
  void make(const std::string& table = "", const std::string& dict = "STD_WIN", const MakeEnv& env = {}) {
    MakeEnv e = env;
    e.dataDir = dir;
    datadict({"MAKE", dict, table}, e);
  }
};

const std::vector<FieldDef> kParts = {{.name = "PART", .type = 'C', .width = 10},
                                      {.name = "QTY", .type = 'N', .width = 5},
                                      {.name = "NOTE", .type = 'C', .width = 6}};

TEST_F(Make, UnchangedStructureKeepsEveryRowAndLeavesOnlyTheDictionaryTags) {
  dictionary(R"(
PARTS | TABLE
PARTS | FIELD | part | C | 10
PARTS | FIELD | qty  | N | 5
PARTS | FIELD | note | C | 6
PARTS | INDEX |      |   |   |   | part | PART
)");
  table("parts.dbf", kParts, {{T("A1"), N(3), T("x")}, {T("*"), T("B2"), N(4), T("y")}}, {"QTY", "NOTE"});
  make();
  EXPECT_EQ(rows("parts.dbf"), (std::vector<std::string>{"A1|3|x", "*|B2|4|y"}));
  EXPECT_EQ(tags("parts.dbf"), (std::vector<std::string>{"PART=PART"}));
}

struct Conversion {
  const char* what;
  std::vector<FieldDef> old;
  std::vector<Row> oldRows;
  const char* fieldRows;  // dictionary FIELD rows of PARTS
  std::vector<std::string> expect;
};

class Converts : public Make, public ::testing::WithParamInterface<Conversion> {};

TEST_P(Converts, CarriesRowsByName) {
  const Conversion& c = GetParam();
  dictionary(std::string("PARTS | TABLE\n") + c.fieldRows + "PARTS | INDEX | | | | | part | PART\n");
  table("parts.dbf", c.old, c.oldRows, {"PART"});
  make();
  EXPECT_EQ(rows("parts.dbf"), c.expect) << c.what;
  EXPECT_EQ(tags("parts.dbf"), (std::vector<std::string>{"PART=PART"}));
  EXPECT_FALSE(std::filesystem::exists(path("~cvparts.dbf")));
}

const std::vector<Row> kTwoParts = {{T("A1"), N(3), T("abcdef")}, {T("B2"), N(12345), T("xy")}};

INSTANTIATE_TEST_SUITE_P(
    Cases, Converts,
    ::testing::Values(
        Conversion{"field inserted third", kParts, kTwoParts,
                   "PARTS|FIELD|part|C|10\nPARTS|FIELD|qty|N|5\nPARTS|FIELD|color|C|4\nPARTS|FIELD|note|C|6\n",
                   {"A1|3||abcdef", "B2|12345||xy"}},
        Conversion{"two fields swap places", kParts, kTwoParts,
                   "PARTS|FIELD|part|C|10\nPARTS|FIELD|note|C|6\nPARTS|FIELD|qty|N|5\n",
                   {"A1|abcdef|3", "B2|xy|12345"}},
        Conversion{"widened text and number with decimals", kParts, kTwoParts,
                   "PARTS|FIELD|part|C|20\nPARTS|FIELD|qty|N|9|2\nPARTS|FIELD|note|C|10\n",
                   {"A1|3|abcdef", "B2|12345|xy"}},
        Conversion{"narrowed: text cut, a number that no longer fits is blank", kParts, kTwoParts,
                   "PARTS|FIELD|part|C|10\nPARTS|FIELD|qty|N|3\nPARTS|FIELD|note|C|3\n",
                   {"A1|3|abc", "B2|0|xy"}},
        Conversion{"a number that rounds up past the new width is blank",
                   {{.name = "PART", .type = 'C', .width = 10}, {.name = "QTY", .type = 'N', .width = 6, .decimals = 3}},
                   {{T("A1"), N(9.995)}, {T("B2"), N(9.994)}}, "PARTS|FIELD|part|C|10\nPARTS|FIELD|qty|N|4|2\n",
                   {"A1|0", "B2|9.99"}},
        Conversion{"field dropped, deleted rows not carried", kParts,
                   {{T("A1"), N(3), T("abc")}, {T("*"), T("B2"), N(4), T("gone")}},
                   "PARTS|FIELD|part|C|10\nPARTS|FIELD|qty|N|5\n", {"A1|3"}},
        Conversion{"text yyyymmdd becomes a date",
                   {{.name = "PART", .type = 'C', .width = 10}, {.name = "DUE", .type = 'C', .width = 8}},
                   {{T("A1"), T("20240131")}, {T("B2"), T("2024x131")}, {T("C3"), T("")}},
                   "PARTS|FIELD|part|C|10\nPARTS|FIELD|due|D|8\n", {"A1|01/31/2024", "B2|  /  /", "C3|  /  /"}},
        Conversion{"date becomes text yyyymmdd",
                   {{.name = "PART", .type = 'C', .width = 10}, {.name = "DUE", .type = 'D', .width = 8}},
                   {{T("A1"), D(2024, 1, 31)}}, "PARTS|FIELD|part|C|10\nPARTS|FIELD|due|C|8\n",
                   {"A1|20240131"}},
        Conversion{"memo of an ordinary field starts blank",
                   {{.name = "PART", .type = 'C', .width = 10}, {.name = "USERNOTE", .type = 'M'}},
                   {{T("A1"), M("long text")}}, "PARTS|FIELD|part|C|10\nPARTS|FIELD|usernote|C|20\n",
                   {"A1|"}}));

TEST_F(Make, MemoUserFieldsOfItemsBecomeTextFromUserFields) {
  dictionary(R"(
ITEMS | TABLE
ITEMS | FIELD | ordid | N | 10
ITEMS | FIELD | itmid | N | 5
ITEMS | FIELD | user1 | M | 4
ITEMS | FIELD | note  | M | 4
)");
  std::vector<FieldDef> old = {{.name = "ORDID", .type = 'N', .width = 10},
                               {.name = "ITMID", .type = 'N', .width = 5},
                               {.name = "USER1", .type = 'M'},
                               {.name = "NOTE", .type = 'M'}};
  table("items.dbf", old,
        {{N(7), N(1), M("first item memo that is long"), M("n1")}, {N(7), N(2), M("   "), M("n2")},
         {N(8), N(1), M("short"), M("n3")}});
  Table::create(path("userflds.dbf"), {{.name = "DBF_NAME", .type = 'C', .width = 8},
                                       {.name = "ENTRY_TYPE", .type = 'C', .width = 5},
                                       {.name = "FIELD_NAME", .type = 'C', .width = 20},
                                       {.name = "FIELD_TYPE", .type = 'C', .width = 1},
                                       {.name = "FIELD_LEN", .type = 'N', .width = 3},
                                       {.name = "FIELD_DEC", .type = 'N', .width = 2},
                                       {.name = "HEAD_NAME", .type = 'C', .width = 30}});
  {
    auto u = Table::open(path("userflds.dbf"), {.exclusive = true});
    u->append({{0, T("ITEMS")}, {1, T("FIELD")}, {2, T("user1")}, {3, T("C")}, {4, N(20)}});
    u->append({{0, T("ITEMS")}, {1, T("FIELD")}, {2, T("note")}, {3, T("C")}, {4, N(10)}});
    u->append({{0, T("ITEMS")}, {1, T("FIELD")}, {2, T("user9")}, {3, T("N")}, {4, N(6)}, {5, N(2)}});
    uint32_t r = u->append({{0, T("ITEMS")}, {1, T("FIELD")}, {2, T("userx")}, {3, T("C")}, {4, N(6)}});
    u->setDeleted(r, true);
  }
  make("", "STD_WIN:USERFLDS");
  // user1 keeps its first 20 characters; note is no user field and starts blank; user9 is
  // appended after the dictionary's fields; the deleted user row is not applied.
  EXPECT_EQ(rows("items.dbf"),
            (std::vector<std::string>{"7|1|first item memo that||0", "7|2|||0", "8|1|short||0"}));
  std::vector<FieldDef> f = fields("items.dbf");
  ASSERT_EQ(f.size(), 5u);
  EXPECT_EQ(f[2], (FieldDef{.name = "USER1", .type = 'C', .width = 20}));
  EXPECT_EQ(f[4], (FieldDef{.name = "USER9", .type = 'N', .width = 6, .decimals = 2}));
}

TEST_F(Make, DictionaryWithoutEdeletedAppliesEveryNamedRow) {
  Table::create(path("std_win.dbf"), {{.name = "DBF_NAME", .type = 'C', .width = 8},
                                      {.name = "ENTRY_TYPE", .type = 'C', .width = 5},
                                      {.name = "FIELD_NAME", .type = 'C', .width = 20},
                                      {.name = "FIELD_TYPE", .type = 'C', .width = 1},
                                      {.name = "FIELD_LEN", .type = 'N', .width = 3},
                                      {.name = "FIELD_DEC", .type = 'N', .width = 2}});
  {
    auto t = Table::open(path("std_win.dbf"), {.exclusive = true});
    t->append({{0, T("HALT")}, {1, T("TABLE")}});
    t->append({{0, T("HALT")}, {1, T("FIELD")}, {2, T("user_id")}, {3, T("C")}, {4, N(40)}});
    t->append({{0, T("")}, {1, T("FIELD")}, {2, T("orphan")}, {3, T("C")}, {4, N(4)}});
  }
  make();
  EXPECT_EQ(fields("halt.dbf"), (std::vector<FieldDef>{{.name = "USER_ID", .type = 'C', .width = 40}}));
}

TEST_F(Make, RowsMarkedEdeletedAreNotApplied) {
  dictionary("HALT | TABLE\nHALT | FIELD | user_id | C | 40\nHALT | FIELD | extra | C | 4\n");
  {
    auto t = Table::open(path("std_win.dbf"), {.exclusive = true});
    t->replace(3, {{t->fieldIndex("EDELETED"), Value::logical(true)}});
  }
  make();
  EXPECT_EQ(fields("halt.dbf").size(), 1u);
}

struct Recorder : MakeProgress {
  std::vector<std::string> seen;
  void begin(int n) override { seen.push_back("begin " + std::to_string(n)); }
  void step(const std::string& f) override { seen.push_back(f); }
  void end() override { seen.push_back("end"); }
};

TEST_F(Make, WhatRunsAndWhatShowsProgress) {
  dictionary("HALT | TABLE\nHALT | FIELD | user_id | C | 40\nCOMMMSG | TABLE\nCOMMMSG | FIELD | action | C | 20\n"
             "EMPTY | TABLE\n");
  table("halt.dbf", {{.name = "USER_ID", .type = 'C', .width = 40}}, {});
  Recorder rec;
  MakeEnv env{.dataDir = dir, .progress = &rec};
  datadict({"MAKE"}, env);
  datadict({"PACK", "STD_WIN"}, env);
  datadict({"MAKE", "STD_WIN", "NOSUCH"}, env);
  EXPECT_FALSE(std::filesystem::exists(path("commmsg.dbf")));
  EXPECT_TRUE(rec.seen.empty());
  datadict({" make ", "std_win", "commmsg.xyz"}, env);
  EXPECT_TRUE(std::filesystem::exists(path("commmsg.dbf")));
  EXPECT_TRUE(rec.seen.empty()) << "a one-table MAKE shows no progress";
  datadict({"MAKE", "STD_WIN.DBF", ""}, env);
  EXPECT_EQ(rec.seen, (std::vector<std::string>{"begin 3", "commmsg.dbf", "halt.dbf", "end"}));
  EXPECT_FALSE(std::filesystem::exists(path("empty.dbf")));
}

TEST_F(Make, ClosesTheCallersOpenCopyOfTheTable) {
  dictionary("HALT | TABLE\nHALT | FIELD | user_id | C | 40\nHALT | FIELD | commgroup | C | 1\n");
  table("halt.dbf", {{.name = "USER_ID", .type = 'C', .width = 40}}, {{T("me")}});
  table::Session s;
  s.use(path("halt.dbf"));
  make("", "STD_WIN", {.callerSession = &s});
  EXPECT_FALSE(s.isUsed("HALT"));
  EXPECT_EQ(rows("halt.dbf"), (std::vector<std::string>{"me|"}));
}

// A child process holds the table open until the pipe closes.
pid_t holdOpen(const std::string& file, int& release) {
  int ready[2], hold[2];
  if (::pipe(ready) != 0 || ::pipe(hold) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    ::close(hold[1]);
    auto t = Table::open(file, {});
    char c = 1;
    (void)!::write(ready[1], &c, 1);
    (void)!::read(hold[0], &c, 1);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(hold[0]);
  char c;
  (void)!::read(ready[0], &c, 1);
  ::close(ready[0]);
  release = hold[1];
  return pid;
}

TEST_F(Make, TableHeldOpenByAnotherProcessIsPassedOverWithItsIndex) {
  dictionary("PARTS | TABLE\nPARTS|FIELD|part|C|12\nPARTS|FIELD|qty|N|5\nPARTS|INDEX|||||part|PART\n"
             "HALT | TABLE\nHALT | FIELD | user_id | C | 40\n");
  table("parts.dbf", kParts, kTwoParts, {"QTY"});
  int release = -1;
  pid_t child = holdOpen(path("parts.dbf"), release);
  ASSERT_GT(child, 0);
  make();
  ::close(release);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(fields("parts.dbf"), kParts);
  EXPECT_EQ(tags("parts.dbf"), (std::vector<std::string>{"QTY=QTY"}));
  EXPECT_EQ(rows("parts.dbf").size(), 2u);
  EXPECT_TRUE(std::filesystem::exists(path("halt.dbf"))) << "the rest of the list goes on";
}

// Runs a MAKE in a child process that kills itself at the point `env` chooses.
void makeKilled(const std::string& dir, MakeEnv env) {
  pid_t pid = ::fork();
  if (pid == 0) {
    env.dataDir = dir;
    datadict({"MAKE", "STD_WIN", ""}, env);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
}

class KilledConversion : public Make {
 protected:
  void SetUp() override {
    Make::SetUp();
    dictionary("PARTS|TABLE\nPARTS|FIELD|part|C|10\nPARTS|FIELD|qty|N|5\nPARTS|FIELD|note|M|4\n"
               "PARTS|INDEX|||||part|PART\n");
    std::vector<FieldDef> old = {{.name = "PART", .type = 'C', .width = 10}, {.name = "NOTE", .type = 'M'}};
    std::vector<Row> rs;
    for (int i = 0; i < 300; ++i) rs.push_back({T("P" + std::to_string(i)), M("memo " + std::to_string(i))});
    table("parts.dbf", old, rs, {"PART"});
  }
  void expectAllRows(size_t fieldCount) {
    EXPECT_EQ(fields("parts.dbf").size(), fieldCount);
    std::vector<std::string> r = rows("parts.dbf");
    ASSERT_EQ(r.size(), 300u);
    EXPECT_EQ(r[299].substr(0, 5), "P299|");
    EXPECT_EQ(r[299].substr(r[299].size() - 8), "memo 299");
  }
};

TEST_F(KilledConversion, DuringTheCopyLeavesTheOldTable) {
  makeKilled(dir, {.onRowCarried = [](uint32_t n) {
                     if (n == 150) ::raise(SIGKILL);
                   }});
  expectAllRows(2);
  make();
  expectAllRows(3);
  EXPECT_FALSE(std::filesystem::exists(path("~cvparts.dbf")));
  EXPECT_FALSE(std::filesystem::exists(path("~cvparts.fpt")));
}

TEST_F(KilledConversion, AfterTheNewTableTookItsPlaceIsFinishedByRecovery) {
  makeKilled(dir, {.onCommitted = [] { ::raise(SIGKILL); }});
  recoverConversion(path("parts.dbf"));
  expectAllRows(3);
  make();
  expectAllRows(3);
  EXPECT_EQ(tags("parts.dbf"), (std::vector<std::string>{"PART=PART"}));
}

// A copy cut short while its own index was being switched in leaves that switch marked; the
// next MAKE drops the copy whole, so the mark never falls on the copy made in its place. The
// moment is made by the real switch failing there: a folder under the copy's index name.
TEST_F(KilledConversion, WhileTheCopyTakesItsIndexLeavesNothingTheNextMakeTripsOn) {
  std::filesystem::create_directory(path("~cvparts.cdx"));
  EXPECT_THROW(make(), XbaseError);
  ASSERT_TRUE(std::filesystem::exists(path("~cvparts.dbf.switch")));
  std::filesystem::remove(path("~cvparts.cdx"));
  expectAllRows(2);
  make();
  expectAllRows(3);
  EXPECT_EQ(tags("parts.dbf"), (std::vector<std::string>{"PART=PART"}));
  for (const char* left : {"~cvparts.dbf", "~cvparts.dbf.switch", "~cvparts.cdx", "~cvparts.cdx.new"})
    EXPECT_FALSE(std::filesystem::exists(path(left))) << left;
}

TEST_F(KilledConversion, ALinkUnderTheCopysMemoNameIsNeverTakenForAFinishedCopy) {
  const std::string outside = path("outside.fpt");
  std::filesystem::copy_file(path("parts.fpt"), outside);
  const auto size = std::filesystem::file_size(outside);
  std::filesystem::create_symlink(outside, path("~cvparts.fpt"));
  recoverConversion(path("parts.dbf"));
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path("parts.fpt"))));
  expectAllRows(2);
  make();
  expectAllRows(3);
  EXPECT_EQ(std::filesystem::file_size(outside), size);  // what the link led to is untouched
}

TEST_F(Make, DamagedIndexFileIsDroppedAndRebuilt) {
  dictionary("PARTS | TABLE\nPARTS|FIELD|part|C|10\nPARTS|FIELD|qty|N|5\nPARTS|FIELD|note|C|6\n"
             "PARTS|INDEX|||||part|PART\n");
  table("parts.dbf", kParts, kTwoParts, {"QTY"});
  {
    FILE* f = std::fopen(path("parts.cdx").c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    std::fputs("garbage that is no index header at all", f);
    std::fclose(f);
  }
  make();
  EXPECT_EQ(tags("parts.dbf"), (std::vector<std::string>{"PART=PART"}));
}

}  // namespace
}  // namespace vy::settings
