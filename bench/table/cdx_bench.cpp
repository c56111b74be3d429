// Micro-benchmark of the compound index beside SQLite: appends to two tags (one call per
// entry, as a shared table does) and seeks, in the same run; then seeks in tags of 100,000
// and 1,000,000 entries, to show how a seek grows with the tag, and how much of that the
// tree's depth makes (seeks in the larger tag over as many leaves as the smaller has).
// Prints times per operation.
#include <sqlite3.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

std::string scaleKey(long i) {
  char k[24];
  std::snprintf(k, sizeof k, "K%011ld", i * 2654435761L % 100000000000L);
  return k;
}

// A tag of `entries` keys built in one go, with a cursor for random seeks in it.
struct ScaleTag {
  int entries;
  std::unique_ptr<CompoundIndex> ix;
  CompoundIndex::Cursor cursor;
  // Keys of the tag in random order, made beforehand and read one after the other: a seek's
  // time is then the index's alone.
  std::vector<std::string> sought;
  size_t nextSought = 0;

  ScaleTag(const std::string& dir, int n) : entries(n), ix(build(dir, n)), cursor(ix->cursor("KEY")) {
    std::mt19937 rng{3};
    sought.resize(200000);
    for (std::string& k : sought) k = scaleKey(long(rng() % uint32_t(n)));
  }

  static std::unique_ptr<CompoundIndex> build(const std::string& dir, int n) {
    auto ix = CompoundIndex::create(dir + "/scale" + std::to_string(n) + ".cdx");
    std::vector<std::pair<std::string, uint32_t>> all;
    all.reserve(size_t(n));
    for (int i = 0; i < n; ++i) all.emplace_back(scaleKey(i), uint32_t(i + 1));
    ix->addTag({"KEY", "KEY", "", false, false, false, 'C', 20}, std::move(all));
    return ix;
  }
  // Seconds per seek over `count` random seeks of keys in the tag, on the thread's CPU clock
  // (time the thread waited for a core is not the seek's).
  double seeks(int count) {
    return cpuSecondsPer(count, [&] {
      const std::string& k = sought[nextSought];
      nextSought = (nextSought + 1) % sought.size();
      return cursor.seek(k);
    });
  }
  // The same over the given keys, one after the other.
  double seeksAmong(const std::vector<std::string>& keys) {
    size_t next = 0;
    return cpuSecondsPer(int(keys.size()), [&] { return cursor.seek(keys[next++]); });
  }
  // The tag's `count` lowest keys in random order: seeks among them meet as many leaves as a
  // tag of `count` entries has, at this tag's depth.
  std::vector<std::string> lowestKeys(int count) const {
    std::vector<std::string> keys;
    for (int i = 0; i < entries; ++i) keys.push_back(scaleKey(i));
    std::sort(keys.begin(), keys.end());
    keys.resize(size_t(count));
    std::shuffle(keys.begin(), keys.end(), std::mt19937{5});
    return keys;
  }

  template <class Seek>
  static double cpuSecondsPer(int count, Seek seek) {
    timespec a, b;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
    long found = 0;
    for (int i = 0; i < count; ++i) found += seek();
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
    if (found != count) std::printf("cdx found %ld of %d\n", found, count);
    return (double(b.tv_sec - a.tv_sec) + double(b.tv_nsec - a.tv_nsec) * 1e-9) / count;
  }
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Seeks in tags of 100,000 and 1,000,000 entries, in alternated rounds so that both meet the
// same load; prints the median of each and of the rounds' ratios.
void seekAtScales(const std::string& dir, const std::vector<int>& sizes) {
  std::vector<std::unique_ptr<ScaleTag>> tags;
  for (int n : sizes) tags.push_back(std::make_unique<ScaleTag>(dir, n));
  for (auto& t : tags) t->seeks(200000);  // every page read and packed
  constexpr int kRounds = 11, kSeeks = 50000;
  std::vector<std::vector<double>> times(tags.size());
  std::vector<double> ratios;
  for (int r = 0; r < kRounds; ++r) {
    for (size_t i = 0; i < tags.size(); ++i) times[i].push_back(tags[i]->seeks(kSeeks));
    ratios.push_back(times.back().back() / times.front().back());
  }
  for (size_t i = 0; i < tags.size(); ++i) {
    const std::string what = "cdx seek, " + std::to_string(sizes[i]) + " entries";
    std::printf("%-34s %8s    %7.2f us/op (median of %d rounds, CPU time)\n", what.c_str(), "",
                median(times[i]) * 1e6, kRounds);
  }
  if (tags.size() < 2) return;
  std::printf("%-34s %8s    %7.2fx (median of the rounds' ratios)\n", "cdx seek growth", "", median(ratios));
  // The largest tag again, among its lowest keys only, as many as the smallest tag holds: what
  // the tree's depth alone adds, the leaves met being as many.
  ScaleTag& small = *tags.front();
  ScaleTag& large = *tags.back();
  const std::vector<std::string> all = small.lowestKeys(small.entries), lowest = large.lowestKeys(small.entries);
  std::vector<double> depthRatios;
  for (int r = 0; r < kRounds; ++r) depthRatios.push_back(large.seeksAmong(lowest) / small.seeksAmong(all));
  std::printf("%-34s %8s    %7.2fx (median of %d rounds: the lowest %d keys of the largest tag\n"
              "%-34s %8s              against all keys of the smallest)\n",
              "cdx seek growth by depth", "", median(depthRatios), kRounds, small.entries, "", "");
}

}  // namespace

// With arguments, only the seeks in tags of those many entries (to profile one scale).
int main(int argc, char** argv) {
  char tmpl[] = "/tmp/cdx_bench_XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  std::string dir = tmpl;
  if (argc > 1) {
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    seekAtScales(dir, sizes);
    std::filesystem::remove_all(dir);
    return 0;
  }
  cdx(dir);
  seekAtScales(dir, {100000, 1000000});
  sqlite(dir, true);
  sqlite(dir, false);
  std::filesystem::remove_all(dir);
}
