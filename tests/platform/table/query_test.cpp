// Queries: joins of every kind, bound values, distinct, grouping, ordering, cursors over
// cursors and insert-select; a large grouped query checked against SQLite.
#include "platform/table/query.h"

#include <sqlite3.h>

#include <cmath>
#include <map>

#include "table_fixture.h"

namespace vy::table {
namespace {

Value T(const char* s) { return Value::text(s); }
Value N(double d) { return Value::number(d); }

class QueryTest : public testing::TempDir {
 protected:
  // orders: five rows, row 4 deleted; poll: machines 1-3; pcodes: product codes of machine 1 and 3.
  void SetUp() override {
    TempDir::SetUp();
    make("orders", {{"ORDER", 'C', 6}, {"MACHINE", 'N', 3}, {"PCODE", 'C', 4}, {"QTY", 'N', 5}},
         {{T("A1"), N(1), T("P1"), N(10)},
          {T("A2"), N(2), T("P2"), N(20)},
          {T("A3"), N(1), T("P9"), N(30)},
          {T("A4"), N(3), T("P1"), N(40)},
          {T("A5"), N(9), T("P1"), N(50)}});
    s.select("ORDERS").go(4);
    s.select("ORDERS").deleteRecord();
    make("poll", {{"MACHINE", 'N', 3}, {"MACHDESC", 'C', 10}, {"ACTIVE", 'L', 1}},
         {{N(1), T("Slitter"), Value::logical(true)},
          {N(2), T("Folder"), Value::logical(false)},
          {N(3), T("Shear"), Value::logical(true)}});
    make("pcodes", {{"MACHINE", 'N', 3}, {"PCODE", 'C', 4}},
         {{N(1), T("P1")}, {N(1), T("P2")}, {N(3), T("P1")}});
  }

  void make(const std::string& name, const std::vector<FieldDef>& fields,
            const std::vector<std::vector<Value>>& rows) {
    Table::create(path(name + ".dbf"), fields);
    WorkArea& a = s.use(path(name + ".dbf"));
    for (const auto& row : rows) {
      std::vector<std::pair<std::string, Value>> values;
      for (size_t i = 0; i < row.size(); ++i) values.push_back({fields[i].name, row[i]});
      a.append(values);
    }
  }

  // The rows as text, one line per row, fields trimmed and joined by "|".
  static std::vector<std::string> lines(const QueryResult& r) {
    std::vector<std::string> out;
    for (const auto& row : r.rows) {
      std::string line;
      for (const Value& v : row) {
        if (!line.empty()) line += "|";
        if (v.isNull()) line += "null";
        else if (v.isText()) line += v.asText().substr(0, v.asText().find_last_not_of(' ') + 1);
        else if (v.type() == 'L') line += v.asLogical() ? "T" : "F";
        else line += std::to_string(static_cast<long>(v.asNumber()));
      }
      out.push_back(line);
    }
    return out;
  }

