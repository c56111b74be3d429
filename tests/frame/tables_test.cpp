// Table access helpers: open/close as found, the scope guard, locks with retries, blank rows,
// overflow checks, field facts and finding open tables.
#include "frame/tables.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <optional>

#include "frame/prompt.h"
#include "frame_fixture.h"

namespace vy::frame {
namespace {

using table::FieldDef;
using table::Session;
using table::Table;
using table::WorkArea;

Value T(const char* s) { return Value::text(s); }
Value N(double d) { return Value::number(d); }

class TablesTest : public ::testing::Test {
 protected:
  // parts: 4 rows (qty 4, 3, 2, 1), tag PART; other: 1 row.
  void SetUp() override {
    program.datadir = tmp.dir();
    program.clock = &clock;
    Table::create(tmp.dir() + "parts.dbf", {{"PART", 'C', 6}, {"QTY", 'N', 6, 2}, {"DUE", 'D'}, {"OK", 'L'}, {"NOTE", 'M'}});
    {
      Session s;
      WorkArea& a = s.use(tmp.dir() + "parts.dbf");
      const char* names[] = {"d", "c", "b", "a"};
      for (int i = 0; i < 4; ++i) a.append({{"PART", T(names[i])}, {"QTY", N(4 - i)}});
      a.table().createTag("PART", "PART");
    }
    Table::create(tmp.dir() + "other.dbf", {{"X", 'N', 2}});
    session.use(tmp.dir() + "other.dbf").appendBlank();
  }

