// Queries against SQLite on the same rows: a grouped sum over a status set with a bound value,
// a join of a large table to a small one (written as ON, and with its keys given), the join's
// filter alone, an equality served by a tag (an index on both sides), and a distinct ordered
// selection.
//
//   query_bench [ROWS]   (default 100000; tables in a fresh folder under $TMPDIR or /tmp)
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "platform/table/query.h"

namespace {

using Clock = std::chrono::steady_clock;
using vy::Value;
using namespace vy::table;

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Best of three runs, in seconds.
template <class F>
double best(F&& f) {
  // Starts above any real run, so the first measurement replaces it. Taking the least of three
  // leaves out runs slowed by cold caches or other load.
  double t = 1e9;
  for (int i = 0; i < 3; ++i) {
    auto start = Clock::now();
    f();
    t = std::min(t, seconds(start));
  }
  return t;
}

// Ends the program on an error, since timings over half-built tables would mean nothing.
void exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s\n", err);
    std::exit(1);
  }
}

// Steps through the whole result so that SQLite produces every row, but reads no column values;
// the count is compared by eye with the engine's.
size_t sqliteRows(sqlite3* db, const char* sql) {
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
  size_t n = 0;
  while (sqlite3_step(st) == SQLITE_ROW) ++n;
  sqlite3_finalize(st);
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
  const char* tmp = std::getenv("TMPDIR");
  // mkdtemp replaces the X's in place, so afterwards dir holds the name of the real folder. An
  // empty TMPDIR counts as unset.
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/vy-query-bench-XXXXXX";
  if (!::mkdtemp(dir.data())) return 1;

  Table::create(dir + "/coil.dbf", {{"MACHINE", 'N', 3}, {"STATUS", 'C', 8}, {"FOOTAGE", 'N', 10, 2},
                                    {"USED", 'N', 9, 2}, {"HOLD", 'L', 1}});
  Table::create(dir + "/poll.dbf", {{"MACHINE", 'N', 3}, {"MACHDESC", 'C', 12}});
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  exec(db, "CREATE TABLE coil(machine, status, footage, used, hold); CREATE TABLE poll(machine, machdesc)");
  const char* statuses[] = {"MACHINE", "SCHED", "SEQD", "DONE", "HOLD"};
  // The fixed seed gives the same rows on every run, and each row's values go to both stores.
  std::mt19937 rng(11);
  {
    auto coil = Table::open(dir + "/coil.dbf", {true, false, false});
    auto poll = Table::open(dir + "/poll.dbf", {true, false, false});
    sqlite3_stmt* ins = nullptr;
    // One transaction around all inserts spares SQLite a commit per row; loading is not measured.
    exec(db, "BEGIN");
    sqlite3_prepare_v2(db, "INSERT INTO coil VALUES(?,?,?,?,?)", -1, &ins, nullptr);
    for (int i = 0; i < rows; ++i) {
      // Machines run from 0 to 49 but poll gets only 0 to 39, so about a fifth of the coil rows
      // find no partner in the inner joins.
      int machine = static_cast<int>(rng() % 50);
      const char* status = statuses[rng() % 5];
      // Footage runs from 0 to 99999.99, so the filter above 90000 keeps about a tenth: near
      // 10,000 of 100,000 rows, and near 8,000 after the join.
      double footage = (rng() % 10000000) / 100.0, used = (rng() % 1000000) / 100.0;
      bool hold = rng() % 7 == 0;
      coil->append({{0, Value::number(machine)}, {1, Value::text(status)}, {2, Value::number(footage)},
                    {3, Value::number(used)}, {4, Value::logical(hold)}});
      sqlite3_bind_int(ins, 1, machine);
      // SQLITE_STATIC lets SQLite use the text without copying it, which holds here because the
      // statuses are string literals.
      sqlite3_bind_text(ins, 2, status, -1, SQLITE_STATIC);
      sqlite3_bind_double(ins, 3, footage);
      sqlite3_bind_double(ins, 4, used);
      sqlite3_bind_int(ins, 5, hold);
      sqlite3_step(ins);
      // A stepped statement must be reset before new values can be bound to it.
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    for (int m = 0; m < 40; ++m) {
      std::string desc = "Machine " + std::to_string(m);
      poll->append({{0, Value::number(m)}, {1, Value::text(desc)}});
      exec(db, ("INSERT INTO poll VALUES(" + std::to_string(m) + ",'" + desc + "')").c_str());
    }
    exec(db, "COMMIT");
  }
  {
    // The tag is made once the rows are in, so the appends above did not have to keep it up to
    // date.
    auto coil = Table::open(dir + "/coil.dbf", {true, false, false});
    coil->createTag("MACHINE", "MACHINE");
  }

  Session s;
  s.use(dir + "/coil.dbf");
  s.use(dir + "/poll.dbf");

  Query grouped;
  grouped.from = "coil";
  grouped.columns = {col("machine"), sumOf("footage - used", "left"), countOf("n")};
  // The $ operator asks whether the left text occurs within the right one: SEQD is found in
  // MACHINE:SCHED:SEQD, DONE is not. TRIM is needed because the field is 8 wide, and SEQD with its
  // padding would not be found.
  grouped.where = "TRIM(status) $ mstatus AND NOT hold";
  grouped.params = {{"mstatus", Value::text("MACHINE:SCHED:SEQD")}};
  grouped.groupBy = {"machine"};
  grouped.orderBy = {{"machine"}};

  Query joined;
  joined.from = "coil";
  joined.joins = {{Join::Inner, "poll", "coil.machine = poll.machine"}};
  joined.columns = {col("poll.machdesc"), col("coil.footage")};
  joined.where = "coil.footage > 90000";

  // The same query with the join's two keys named and the condition left empty, so the two timings
  // show what working from the ON text costs.
  Query keyed = joined;
  keyed.joins = {{Join::Inner, "poll", "", "coil.machine", "poll.machine"}};

  Query filtered;
  filtered.from = "coil";
  filtered.columns = {col("footage")};
  filtered.where = "footage > 90000";

  Query seek;
  seek.from = "coil";
  seek.columns = {col("footage"), col("status")};
  // With 50 machines this picks about one row in fifty, some 2,000 of 100,000, through the MACHINE
  // tag.
  seek.where = "machine = 7";

  Query distinct;
  distinct.from = "coil";
  distinct.columns = {col("machine"), col("status")};
  // At most 250 rows can come out, 50 machines times 5 statuses, however large the table is.
  distinct.distinct = true;
  distinct.orderBy = {{"machine"}, {"status"}};

  // Holds a reference to its query, so the Query objects above must outlive the cases.
  struct Case {
    const char* name;
    const Query& q;
    const char* sql;
    bool indexed = false;  // SQLite gets its index on coil.machine first (the tag's twin)
  } cases[] = {
      {"grouped sum", grouped,
       "SELECT machine, SUM(footage - used), COUNT(*) FROM coil WHERE status IN ('MACHINE','SCHED','SEQD') "
       "AND NOT hold GROUP BY machine ORDER BY machine"},
      {"join to small table", joined,
       "SELECT poll.machdesc, coil.footage FROM coil JOIN poll ON coil.machine = poll.machine "
       "WHERE coil.footage > 90000"},
      {"join, keyed", keyed,
       "SELECT poll.machdesc, coil.footage FROM coil JOIN poll ON coil.machine = poll.machine "
       "WHERE coil.footage > 90000"},
      {"filtered scan", filtered, "SELECT footage FROM coil WHERE footage > 90000"},
      {"distinct ordered", distinct, "SELECT DISTINCT machine, status FROM coil ORDER BY machine, status"},
      {"equality by tag", seek, "SELECT footage, status FROM coil WHERE machine = 7", true},
  };
  std::printf("%d rows\n%-22s %10s %10s %7s %8s %8s\n", rows, "query", "engine s", "sqlite s", "ratio", "rows", "rows");
  bool indexed = false;
  for (const Case& c : cases) {
    // The index stays once made, so cases without the indexed mark have to come before those with
    // it, or SQLite would run them with an index too.
    if (c.indexed && !indexed) exec(db, "CREATE INDEX coil_machine ON coil(machine)"), indexed = true;
    size_t ours = 0, theirs = 0;
    // Only the row count is kept. It is printed beside SQLite's, and differing counts mean that
    // the two sides did not answer the same question.
    double te = best([&] { ours = select(s, c.q).rows.size(); });
    double ts = best([&] { theirs = sqliteRows(db, c.sql); });
    // The ratio is engine time over SQLite time: 0.02 s against 0.04 s prints 0.50, so below 1 the
    // engine is faster.
    std::printf("%-22s %10.4f %10.4f %7.2f %8zu %8zu\n", c.name, te, ts, te / ts, ours, theirs);
  }
  sqlite3_close(db);
  // The session's tables lie in the folder, so they are closed before it is removed.
  s.closeAll();
  std::filesystem::remove_all(dir);
  return 0;
}