  Session s;
};

using L = std::vector<std::string>;

// Each join both as a plain condition and with its equality given as keys.
TEST_F(QueryTest, JoinsOfEveryKind) {
  struct Case {
    Join::Kind kind;
    const char* alias;
    const char* on;       // the whole condition
    const char* rest;     // what is left of it beside the keys
    const char* outer;
    const char* inner;
    std::vector<Column> columns;
    L want;
  } cases[] = {
      {Join::Inner, "poll", "orders.machine = poll.machine", "", "orders.machine", "poll.machine",
       {col("order"), col("poll.machdesc")}, {"A1|Slitter", "A2|Folder", "A3|Slitter"}},
      {Join::Left, "poll", "orders.machine = poll.machine", "", "orders.machine", "poll.machine",
       {col("order"), col("poll.machdesc")}, {"A1|Slitter", "A2|Folder", "A3|Slitter", "A5|null"}},
      // Orders whose product code their machine runs, and those it does not.
      {Join::Exists, "pcodes", "pcodes.machine = orders.machine AND pcodes.pcode == orders.pcode",
       "pcodes.pcode == orders.pcode", "orders.machine", "pcodes.machine", {col("order")}, {"A1"}},
      {Join::NotExists, "pcodes", "pcodes.machine = orders.machine AND pcodes.pcode == orders.pcode",
       "pcodes.pcode == orders.pcode", "orders.machine", "pcodes.machine", {col("order")}, {"A2", "A3", "A5"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.on);
    Query q;
    q.from = "orders";
    q.columns = c.columns;
    q.orderBy = {{"order"}};
    q.joins = {{c.kind, c.alias, c.on}};
    QueryResult plain = select(s, q);
    EXPECT_EQ(lines(plain), c.want);
    q.joins = {{c.kind, c.alias, c.rest, c.outer, c.inner}};
    EXPECT_EQ(lines(select(s, q)), c.want) << "keyed";
    EXPECT_EQ(plain.fields.back().nullable, c.kind == Join::Left);
  }
}

TEST_F(QueryTest, BoundValuesAreVariablesNeverText) {
  Query q;
  q.from = "orders";
  q.columns = {col("order")};
  q.where = "pcode = mcode AND qty >= mqty";
  q.params = {{"mcode", T("P1\" OR .T. OR \"")}, {"mqty", N(0)}};
  EXPECT_TRUE(select(s, q).rows.empty());
  q.params["mcode"] = T("P1");
  q.params["mqty"] = N(20);
  EXPECT_EQ(lines(select(s, q)), (L{"A5"}));
  // A session's memory value is seen too; a bound value of the same name comes first.
  s.setVariable("mqty", N(0));
  q.params.erase("mqty");
  EXPECT_EQ(lines(select(s, q)), (L{"A1", "A5"}));
}

TEST_F(QueryTest, DistinctGroupOrderAndCursorOverCursor) {
  s.settings().deletedHidden = false;
  Query q;
  q.from = "orders";
  q.columns = {col("pcode"), countOf("n"), sumOf("qty", "total"), minOf("order", "first"), maxOf("qty", "most")};
  q.groupBy = {"pcode"};
  q.orderBy = {{"total", true}};
  WorkArea& c = selectIntoCursor(s, q, "sums");
  EXPECT_EQ(s.current(), &c);
  EXPECT_TRUE(c.isCursor());
  std::vector<std::string> seen;
  for (; !c.eof(); c.skip())
    seen.push_back(c.field("pcode").asText() + std::to_string(static_cast<int>(c.field("total").asNumber())) +
                   c.field("first").asText());
  EXPECT_EQ(seen, (L{"P1  100A1    ", "P9  30A3    ", "P2  20A2    "}));
  s.settings().deletedHidden = true;

  // A later query over the cursor, replacing it under the same alias.
  Query again;
  again.from = "sums";
  again.columns = {col("total > 25", "big")};
  again.distinct = true;
  again.orderBy = {{"big"}};
  WorkArea& d = selectIntoCursor(s, again, "sums");
  EXPECT_EQ(d.recordCount(), 2u);
  EXPECT_EQ(d.table().fields()[0].type, 'L');
}

TEST_F(QueryTest, AggregateWithoutGroupGivesOneRowEvenWhenEmpty) {
  Query q;
  q.from = "orders";
  q.columns = {countOf("n"), sumOf("qty", "total"), maxOf("machine", "top")};
  q.where = "qty > 1000";
  EXPECT_EQ(lines(select(s, q)), (L{"0|null|null"}));
  q.where = "";
  EXPECT_EQ(lines(select(s, q)), (L{"4|110|9"}));
}

TEST_F(QueryTest, LeavesSourcePositionOrderAndFilterAlone) {
  WorkArea& o = s.select("orders");
  o.setFilter("qty > 15");
  o.go(3);
  Query q;
  q.from = "orders";
  EXPECT_EQ(select(s, q).rows.size(), 4u);  // the filter is the area's, not the query's
  EXPECT_EQ(o.recno(), 3u);
  EXPECT_EQ(o.filter(), "qty > 15");
}

TEST_F(QueryTest, InsertSelectAndIntoTable) {
  make("target", {{"ORDER", 'C', 6}, {"QTY", 'N', 5}, {"NOTE", 'C', 4}}, {});
  Query q;
  q.from = "orders";
  q.columns = {col("order"), col("qty * 2", "qty"), col("machine")};
  q.where = "machine = 1";
  WorkArea& t = s.select("target");
  EXPECT_EQ(insertSelect(s, t, q), 2u);
  t.goTop();
  EXPECT_EQ(t.field("order").asText(), "A1    ");
  EXPECT_EQ(t.field("qty").asNumber(), 20);
  EXPECT_EQ(t.field("note").asText(), "    ");

  WorkArea& out = selectIntoTable(s, q, path("picked.dbf"));
  EXPECT_EQ(out.recordCount(), 2u);
  EXPECT_EQ(out.table().fields()[0], (FieldDef{"ORDER", 'C', 6}));
  EXPECT_THROW(selectIntoTable(s, q, path("orders.dbf")), XbaseError);  // never over a source
  EXPECT_EQ(s.select("orders").recordCount(), 5u);
}

TEST_F(QueryTest, ErrorsNameWhatIsWrong) {
  auto code = [this](Query q) {
    try {
      select(s, q);
    } catch (const XbaseError& e) {
      return e.code();
    }
    return 0;
  };
  EXPECT_EQ(code({.from = "nosuch"}), 52);
  EXPECT_EQ(code({.from = "orders", .orderBy = {{"nosuch"}}}), 1806);
  EXPECT_EQ(code({.from = "orders", .joins = {{Join::Inner, "poll", "machine = 1"}}}), 1806);  // ambiguous
  EXPECT_EQ(code({.from = "orders", .where = "qty >"}), 10);
  try {
    selectIntoCursor(s, {.from = "orders"}, "poll");  // a table, not a cursor, has that alias
    FAIL();
  } catch (const XbaseError& e) {
    EXPECT_EQ(e.code(), 24);
  }
  EXPECT_NE(s.find("poll"), nullptr);
}

// 100,000 rows summed by machine over a status set, against SQLite with the same rows.
TEST_F(QueryTest, LargeGroupedQueryAgreesWithSqlite) {
  Table::create(path("coil.dbf"),
                {{"MACHINE", 'N', 3}, {"STATUS", 'C', 8}, {"FOOTAGE", 'N', 10, 2}, {"USED", 'N', 9, 2}, {"HOLD", 'L', 1}});
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  sqlite3_exec(db, "CREATE TABLE coil(machine, status, footage, used, hold, del)", nullptr, nullptr, nullptr);
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO coil VALUES(?,?,?,?,?,?)", -1, &ins, nullptr);
  const char* statuses[] = {"MACHINE", "SCHED", "SEQD", "DONE", "HOLD"};
  {
    std::unique_ptr<Table> t = Table::open(path("coil.dbf"), {true, false, false});
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 8) & 0xFFFFFF; };
    for (int i = 0; i < 100000; ++i) {
      int machine = static_cast<int>(next() % 40);
      const char* status = statuses[next() % 5];
      double footage = static_cast<double>(next() % 10000000) / 100.0;
      double used = static_cast<double>(next() % 1000000) / 100.0;
      bool hold = next() % 7 == 0;
      uint32_t r = t->append({{0, N(machine)}, {1, T(status)}, {2, N(footage)}, {3, N(used)}, {4, Value::logical(hold)}});
      bool del = next() % 11 == 0;
      if (del) t->setDeleted(r, true);
      sqlite3_bind_int(ins, 1, machine);
      sqlite3_bind_text(ins, 2, status, -1, SQLITE_STATIC);
      sqlite3_bind_double(ins, 3, footage);
      sqlite3_bind_double(ins, 4, used);
      sqlite3_bind_int(ins, 5, hold);
      sqlite3_bind_int(ins, 6, del);
      ASSERT_EQ(sqlite3_step(ins), SQLITE_DONE);
      sqlite3_reset(ins);
    }
  }
  sqlite3_finalize(ins);