  testing::TempFolder tmp;
  FakeClock clock;
  Program program;
  Session session;
  ScriptedPrompt prompt;
  PromptScope scope{prompt};
};

// What a caller sees of the session: selected alias, and order/filter/record of PARTS.
struct View {
  std::string selected;
  bool open;
  std::string order, filter;
  uint32_t recno;
  bool eof;
  friend bool operator==(const View&, const View&) = default;
};
View view(Session& s) {
  WorkArea* p = s.find("parts");
  return {s.current() ? s.current()->alias() : "", p != nullptr, p ? p->order() : "", p ? p->filter() : "",
          p ? p->recno() : 0, p ? p->eof() : false};
}
std::ostream& operator<<(std::ostream& o, const View& v) {
  return o << v.selected << " open=" << v.open << " order=" << v.order << " filter=" << v.filter
           << " rec=" << v.recno << " eof=" << v.eof;
}

TEST_F(TablesTest, TableUseLeavesTheCallerAsFound) {
  struct Case {
    const char* name;
    bool open;
    const char* order;
    const char* filter;
    int recno;  // 0: EOF
    bool select_parts;
    std::optional<std::string> ask_order, ask_filter;
  } cases[] = {
      {"not open", false, "", "", 0, false, "PART", "qty > 1"},
      {"not open, nothing asked", false, "", "", 0, false, {}, {}},
      {"open plain, order asked", true, "", "", 3, false, "PART", {}},
      {"open with order and filter, nothing asked", true, "PART", "qty > 1", 2, false, {}, {}},
      {"open with order, both asked", true, "PART", "", 1, true, "", "qty < 3"},
      {"open at EOF", true, "PART", "qty > 2", 0, true, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session.closeAll();
    session.use(tmp.dir() + "other.dbf");
    if (c.open) {
      WorkArea& p = session.use(tmp.dir() + "parts.dbf");
      p.setOrder(c.order);
      p.setFilter(c.filter);
      if (c.recno) p.go(static_cast<uint32_t>(c.recno));
      else p.goBottom(), p.skip(1);
      if (!c.select_parts) session.select("other");
    }
    View before = view(session);
    {
      TableUse use(program, session, "parts", c.ask_order, c.ask_filter);
      ASSERT_TRUE(use.ok());
      EXPECT_EQ(use.was_open(), c.open);
      EXPECT_EQ(session.current(), &use.area());
      EXPECT_EQ(use->order(), c.ask_order.value_or(c.open ? c.order : ""));
      EXPECT_EQ(use->filter(), c.ask_filter.value_or(c.open ? c.filter : ""));
      // The routine moves and changes what it likes.
      use->setOrder("");
      use->setFilter("qty = 4");
      use->goTop();
    }
    EXPECT_EQ(view(session), before);
  }
}

TEST_F(TablesTest, OpenTblHandsBackTheOldOrderAndCloseTblPutsItBack) {
  WorkArea& p = session.use(tmp.dir() + "parts.dbf");
  p.setFilter("qty > 1");
  session.select("other");
  std::string order = "PART";
  ASSERT_TRUE(OpenTbl(program, session, "PARTS", &order));
  EXPECT_EQ(order, "");  // the order it had
  EXPECT_EQ(p.order(), "PART");
  EXPECT_EQ(p.filter(), "qty > 1");
  EXPECT_TRUE(CloseTbl(session, "parts", true, &order));
  EXPECT_EQ(p.order(), "");
  EXPECT_EQ(session.current(), &p);  // the pair selects; the scope guard reselects

  // Nothing passed: order and filter stay as they are (the caller's, not cleared).
  p.setOrder("PART");
  EXPECT_TRUE(OpenTbl(program, session, "parts"));
  EXPECT_TRUE(CloseTbl(session, "parts", true));
  EXPECT_EQ(p.order(), "PART");
  EXPECT_EQ(p.filter(), "qty > 1");

  session.close("parts");
  EXPECT_FALSE(CloseTbl(session, "parts", true));  // found open, closed meanwhile
  EXPECT_FALSE(OpenTbl(program, session, "parts"));
  EXPECT_TRUE(CloseTbl(session, "parts", false));
  EXPECT_EQ(session.find("parts"), nullptr);
}

TEST_F(TablesTest, OpenTblOfAMissingFileShows706AndTouchesNothing) {
  session.select("other");
  std::string order = "PART";
  EXPECT_FALSE(OpenTbl(program, session, " nosuch ", &order));
  EXPECT_EQ(order, "PART");
  EXPECT_EQ(session.current()->alias(), "OTHER");
  ASSERT_EQ(prompt.asked.size(), 1u);
  EXPECT_EQ(prompt.asked[0].number(), 706);
  EXPECT_EQ(prompt.asked[0].params, std::vector<std::string>{"nosuch"});
  EXPECT_EQ(prompt.asked[0].buttons, std::vector<std::string>{"Ok"});
  TableUse use(program, session, "nosuch");
  EXPECT_FALSE(use.ok());
}

TEST_F(TablesTest, LockRetriesThreeTimesOrAHundredForTheUserTable) {
  Table::create(tmp.dir() + "usertbl.dbf", {{"USER_ID", 'C', 10}});
  session.use(tmp.dir() + "usertbl.dbf").appendBlank();
  WorkArea& p = session.use(tmp.dir() + "parts.dbf");
  p.go(1);
  // A second open of each file holds the locks, as another program would.
  Session other;
  other.use(tmp.dir() + "parts.dbf").lockFile();
  other.use(tmp.dir() + "usertbl.dbf").lockFile();

  auto waited = [this](auto&& f) {
    DateTime t0 = clock.now();
    EXPECT_FALSE(f());
    return clock.now().ms - t0.ms;
  };
  EXPECT_EQ(waited([&] { return rlocker(program, session, "parts"); }), 3 * 50);
  EXPECT_EQ(waited([&] { return rlocker(program, session, "usertbl", true); }), 100 * 50);
  EXPECT_EQ(waited([&] { return flocker(program, session, "", true, 6); }), 6 * 50);  // the selected table
  ASSERT_EQ(prompt.asked.size(), 1u);  // only the first was not quiet
  EXPECT_EQ(prompt.asked[0].number(), 712);
  EXPECT_EQ(prompt.asked[0].params, std::vector<std::string>{"PARTS"});

  other.closeAll();
  session.select("parts");
  EXPECT_TRUE(rlocker(program, session));
  EXPECT_TRUE(flocker(program, session, "usertbl"));
}

TEST_F(TablesTest, ExclOpenRetriesWithoutAMissingIndexOnly) {
  Table::create(tmp.dir() + "lost.dbf", {{"X", 'N', 2}});
  Table::open(tmp.dir() + "lost.dbf", {true, false, false})->createTag("X", "X");
  std::filesystem::remove(tmp.dir() + "lost.cdx");
  EXPECT_TRUE(excl_open(session, tmp.dir() + "lost.dbf"));
  EXPECT_TRUE(session.find("lost")->table().exclusive());
  EXPECT_FALSE(excl_open(session, tmp.dir() + "nosuch.dbf"));

  // Without a file: the selected table is reopened exclusively, unless another holds it.
  Session other;
  other.use(tmp.dir() + "other.dbf");
  session.select("other");
  EXPECT_FALSE(excl_open(session));
  ASSERT_NE(session.find("other"), nullptr);  // still there, shared
  other.closeAll();
  WorkArea& p = session.use(tmp.dir() + "parts.dbf");
  p.setOrder("PART");
  p.setFilter("qty > 1");
  p.go(2);
  EXPECT_TRUE(excl_open(session));
  WorkArea& q = *session.find("parts");
  EXPECT_TRUE(q.table().exclusive());
  EXPECT_EQ(std::make_tuple(q.order(), q.filter(), q.recno()), std::make_tuple("PART", "qty > 1", 2u));

  // Buffered edits are never dropped for a reopen.
  session.select("other");
  WorkArea& o = *session.find("other");
  o.setBuffering(table::BufferMode::OptimisticTable);
  o.replace("X", N(5));
  EXPECT_FALSE(excl_open(session));
  EXPECT_EQ(o.field("x").asNumber(), 5);
}

TEST_F(TablesTest, BlankAndBlankTest) {
  WorkArea& p = session.use(tmp.dir() + "parts.dbf");
  p.go(2);
  p.replace({{"DUE", Value::date(Date::fromYmd(2024, 1, 2))}, {"OK", Value::logical(true)}, {"NOTE", Value::memo("x")}});
  EXPECT_FALSE(currentrecordblank(session));
  blankcurrentrecord(session);
  EXPECT_TRUE(currentrecordblank(session));
  p.go(1);
  EXPECT_FALSE(currentrecordblank(session));
  p.replace({{"PART", T("")}, {"QTY", N(0)}, {"NOTE", Value::memo("   ")}});
  EXPECT_TRUE(currentrecordblank(session));  // blanks, zero, false, empty date and a memo of blanks
}

TEST_F(TablesTest, OverflowIsFoundAndRepairedToTheFieldsLimit) {
  EXPECT_EQ(field_limit(7, 2), 9999.99);
  EXPECT_EQ(field_limit(5, 0), 99999);
  EXPECT_EQ(field_limit(6, 2), 999.99);
  EXPECT_EQ(field_limit(1, 0), 9);

  // Another program stored 1000 in the N(6,2) field of rows 1 and 2, without decimals.
  WorkArea& p = session.use(tmp.dir() + "parts.dbf");
  const table::Layout& l = p.table().layout();
  {
    std::fstream f(tmp.dir() + "parts.dbf", std::ios::in | std::ios::out | std::ios::binary);
    for (uint32_t rec = 0; rec < 2; ++rec) {
      f.seekp(l.header.headerLength + rec * l.header.recordLength +
              l.fields[static_cast<size_t>(p.table().fieldIndex("QTY"))].offset);
      f << "  1000";
    }
  }
  p.go(1);
  FieldList fields = p.table().fields();
  EXPECT_TRUE(CheckAValFlow(session, fields, fields.size()));
  EXPECT_FALSE(CheckAValFlow(session, fields, 1));  // only PART tested
  std::vector<std::string> repaired;
  EXPECT_FALSE(CheckAValFlow(session, fields, fields.size(), true, &repaired));
  EXPECT_EQ(repaired, std::vector<std::string>{"QTY was 1000.0, set to 999.99"});
  p.refresh();
  EXPECT_EQ(p.field("qty").asNumber(), 999.99);
  EXPECT_FALSE(CheckAValFlow(session, fields, fields.size()));

  p.go(2);
  std::string line;
  EXPECT_TRUE(FixAValFlow(session, fields, 1, &line));
  EXPECT_EQ(line, "QTY was 1000.0, set to 999.99");
  p.refresh();
  EXPECT_EQ(p.field("qty").asNumber(), 999.99);
  EXPECT_FALSE(FixAValFlow(session, fields, 1));
}

TEST_F(TablesTest, AVal2StringByType) {
  WorkArea& p = session.use(tmp.dir() + "parts.dbf");
  p.go(1);
  p.replace({{"PART", T(" ab")}, {"QTY", N(2.5)}, {"DUE", Value::date(Date::fromYmd(2024, 7, 4))},
             {"NOTE", Value::memo(" memo ")}});
  FieldList f = p.table().fields();
  const char* want[] = {"ab", "2.50", "07/04/2024", "False", "memo"};
  for (size_t i = 0; i < f.size(); ++i) EXPECT_EQ(AVal2String(session, f, i), want[i]) << f[i].name;
}

TEST_F(TablesTest, FieldDatGivesTypeWidthAndDecimals) {
  session.select("other");
  int width = -1, decimals = -1;
  EXPECT_EQ(FieldDat(program, session, "parts", "qty", width, decimals), "N");
  EXPECT_EQ(width, 6);
  EXPECT_EQ(decimals, 2);
  EXPECT_EQ(FieldDat(program, session, "parts", "nosuch", width, decimals), "O");
  EXPECT_EQ(width, 6);
  EXPECT_EQ(session.current()->alias(), "OTHER");
  EXPECT_EQ(session.find("parts"), nullptr);
}

TEST_F(TablesTest, IsusedAndWhereopen) {
  Session first, second;
  first.use(tmp.dir() + "parts.dbf");
  first.use(tmp.dir() + "other.dbf");
  EXPECT_TRUE(isused(first, "PARTS"));
  EXPECT_TRUE(isused(first, "/elsewhere/Parts.DBF"));
  EXPECT_FALSE(isused(second, "parts"));

  Session* sessions[] = {&first, &second, &session};
  whereopen(program, sessions, 2, "parts");  // only session 1 is looked at
  EXPECT_EQ(program.flag("mtableok"), 1);
  EXPECT_EQ(first.current()->alias(), "PARTS");

  first.select("other");
  program.flags["mtableok"] = 0;
  whereopen(program, sessions, 1, "parts");  // no session before the first
  EXPECT_EQ(program.flag("mtableok"), 0);
  EXPECT_EQ(first.current()->alias(), "OTHER");
}

TEST_F(TablesTest, RecCntCountsEqualKeysAndKeepsThePosition) {
  Table::create(tmp.dir() + "sched.dbf", {{"ORDER", 'C', 4}, {"MATERIAL", 'C', 4}, {"PCODE", 'C', 2}});
  WorkArea& s = session.use(tmp.dir() + "sched.dbf");
  const char* rows[][3] = {{"o1", "m", "p"}, {"o1", "m", "p"}, {"o1", "m", "q"}, {"o1", "m", "p"}, {"o2", "m", "p"}};
  for (auto& r : rows) s.append({{"ORDER", T(r[0])}, {"MATERIAL", T(r[1])}, {"PCODE", T(r[2])}});
  s.go(4);
  s.deleteRecord();
  s.go(2);
  EXPECT_EQ(RecCnt(session), 2);
  EXPECT_EQ(s.recno(), 2u);
  s.goBottom();
  s.skip(1);
  EXPECT_EQ(RecCnt(session), 0);  // the blank key at the end
  EXPECT_TRUE(s.eof());
}

TEST_F(TablesTest, CheckInterimChangeFlagsWhatAnotherUserChanged) {
  WorkArea& p = session.use(tmp.dir() + "parts.dbf");
  p.setBuffering(table::BufferMode::OptimisticTable);
  p.go(1);
  p.replace("QTY", N(9));  // this user's edit, still in the buffer
  Session other;
  WorkArea& o = other.use(tmp.dir() + "parts.dbf");
  o.go(1);
  o.replace({{"PART", T("zz")}, {"QTY", N(7)}});
  o.deleteRecord();
  session.select("other");

  auto list = [] { return std::vector<ChangeRow>{{"part", "Part"}, {"qty", "Qty"}, {"due", "Due"}, {"", ""}, {}}; };
  std::vector<ChangeRow> rows = list();
  EXPECT_EQ(checkinterimchange(session, "parts", rows), 3);
  EXPECT_EQ(session.current(), &p);
  struct Want {
    bool changed;
    const char *read, *stored, *edited;
  } want[] = {{true, "d     ", "zz    ", "d     "},
              {true, "  4.00", "  7.00", "  9.00"},
              {false, "", "", ""},
              {false, "", "", ""},
              {true, "F", "T", "F"}};
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i].changed, want[i].changed);
    EXPECT_EQ(rows[i].as_read, want[i].read);
    EXPECT_EQ(rows[i].stored, want[i].stored);
    EXPECT_EQ(rows[i].edited, want[i].edited);
  }
  EXPECT_EQ(checkinterimchange(session, "parts", rows), 0);  // nothing new the second time

