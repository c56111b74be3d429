// Micro-benchmark of the compound index beside SQLite: appends to two tags (one call per
// entry, as a shared table does) and seeks, in the same run; then seeks in tags of 100,000
// and 1,000,000 entries, to show how a seek grows with the tag. Prints times per operation.
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/table/cdx.h"

using namespace vy;
using namespace vy::table;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRows = 100000;

std::string nameOf(int i) {
  static const char* words[] = {"SMITH", "JONES", "MILLER", "TAYLOR", "BROWN", "WILSON", "MOORE"};
  return std::string(words[i * 7919 % 7]) + std::to_string(i * 104729 % kRows);
}

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

void report(const char* what, double seconds, int ops) {
  std::printf("%-34s %8.3f s  %7.2f us/op\n", what, seconds, seconds * 1e6 / ops);
}

void sqlite(const std::string& dir, bool onePerRow) {
  std::string path = dir + (onePerRow ? "/rows.db" : "/all.db");
  sqlite3* db;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
               "CREATE TABLE t(name TEXT, num REAL); CREATE INDEX a ON t(name, num); CREATE INDEX b ON t(name);",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* ins;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?)", -1, &ins, nullptr);
  auto t0 = Clock::now();
  if (!onePerRow) sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  for (int i = 0; i < kRows; ++i) {
    if (onePerRow) sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    std::string n = nameOf(i);
    sqlite3_bind_text(ins, 1, n.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(ins, 2, i);
    sqlite3_step(ins);
    sqlite3_reset(ins);
    if (onePerRow) sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  if (!onePerRow) sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  report(onePerRow ? "sqlite append, txn per row" : "sqlite append, one txn", since(t0), kRows);
  if (!onePerRow) {
    sqlite3_stmt* sel;
    sqlite3_prepare_v2(db, "SELECT rowid FROM t WHERE name >= ? ORDER BY name LIMIT 1", -1, &sel, nullptr);
    std::mt19937 rng(1);
    auto t1 = Clock::now();
    long found = 0;
    for (int i = 0; i < kRows; ++i) {
      std::string n = nameOf(int(rng() % kRows));
      sqlite3_bind_text(sel, 1, n.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(sel) == SQLITE_ROW) found += sqlite3_column_int64(sel, 0) > 0;
      sqlite3_reset(sel);
    }
    report("sqlite seek", since(t1), kRows);
    if (found != kRows) std::printf("sqlite found %ld\n", found);
    sqlite3_finalize(sel);
  }
  sqlite3_finalize(ins);
  sqlite3_close(db);
}

// Appends every row to both tags, one call per tag or both in one apply().
std::unique_ptr<CompoundIndex> appendRows(const std::string& path, bool together) {
  auto ix = CompoundIndex::create(path);
  TagDef a{"NAMENUM", "UPPER(NAME)+STR(NUM)", "", false, false, false, 'C', 30};
  TagDef b{"NAME", "NAME", "", false, false, false, 'C', 20};
  ix->addTag(a, {});
  ix->addTag(b, {});
  auto t0 = Clock::now();
  for (int i = 0; i < kRows; ++i) {
    std::string n = nameOf(i);
    std::string k = n;
    k.resize(20, ' ');
    k += std::to_string(i);
    uint32_t r = uint32_t(i + 1);
    if (together) {
      ix->apply({{"NAMENUM", k, r, true}, {"NAME", n, r, true}});
    } else {
      ix->insert("NAMENUM", k, r);
      ix->insert("NAME", n, r);
    }
  }
  report(together ? "cdx append, two tags, one apply" : "cdx append, two tags, call each", since(t0), kRows);
  return ix;
}

void cdx(const std::string& dir) {
  appendRows(dir + "/apart.cdx", false);
  auto ix = appendRows(dir + "/t.cdx", true);
  TagDef b{"NAME", "NAME", "", false, false, false, 'C', 20};
  auto c = ix->cursor("NAME");
  std::mt19937 rng(1);
  auto t1 = Clock::now();
  long found = 0;
  for (int i = 0; i < kRows; ++i) found += c.seek(nameOf(int(rng() % kRows)));
  report("cdx seek", since(t1), kRows);
  if (found != kRows) std::printf("cdx found %ld\n", found);
  // A second index object sees a changed file: its first seek re-reads pages.
  auto other = CompoundIndex::open(dir + "/t.cdx", false);
  auto oc = other->cursor("NAME");
  auto t2 = Clock::now();
  for (int i = 0; i < 1000; ++i) {
    ix->insert("NAME", "ZZZ", uint32_t(3 * kRows + i + 1));
    oc.seek(nameOf(i));
  }
  report("cdx seek after another's change", since(t2), 1000);
  auto t3 = Clock::now();
  std::vector<std::pair<std::string, uint32_t>> entries;
  for (int i = 0; i < kRows; ++i) entries.emplace_back(nameOf(i), uint32_t(i + 1));
  ix->addTag(b, std::move(entries));
  report("cdx reindex of one tag", since(t3), kRows);
}

// Random seeks in a tag of `entries` keys built in one go.
void seekAtScale(const std::string& dir, int entries) {
  const std::string path = dir + "/scale" + std::to_string(entries) + ".cdx";
  auto ix = CompoundIndex::create(path);
  TagDef def{"KEY", "KEY", "", false, false, false, 'C', 20};
  std::vector<std::pair<std::string, uint32_t>> all;
  all.reserve(size_t(entries));
  auto keyOf = [](long i) {
    char k[24];
    std::snprintf(k, sizeof k, "K%011ld", i * 2654435761L % 100000000000L);
    return std::string(k);
  };
  for (int i = 0; i < entries; ++i) all.emplace_back(keyOf(i), uint32_t(i + 1));
  ix->addTag(def, std::move(all));
  auto c = ix->cursor("KEY");
  std::mt19937 rng(3);
  constexpr int kSeeks = 200000;
  for (int i = 0; i < kSeeks; ++i) c.seek(keyOf(long(rng() % uint32_t(entries))));  // warm
  long found = 0;
  auto t0 = Clock::now();
  for (int i = 0; i < kSeeks; ++i) found += c.seek(keyOf(long(rng() % uint32_t(entries))));
  const std::string what = "cdx seek, " + std::to_string(entries) + " entries";
  report(what.c_str(), since(t0), kSeeks);
  if (found != kSeeks) std::printf("cdx found %ld\n", found);
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/cdx_bench_XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  std::string dir = tmpl;
  cdx(dir);
  seekAtScale(dir, 100000);
  seekAtScale(dir, 1000000);
  sqlite(dir, true);
  sqlite(dir, false);
  std::filesystem::remove_all(dir);
}
