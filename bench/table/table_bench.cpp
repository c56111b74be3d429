// Table engine against SQLite on the same rows: appends one commit each (as shared use does),
// seeks on a tag, and a filtered scan; and how long opening the filled table takes. With
// --seek-growth, how a seek on the engine's table grows from SMALL to LARGE rows instead.
//
//   table_bench [ROWS] [FOLDER]   (defaults: 100000, a fresh folder under /tmp)
//   table_bench --seek-growth [SMALL LARGE]   (defaults: 100000 1000000)
#include <sqlite3.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/table/session.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Row {
  int id;
  std::string name, code;
  int qty;
};

std::vector<Row> makeRows(int n) {
  std::mt19937 rng(7);
  const char* words[] = {"bolt", "Nut", "washer", "Bracket", "panel", "Rail", "clip", "Hinge"};
  std::vector<Row> rows;
  for (int i = 0; i < n; ++i) {
    char code[16];
    std::snprintf(code, sizeof code, "C%08d", static_cast<int>(rng() % 100000000));
    rows.push_back({i + 1, std::string(words[rng() % 8]) + " " + std::to_string(rng() % 1000), code,
                    static_cast<int>(rng() % 1000)});
  }
  return rows;
}

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

struct Figures {
  double append = 0, seek = 0, scan = 0;
  long scanned = 0;
  double open = 0;  // table engine: one shared open of the filled table, with its index
};

// The parts table with its two tags, empty.
void createParts(const std::string& file) {
  using namespace vy::table;
  Table::create(file, {{"ID", 'N', 8}, {"NAME", 'C', 20}, {"CODE", 'C', 10}, {"QTY", 'N', 8}});
  Session s;
  WorkArea& a = s.use(file, {.exclusive = true});
  a.table().createTag("NAMEQTY", "UPPER(NAME)+STR(QTY,8)");
  a.table().createTag("CODE", "CODE");
}

void append(vy::table::WorkArea& a, const Row& r) {
  a.append({{"ID", vy::Value::number(r.id)}, {"NAME", vy::Value::text(r.name)}, {"CODE", vy::Value::text(r.code)},
            {"QTY", vy::Value::number(r.qty)}});
}

Figures runTable(const std::string& dir, const std::vector<Row>& rows, const std::vector<std::string>& probes) {
  using namespace vy::table;
  std::string file = dir + "/parts.dbf";
  createParts(file);
  Session s;
  WorkArea& a = s.use(file);  // shared: every append locks, writes and unlocks on its own
  Figures f;
  auto t0 = Clock::now();
  for (const Row& r : rows) append(a, r);
  f.append = seconds(t0);
  constexpr int kOpens = 100;
  t0 = Clock::now();
  for (int i = 0; i < kOpens; ++i) Table::open(file, {});
  f.open = seconds(t0) / kOpens;
  a.setOrder("CODE");
  long hits = 0;
  t0 = Clock::now();
  for (const std::string& code : probes) hits += a.seek(vy::Value::text(code));
  f.seek = seconds(t0);
  if (hits != static_cast<long>(probes.size())) std::fprintf(stderr, "table: %ld seeks missed\n", probes.size() - hits);
  a.setOrder("");
  a.setFilter("QTY > 500");
  t0 = Clock::now();
  for (a.goTop(); !a.eof(); a.skip()) ++f.scanned;
  f.scan = seconds(t0);
  return f;
}

void exec(sqlite3* db, const char* sql) {
  char* msg = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s\n", msg);
    std::exit(1);
  }
}