  // Save/revert mode: what this user changed.
  std::vector<ChangeRow> mine = list();
  EXPECT_EQ(checkinterimchange(session, "parts", mine, true), 2);  // qty, and the mark others changed
  EXPECT_FALSE(mine[0].changed);
  EXPECT_TRUE(mine[1].changed);
  EXPECT_EQ(p.tableRevert(true), 1);
}

TEST_F(TablesTest, UndoReadonlyMakesTheFileWritable) {
  std::string f = tmp.dir() + "ro.txt";
  tmp.write("ro.txt", "x");
  ::chmod(f.c_str(), 0444);
  undoreadonly(f);
  struct stat st {};
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IWUSR);
  undoreadonly(tmp.dir() + "nosuch");  // ignored
}


// A table a creation cut off before its header was whole is made again; a file that may hold
// a row never goes.
TEST(TableToMake, OnlyAFileTooShortForItsOwnHeaderIsMadeAgain) {
  testing::TempFolder tmp;
  const std::string model = tmp.dir() + "model.dbf";
  Table::create(model, {{"ORDER", 'C', 20}, {"QTY", 'N', 6}, {"DONE", 'L'}});
  std::string header;
  {
    std::ifstream in(model, std::ios::binary);
    header.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::string damaged = header;
  damaged[4] = 3;  // a header that counts rows, cut short: no creation left it so
  const std::string with_row = [&] {
    Session s;
    WorkArea& a = s.use(model);
    a.append({{"ORDER", T("A1")}});
    s.closeAll();
    std::ifstream in(model, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  struct Case {
    const char* name;
    std::optional<std::string> bytes;  // none: no file
    bool make;
  } const cases[] = {
      {"no file", std::nullopt, true},
      {"an empty file", std::string(), true},
      {"less than any header", header.substr(0, 20), true},
      {"a header cut short", header.substr(0, 64), true},
      {"a whole empty table", header, false},
      {"a table with a row", with_row, false},
      {"a header cut short that counts rows", damaged.substr(0, 64), false},
  };
  for (const Case& c : cases) {
    const std::string path = tmp.dir() + "LOG202612280.DBF";
    std::filesystem::remove(path);
    if (c.bytes) tmp.write("LOG202612280.DBF", *c.bytes);
    EXPECT_EQ(table_to_make(path), c.make) << c.name;
    EXPECT_EQ(std::filesystem::exists(path), !c.make) << c.name;
    if (!c.make) {
      EXPECT_EQ(tmp.read("LOG202612280.DBF"), *c.bytes) << c.name << ": kept as it was";
    }
  }
}

TEST(MakeWhole, TheTableComesInWholeAndAFailedMakeLeavesNothing) {
  testing::TempFolder tmp;
  const std::string path = tmp.dir() + "PRD202612281.DBF";
  const auto make = [](const std::string& beside) { Table::create(beside, {{"ORDER", 'C', 20}}); };
  EXPECT_TRUE(make_whole(path, make));
  EXPECT_NO_THROW(Table::open(path, {}));
  // Another program made it meanwhile: its file stays.
  Session s;
  s.use(path).append({{"ORDER", T("A1")}});
  s.closeAll();
  EXPECT_TRUE(make_whole(path, make));
  EXPECT_EQ(Table::open(path, {})->recordCount(), 1u);
  const std::string other = tmp.dir() + "PRD202612282.DBF";
  EXPECT_THROW(make_whole(other,
                          [](const std::string& beside) {
                            std::ofstream(beside) << "cut";
                            throw XbaseError(err::kDiskFull, beside, "Disk full writing " + beside);
                          }),
               XbaseError);
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(tmp.dir())) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"PRD202612281.DBF"}));
}

}  // namespace
}  // namespace vy::frame