  s.use(path("coil.dbf"));
  Query q;
  q.from = "coil";
  q.columns = {col("machine"), sumOf("footage - used", "left"), countOf("n"), maxOf("footage", "most")};
  q.where = "TRIM(status) $ mstatus AND NOT hold";
  q.params = {{"mstatus", T("MACHINE:SCHED:SEQD")}};
  q.groupBy = {"machine"};
  q.orderBy = {{"machine"}};
  QueryResult ours = select(s, q);

  std::map<int, std::tuple<double, int, double>> theirs;
  sqlite3_stmt* sel = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT machine, SUM(footage - used), COUNT(*), MAX(footage) FROM coil "
                     "WHERE status IN ('MACHINE','SCHED','SEQD') AND NOT hold AND NOT del GROUP BY machine",
                     -1, &sel, nullptr);
  while (sqlite3_step(sel) == SQLITE_ROW)
    theirs[sqlite3_column_int(sel, 0)] = {sqlite3_column_double(sel, 1), sqlite3_column_int(sel, 2),
                                          sqlite3_column_double(sel, 3)};
  sqlite3_finalize(sel);
  sqlite3_close(db);

  ASSERT_EQ(ours.rows.size(), theirs.size());
  ASSERT_EQ(theirs.size(), 40u);
  for (const auto& row : ours.rows) {
    int machine = static_cast<int>(row[0].asNumber());
    ASSERT_TRUE(theirs.count(machine)) << machine;
    auto [sum, count, most] = theirs[machine];
    EXPECT_NEAR(row[1].asNumber(), sum, 1e-4) << machine;
    EXPECT_EQ(row[2].asNumber(), count) << machine;
    EXPECT_EQ(row[3].asNumber(), most) << machine;
  }
}

}  // namespace
}  // namespace vy::table
