// The planned query against the plain walk over the same tables: terms checked early, tags
// serving "expression op value", hash joins from equalities. Every case must give the same
// rows in the same order, or the same error, with SET EXACT and SET DELETED either way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>

#include "platform/table/query.h"
#include "table_fixture.h"

namespace vy::table {
namespace {

Value T(const std::string& s) { return Value::text(s); }
Value N(double d) { return Value::number(d); }

class QueryPlanTest : public testing::TempDir {
 protected:
  // coil: 3,000 rows with tags on machine, status, footage and UPPER(order), some deleted and
  // some machines null; poll: machines 0-59 (7 twice) tagged on machine; pcode: codes per machine.
  void SetUp() override {
    TempDir::SetUp();
    std::mt19937 rng(5);
    const char* statuses[] = {"MACH", "MACHINE", "DONE", "", "SCHED"};
    Table::create(path("coil.dbf"), {{"MACHINE", 'N', 3, 0, true}, {"STATUS", 'C', 8}, {"FOOTAGE", 'N', 10, 2},
                                     {"HOLD", 'L', 1}, {"ORDER", 'C', 10}});
    {
      WorkArea& coil = s.use(path("coil.dbf"), {.exclusive = true});
      for (int i = 0; i < 3000; ++i) {
        const int m = static_cast<int>(rng() % 70);
        coil.append({{"MACHINE", m == 69 ? Value::null('N') : N(m)},
                     {"STATUS", T(statuses[rng() % 5])},
                     {"FOOTAGE", N(static_cast<double>(rng() % 10000000) / 100.0)},
                     {"HOLD", Value::logical(rng() % 7 == 0)},
                     {"ORDER", T((rng() % 2 ? "a" : "A") + std::to_string(rng() % 300))}});
        if (rng() % 11 == 0) coil.deleteRecord();
      }
      coil.table().createTag("MACHINE", "MACHINE");
      coil.table().createTag("STATUS", "STATUS");
      coil.table().createTag("FOOTAGE", "FOOTAGE");
      coil.table().createTag("UORDER", "UPPER(ORDER)");
      s.close("coil");
    }
    s.use(path("coil.dbf"));
    Table::create(path("poll.dbf"), {{"MACHINE", 'N', 3}, {"MACHDESC", 'C', 8}, {"ACTIVE", 'L', 1}});
    WorkArea& poll = s.use(path("poll.dbf"));
    for (int m = 0; m < 60; ++m)
      for (int twice = 0; twice < (m == 7 ? 2 : 1); ++twice)
        poll.append({{"MACHINE", N(m)}, {"MACHDESC", T(m % 4 ? "MACH" : "DONE")}, {"ACTIVE", Value::logical(m % 3 != 0)}});
    poll.go(12);
    poll.deleteRecord();
    poll.table().createTag("MACHINE", "MACHINE");
    Table::create(path("pcode.dbf"), {{"MACHINE", 'N', 3}, {"CODE", 'C', 4}});
    WorkArea& pcode = s.use(path("pcode.dbf"));
    for (int m = 0; m < 60; m += 3) pcode.append({{"MACHINE", N(m)}, {"CODE", T(m % 2 ? "P1" : "P2")}});
  }

  static std::string shown(const QueryResult& r) {
    std::string out;
    for (const auto& row : r.rows) {
      for (const Value& v : row) {
        char buf[64];
        if (v.isNull()) out += "null";
        else if (v.isText()) out += "'" + v.asText() + "'";
        else if (v.type() == 'L') out += v.asLogical() ? "T" : "F";
        else std::snprintf(buf, sizeof buf, "%.4f", v.asNumber()), out += buf;
        out += "|";
      }
      out += "\n";
    }
    return out;
  }

  // The query's rows planned and plain, or the error codes they threw.
  void expectSame(Query q, size_t* rows = nullptr) {
    std::string planned, plain;
    q.plain = false;
    try {
      QueryResult r = select(s, q);
      planned = shown(r);
      if (rows) *rows = r.rows.size();
    } catch (const XbaseError& e) {
      planned = "error " + std::to_string(e.code());
    }
    q.plain = true;
    try {
      plain = shown(select(s, q));
    } catch (const XbaseError& e) {
      plain = "error " + std::to_string(e.code());
    }
    const auto first_line = [](const std::string& t) { return t.substr(0, t.find('\n')); };
    size_t at = 0;
    while (at < planned.size() && at < plain.size() && planned[at] == plain[at]) ++at;
    const size_t line = planned.rfind('\n', at) == std::string::npos ? 0 : planned.rfind('\n', at) + 1;
    EXPECT_TRUE(planned == plain) << "planned " << first_line(planned.substr(line)) << "\n  plain " << first_line(plain.substr(line))
                                  << " (" << std::count(planned.begin(), planned.end(), '\n') << " and "
                                  << std::count(plain.begin(), plain.end(), '\n') << " rows)";
  }

  static Query where(const std::string& w, std::vector<Column> cols = {col("coil.machine"), col("status"), col("footage")}) {
    Query q;
    q.from = "coil";
    q.columns = std::move(cols);
    q.where = w;
    return q;
  }
  static Query joined(std::vector<Join> joins, const std::string& w) {
    Query q;
    q.from = "coil";
    q.joins = std::move(joins);
    q.where = w;
    return q;
  }