Figures runSqlite(const std::string& file, const std::vector<Row>& rows, const std::vector<std::string>& probes,
                  bool oneTransaction) {
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
  exec(db, "CREATE TABLE parts(id INTEGER, name TEXT, code TEXT, qty INTEGER);"
           "CREATE INDEX nameqty ON parts(upper(name), qty); CREATE INDEX code ON parts(code);");
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO parts VALUES(?,?,?,?)", -1, &ins, nullptr);
  Figures f;
  auto t0 = Clock::now();
  if (oneTransaction) exec(db, "BEGIN");
  for (const Row& r : rows) {
    sqlite3_bind_int(ins, 1, r.id);
    sqlite3_bind_text(ins, 2, r.name.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(ins, 3, r.code.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int(ins, 4, r.qty);
    sqlite3_step(ins);
    sqlite3_reset(ins);
  }
  if (oneTransaction) exec(db, "COMMIT");
  f.append = seconds(t0);
  sqlite3_finalize(ins);
  sqlite3_stmt* q = nullptr;
  sqlite3_prepare_v2(db, "SELECT rowid, id, name, code, qty FROM parts WHERE code = ? LIMIT 1", -1, &q, nullptr);
  t0 = Clock::now();
  for (const std::string& code : probes) {
    sqlite3_bind_text(q, 1, code.c_str(), -1, SQLITE_STATIC);
    if (sqlite3_step(q) != SQLITE_ROW) std::fprintf(stderr, "sqlite: seek missed\n");
    sqlite3_reset(q);
  }
  f.seek = seconds(t0);
  sqlite3_finalize(q);
  sqlite3_prepare_v2(db, "SELECT id, name, code, qty FROM parts WHERE qty > 500", -1, &q, nullptr);
  t0 = Clock::now();
  while (sqlite3_step(q) == SQLITE_ROW) ++f.scanned;
  f.scan = seconds(t0);
  sqlite3_finalize(q);
  sqlite3_close(db);
  return f;
}

// A table of `n` rows with both tags, open shared, ordered by CODE; and codes to seek.
struct SeekTable {
  vy::table::Session session;
  vy::table::WorkArea* area = nullptr;
  std::vector<std::string> probes;
  size_t next = 0;

  SeekTable(const std::string& dir, int n) {
    using namespace vy::table;
    const std::vector<Row> rows = makeRows(n);
    const std::string file = dir + "/parts" + std::to_string(n) + ".dbf";
    createParts(file);
    {
      Session s;
      WorkArea& a = s.use(file, {.exclusive = true});  // filled in one go: only the seeks are measured
      for (const Row& r : rows) append(a, r);
    }
    area = &session.use(file);
    area->setOrder("CODE");
    std::mt19937 rng(11);
    probes.resize(200000);
    for (std::string& p : probes) p = rows[rng() % static_cast<unsigned>(n)].code;
  }
  // Seconds per seek over the next `count` codes, on the thread's CPU clock (time the thread
  // waited for a core is not the seek's).
  double seeks(int count) {
    timespec a, b;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
    long hits = 0;
    for (int i = 0; i < count; ++i, next = (next + 1) % probes.size()) hits += area->seek(vy::Value::text(probes[next]));
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
    if (hits != count) std::fprintf(stderr, "table: %ld seeks missed\n", count - hits);
    return (double(b.tv_sec - a.tv_sec) + double(b.tv_nsec - a.tv_nsec) * 1e-9) / count;
  }
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Seeks on both tables in alternated rounds, so that both meet the same load, once every page
// they meet was read: prints the median of each and of the rounds' ratios.
void seekGrowth(const std::string& dir, int small, int large) {
  SeekTable a(dir, small), b(dir, large);
  a.seeks(200000);
  b.seeks(200000);
  constexpr int kRounds = 11, kSeeks = 30000;
  std::vector<double> ta, tb, ratios;
  for (int r = 0; r < kRounds; ++r) {
    ta.push_back(a.seeks(kSeeks));
    tb.push_back(b.seeks(kSeeks));
    ratios.push_back(tb.back() / ta.back());
  }
  std::printf("table seek, %7d rows  %7.2f us/op (median of %d rounds, CPU time)\n", small, median(ta) * 1e6, kRounds);
  std::printf("table seek, %7d rows  %7.2f us/op\n", large, median(tb) * 1e6);
  std::printf("table seek growth         %7.2fx (median of the rounds' ratios)\n", median(ratios));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--seek-growth") {
    char tmpl[] = "/tmp/vy-table-bench-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    seekGrowth(dir, argc > 2 ? std::atoi(argv[2]) : 100000, argc > 3 ? std::atoi(argv[3]) : 1000000);
    std::filesystem::remove_all(dir);
    return 0;
  }
  int n = argc > 1 ? std::atoi(argv[1]) : 100000;
  std::string dir;
  if (argc > 2) {
    dir = argv[2];
  } else {
    char tmpl[] = "/tmp/vy-table-bench-XXXXXX";
    dir = mkdtemp(tmpl);
  }
  std::vector<Row> rows = makeRows(n);
  std::mt19937 rng(11);
  // The sought codes in seek order, read one after the other: a seek then waits for the
  // engine's memory only, not for a row of the generated rows picked at random.
  std::vector<std::string> probes(static_cast<size_t>(n));
  for (std::string& p : probes) p = rows[rng() % static_cast<unsigned>(n)].code;

  Figures t = runTable(dir, rows, probes);
  Figures s1 = runSqlite(dir + "/row.sqlite", rows, probes, false);
  Figures s2 = runSqlite(dir + "/all.sqlite", rows, probes, true);
  std::printf("%d rows, %d seeks (seconds)\n", n, n);
  std::printf("%-34s %10s %10s %10s %8s\n", "", "append", "seek", "scan", "rows");
  auto line = [](const char* what, const Figures& f) {
    std::printf("%-34s %10.3f %10.3f %10.3f %8ld\n", what, f.append, f.seek, f.scan, f.scanned);
  };
  line("table engine (shared, 2 tags)", t);
  line("sqlite WAL, one commit per row", s1);
  line("sqlite WAL, one commit for all", s2);
  std::printf("open of the %d-row table: %.3f ms\n", n, t.open * 1000);
  std::printf("append: %.2fx of sqlite per-row time (target <= 0.5); seek: %.2fx of sqlite (target <= 1.3)\n",
              t.append / s1.append, t.seek / s1.seek);
  if (argc <= 2) std::filesystem::remove_all(dir);
  return 0;
}