  Session s;
};

TEST_F(QueryPlanTest, ConditionsOnOneTableGiveThePlainRows) {
  const char* conditions[] = {
      "machine = 7",
      "machine == 7 AND NOT hold",
      "status = 'MACH'",  // a prefix while SET EXACT is off
      "status == 'MACH'",
      "status = ''",
      "status = 'MACHINE ' AND footage < 50000",
      "footage > 90000 AND NOT hold",
      "footage <= 500.5",
      "5000 > footage",
      "footage >= 99000 AND machine < 20",
      "machine = mm",
      "machine = 3 OR machine = 5",
      "UPPER(order) = 'A12'",
      "UPPER(order) == 'A12' AND footage > 10",
      "RECNO() < 100 AND machine = 3",
      "DELETED() OR machine = 4",
      "ISNULL(machine)",
      "machine = status",  // a type mismatch, in both
      "hold = .T. AND machine >= 60",
  };
  for (bool exact : {false, true})
    for (bool hidden : {true, false}) {
      s.settings().exact = exact;
      s.settings().deletedHidden = hidden;
      for (const char* c : conditions) {
        SCOPED_TRACE(std::string(c) + (exact ? " exact" : "") + (hidden ? "" : " deleted shown"));
        Query q = where(c);
        q.params = {{"mm", N(12)}};
        expectSame(q);
      }
    }
}

TEST_F(QueryPlanTest, JoinsOfEveryKindGiveThePlainRows) {
  using J = Join;
  const std::vector<std::pair<std::vector<Join>, std::string>> cases = {
      {{{J::Inner, "poll", "coil.machine = poll.machine"}}, "coil.footage > 50000"},
      {{{J::Inner, "poll", "poll.machine = coil.machine AND poll.active"}}, ""},
      {{{J::Inner, "poll", ""}}, "poll.machine = coil.machine AND coil.hold"},
      {{{J::Inner, "poll", "coil.machine + 1 = poll.machine"}}, "poll.machine < 10"},
      {{{J::Left, "poll", "coil.machine = poll.machine AND poll.active"}}, "ISNULL(poll.machdesc) OR coil.hold"},
      {{{J::Left, "poll", "coil.machine = poll.machine"}}, "poll.active"},
      {{{J::Left, "poll", "coil.machine = poll.machine"}}, "NOT DELETED('poll') AND coil.footage > 80000"},
      {{{J::Exists, "pcode", "pcode.machine = coil.machine"}}, "coil.footage < 20000"},
      {{{J::NotExists, "pcode", "pcode.machine = coil.machine AND pcode.code = 'P1'"}}, "coil.machine < 30"},
      {{{J::Inner, "poll", "poll.machdesc = coil.status"}}, "coil.machine < 3"},  // text: a prefix match
      {{{J::Inner, "poll", "poll.machdesc == coil.status"}}, "coil.machine < 3"},
      {{{J::Inner, "poll", "coil.machine = poll.machine"}, {J::Left, "pcode", "pcode.machine = poll.machine AND pcode.code = 'P1'"}},
       "coil.machine > 10 AND poll.machine < 40"},
      {{{J::Inner, "poll", "coil.machine = poll.machine", "coil.machine", "poll.machine"}}, "coil.status = 'MACH'"},
      {{{J::Inner, "poll", "coil.status = poll.machine"}}, ""},  // a type mismatch, in both
  };
  for (bool exact : {false, true}) {
    s.settings().exact = exact;
    for (const auto& [joins, w] : cases) {
      SCOPED_TRACE(joins.front().on + " / " + w + (exact ? " exact" : ""));
      expectSame(joined(joins, w));
    }
  }
}

TEST_F(QueryPlanTest, GroupedDistinctAndOrderedQueriesGiveThePlainRows) {
  Query grouped = where("TRIM(status) $ ms AND NOT hold", {col("machine"), sumOf("footage", "left"), countOf("n")});
  grouped.params = {{"ms", T("MACHINE:SCHED")}};
  grouped.groupBy = {"machine"};
  grouped.orderBy = {{"machine"}};
  size_t rows = 0;
  expectSame(grouped, &rows);
  EXPECT_GT(rows, 50u);
  Query distinct = joined({{Join::Inner, "poll", "coil.machine = poll.machine"}}, "coil.machine > 30");
  distinct.columns = {col("poll.machdesc"), col("coil.status")};
  distinct.distinct = true;
  distinct.orderBy = {{"machdesc", true}, {"status"}};
  expectSame(distinct);
}

TEST_F(QueryPlanTest, RowsWrittenAfterTheTagsWereBuiltAreFoundThroughThem) {
  WorkArea& coil = *s.find("coil");
  coil.append({{"MACHINE", N(7)}, {"STATUS", T("MACH")}, {"FOOTAGE", N(123)}});
  coil.go(5);
  coil.replace("MACHINE", N(7));
  size_t rows = 0;
  expectSame(where("machine = 7"), &rows);
  Query q = where("machine = 7");
  const QueryResult r = select(s, q);
  ASSERT_FALSE(r.rows.empty());
  EXPECT_DOUBLE_EQ(r.rows.back()[2].asNumber(), 123) << "record order is kept";
}

}  // namespace
}  // namespace vy::table
