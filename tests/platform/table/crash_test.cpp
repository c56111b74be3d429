// Writers killed with SIGKILL at random moments, and writers that meet a full disk: the next
// open finds a table whose every tag equals its records' sorted keys, whose count matches the
// file, and that holds every row whose write had returned, with its values. The same over an
// index another engine made, whose own header bytes survive and whose tags it reads still.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

#include "foreign_cdx.h"
#include "platform/table/cdx_file.h"
#include "platform/table/table.h"
#include "table_fixture.h"

namespace vy::table {
namespace {

namespace fs = std::filesystem;

constexpr int kTrials = 50;
constexpr int kStartRows = 300;

// What each row should hold, by its ID.
struct Row {
  int ver = 0;      // NAME and QTY
  int memoVer = 0;  // NOTE
  bool deleted = false;
};
using Model = std::map<int, Row>;

std::string nameOf(int id, int ver) { return "N" + std::to_string((id * 7919 + ver * 104729) % 100000); }
int qtyOf(int id, int ver) { return (id * 31 + ver * 17) % 1000; }
std::string noteOf(int id, int ver) {
  if (ver < 0) return "";  // appended without a note
  std::string s = "note " + std::to_string(id) + "/" + std::to_string(ver) + ":";
  s.resize(20 + (id * 13 + ver * 29) % 300, char('a' + (id + ver) % 26));
  return s;
}

// An operation as the child reports it: a line before it starts, "K" once it returned.
struct Op {
  char kind = 0;  // A append, R replace, M memo replace, D delete mark, P pack, X reindex
  int id = 0, ver = 0;
};

class CrashTest : public testing::TempDir {
 protected:
  void SetUp() override {
    file = path("parts.dbf");
    Table::create(file, {{"ID", 'N', 8}, {"NAME", 'C', 12}, {"QTY", 'N', 6}, {"NOTE", 'M'}});
    auto t = Table::open(file, {.exclusive = true});
    for (int id = 1; id <= kStartRows; ++id) {
      append(*t, id);
      model[id] = {};
    }
    if (foreign) {
      t.reset();
      writeForeignIndex();
      return;
    }
    t->createTag("ID", "ID");
    t->createTag("NAME", "UPPER(NAME)+STR(QTY,6)");
    t->createTag("BIG", "QTY", "QTY > 500 AND !DELETED()");
  }

  // The same tags over the first rows, as another engine writes them with its own header fields.
  void writeForeignIndex() {
    using namespace foreign;
    Entries ids, names, big;
    for (int id = 1; id <= kStartRows; ++id) {
      char qty[8];
      std::snprintf(qty, sizeof qty, "%6d", qtyOf(id, 0));
      uint32_t recno = uint32_t(id);
      ids.emplace_back(numberKey(id), recno);
      std::string name = nameOf(id, 0);
      name.resize(12, ' ');
      names.emplace_back(name + qty, recno);
      if (qtyOf(id, 0) > 500) big.emplace_back(numberKey(qtyOf(id, 0)), recno);
    }
    CdxWriter w(false, true);
    w.add({"ID", "ID", "", 'N', 8}, ids);
    w.add({"NAME", "UPPER(NAME)+STR(QTY,6)", "", 'C', 18}, names);
    w.add({"BIG", "QTY", "QTY > 500 AND !DELETED()", 'N', 8}, big);
    w.save(path("parts.cdx"));
    std::fstream dbf(file, std::ios::binary | std::ios::in | std::ios::out);
    dbf.seekg(28);
    char flags = char(dbf.get());
    dbf.seekp(28);
    dbf.put(char(flags | kHasIndexFlag));
  }

  static int field(Table& t, const char* name) { return t.fieldIndex(name); }
  static void append(Table& t, int id, bool note = true) {
    std::vector<std::pair<int, Value>> values{{field(t, "ID"), Value::number(id)},
                                              {field(t, "NAME"), Value::text(nameOf(id, 0))},
                                              {field(t, "QTY"), Value::number(qtyOf(id, 0))}};
    if (note) values.push_back({field(t, "NOTE"), Value::text(noteOf(id, 0))});
    t.append(values);
  }

  // Record numbers by ID, as the table holds them now.
  static std::map<int, uint32_t> recnos(Table& t) {
    std::map<int, uint32_t> out;
    std::string rec;
    for (uint32_t r = 1; r <= t.recordCount() && t.read(r, rec); ++r)
      out[int(t.value(rec, field(t, "ID")).asNumber())] = r;
    return out;
  }

  // Runs the writer in a child until it is killed; returns the operations it reported.
  std::vector<std::pair<Op, bool>> killedRun(char kind, std::mt19937& rng, int maxDelayUs) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    unsigned seed = rng();
    Model m = model;
    pid_t pid = fork();
    if (pid == 0) {
      ::close(fds[0]);
      int rc = 0;
      try {
        writer(kind, m, seed, fds[1]);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "writer: %s\n", e.what());
        rc = 2;
      }
      _exit(rc);
    }
    ::close(fds[1]);
    char c;
    EXPECT_EQ(::read(fds[0], &c, 1), 1);  // ready
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % maxDelayUs));
    ::kill(pid, SIGKILL);
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFSIGNALED(st)) << "the writer stopped on its own";
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
    ::close(fds[0]);
    std::vector<std::pair<Op, bool>> ops;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      if (line == "K") {
        ops.back().second = true;
        continue;
      }
      Op op;
      std::istringstream(line) >> op.kind >> op.id >> op.ver;
      ops.push_back({op, false});
    }
    return ops;
  }

  static void report(int fd, const std::string& s) {
    if (::write(fd, s.data(), s.size()) != ssize_t(s.size())) _exit(3);
  }

  // The child: operations of one kind, each reported before it starts and after it returned.
  void writer(char kind, Model m, unsigned seed, int fd) {
    std::mt19937 rng(seed);
    auto t = Table::open(file, {.exclusive = kind == 'P'});
    auto at = recnos(*t);
    report(fd, "!");
    auto randomId = [&] {
      auto it = m.begin();
      std::advance(it, rng() % m.size());
      return it->first;
    };
    for (int n = 0;; ++n) {
      Op op{kind, 0, 0};
      if (kind == 'A') op.id = m.rbegin()->first + 1;
      if (kind == 'R' || kind == 'M' || kind == 'D') op.id = randomId();
      if (kind == 'R') op.ver = m[op.id].ver + 1;
      if (kind == 'M') op.ver = m[op.id].memoVer + 1;
      if (kind == 'D') op.ver = !m[op.id].deleted;
      if (kind == 'P' && n % 4 != 3) op = {'D', randomId(), 1};  // a few deletions, then a pack
      report(fd, std::string(1, op.kind) + " " + std::to_string(op.id) + " " + std::to_string(op.ver) + "\n");
      switch (op.kind) {
        case 'A':
          append(*t, op.id);
          m[op.id] = {};
          break;
        case 'R':
          t->replace(at[op.id], {{field(*t, "NAME"), Value::text(nameOf(op.id, op.ver))},
                                 {field(*t, "QTY"), Value::number(qtyOf(op.id, op.ver))}});
          m[op.id].ver = op.ver;
          break;
        case 'M':
          t->replace(at[op.id], {{field(*t, "NOTE"), Value::text(noteOf(op.id, op.ver))}});
          m[op.id].memoVer = op.ver;
          break;
        case 'D':
          t->setDeleted(at[op.id], op.ver != 0);
          m[op.id].deleted = op.ver != 0;
          break;
        case 'P':
          t->pack();
          // New rows keep the table from running dry; their IDs were never used before.
          for (int i = 0, id = m.rbegin()->first + 1; i < 4; ++i, ++id) {
            append(*t, id);
            m[id] = {};
          }
          std::erase_if(m, [](const auto& r) { return r.second.deleted; });
          at = recnos(*t);
          break;
        case 'X':
          t->reindex();
          break;
      }
      report(fd, "K\n");
    }
  }

  // The table after the kill: tags, count and the rows the reported operations promise.
  void check(const std::vector<std::pair<Op, bool>>& ops) {
    std::optional<Op> open;  // the operation the kill cut short, if any
    for (auto& [op, done] : ops) {
      if (!done) {
        open = op;
        break;
      }
      apply(op);
    }
    auto t = Table::open(file, {});
    const Header& h = t->layout().header;
    uint32_t count = t->recordCount();
    EXPECT_EQ((fs::file_size(file) - h.headerLength) / h.recordLength, count);
    expectTagsMatch(*t);
    t->index()->validate();

    std::map<int, std::pair<uint32_t, bool>> seen;  // ID -> recno, deleted
    std::string rec;
    for (uint32_t r = 1; r <= count && t->read(r, rec); ++r) {
      int id = int(t->value(rec, field(*t, "ID")).asNumber());
      ASSERT_EQ(seen.count(id), 0u) << "ID " << id << " twice";
      seen[id] = {r, Table::deleted(rec)};
      bool isOpen = open && open->id == id;
      if (!model.count(id)) {
        bool appending = open && ((open->kind == 'A' && isOpen) || open->kind == 'P');
        ASSERT_TRUE(appending) << "row " << id << " was never appended";
        model[id] = {};
      }
      Row& want = model[id];
      std::string name = t->value(rec, field(*t, "NAME")).asText();
      int qty = int(t->value(rec, field(*t, "QTY")).asNumber());
      std::string note = t->value(rec, field(*t, "NOTE")).asText();
      bool deleted = Table::deleted(rec);
      if (isOpen && open->kind == 'R' && name.rfind(nameOf(id, open->ver), 0) == 0) want.ver = open->ver;
      if (isOpen && open->kind == 'M' && note == noteOf(id, open->ver)) want.memoVer = open->ver;
      if (isOpen && open->kind == 'D') want.deleted = deleted;
      EXPECT_EQ(name.substr(0, nameOf(id, want.ver).size()), nameOf(id, want.ver)) << "ID " << id;
      EXPECT_EQ(qty, qtyOf(id, want.ver)) << "ID " << id;
      EXPECT_EQ(note, noteOf(id, want.memoVer)) << "ID " << id;
      EXPECT_EQ(deleted, want.deleted) << "ID " << id;
    }
    for (auto it = model.begin(); it != model.end();) {
      bool packedAway = it->second.deleted && open && open->kind == 'P';
      if (!seen.count(it->first)) {
        EXPECT_TRUE(packedAway) << "row " << it->first << " lost";
        it = model.erase(it);
      } else {
        ++it;
      }
    }
  }

  void apply(const Op& op) {
    switch (op.kind) {
      case 'A': model[op.id] = {}; break;
      case 'R': model[op.id].ver = op.ver; break;
      case 'M': model[op.id].memoVer = op.ver; break;
      case 'D': model[op.id].deleted = op.ver != 0; break;
      case 'P':
        for (int i = 0, id = model.rbegin()->first + 1; i < 4; ++i, ++id) model[id] = {};
        std::erase_if(model, [](const auto& r) { return r.second.deleted; });
        break;
    }
  }

  // Every tag holds exactly the sorted (key, recno) pairs its expressions give for the records;
  // over another engine's index, its reader walks the same and its header fields are there.
  void expectTagsMatch(Table& t) {
    std::optional<foreign::CdxReader> reader;
    if (foreign) {
      reader.emplace(path("parts.cdx"));
      auto tags = reader->directory();
      EXPECT_EQ(tags.size(), 3u);
      tags[""] = 0;  // the file header
      for (auto& [name, off] : tags) {
        auto h = reader->headerBytes(off);
        EXPECT_EQ(foreign::Bytes(h.begin() + 16, h.begin() + 24), foreign::kForeignFields) << "header of " << name;
      }
    }
    for (const TagDef& d : t.tags()) {
      std::vector<std::pair<std::string, uint32_t>> want, got;
      std::string rec;
      for (uint32_t r = 1; r <= t.recordCount() && t.read(r, rec); ++r)
        if (auto k = t.keyOf(d.name, rec, r)) want.emplace_back(*k, r);
      std::sort(want.begin(), want.end());
      auto c = t.index()->cursor(d.name);
      for (bool ok = c.first(); ok; ok = c.next()) got.emplace_back(std::string(c.key()), c.recno());
      ASSERT_EQ(got, want) << "tag " << d.name;
      if (reader) {
        ASSERT_EQ(reader->tag(d.name, d.keyType == 'C' ? ' ' : '\0'), want) << "tag " << d.name;
      }
    }
  }

  void run(char kind, int maxDelayUs) {
    std::mt19937 rng(kind * 7919);
    for (int trial = 0; trial < kTrials; ++trial) {
      SCOPED_TRACE("trial " + std::to_string(trial));
      check(killedRun(kind, rng, maxDelayUs));
      if (HasFatalFailure() || HasNonfatalFailure()) return;
    }
  }

  // Only a mark whose writer is gone asks for a rebuild.
  void changeInFlightIsRepairedOnlyOnceItsWriterIsGone() {
    auto counter = [&] {
      std::ifstream in(path("parts.cdx"), std::ios::binary);
      in.seekg(8);
      uint32_t v = 0;
      in.read(reinterpret_cast<char*>(&v), 4);
      return v;
    };
    // A writer in the middle of a change: it finishes it after a while, or is killed.
    auto writerInFlight = [&](bool finishes) {
      int fds[2];
      EXPECT_EQ(pipe(fds), 0);
      pid_t pid = fork();
      if (pid == 0) {
        try {
          auto ix = CompoundIndex::open(path("parts.cdx"), false);
          ix->beginChange(false);
          report(fds[1], "!");
          std::this_thread::sleep_for(std::chrono::milliseconds(finishes ? 200 : 60000));
          ix->endChange(true);
        } catch (const std::exception& e) {
          std::fprintf(stderr, "writer: %s\n", e.what());
          _exit(2);
        }
        _exit(0);
      }
      ::close(fds[1]);  // a child that dies before it reports ends the read
      char c;
      EXPECT_EQ(::read(fds[0], &c, 1), 1);
      ::close(fds[0]);
      return pid;
    };
    uint32_t before = counter();
    pid_t live = writerInFlight(true);
    Table::open(file, {});  // rebuilds nothing
    waitpid(live, nullptr, 0);
    EXPECT_EQ(counter(), before);

    pid_t dead = writerInFlight(false);
    ::kill(dead, SIGKILL);
    waitpid(dead, nullptr, 0);
    {
      auto ix = CompoundIndex::open(path("parts.cdx"), false);
      EXPECT_TRUE(ix->beginChange(false));
      ix->endChange(false);
    }
    check({});  // the open repairs
    EXPECT_NE(counter(), before);
    auto ix = CompoundIndex::open(path("parts.cdx"), false);
    EXPECT_FALSE(ix->beginChange(false));
    ix->endChange(true);
  }

  bool foreign = false;  // the index is another engine's
  std::string file;
  Model model;
};

class ForeignCrashTest : public CrashTest {
 protected:
  void SetUp() override {
    foreign = true;
    CrashTest::SetUp();
  }
};

TEST_F(CrashTest, KilledAppends) { run('A', 8000); }
TEST_F(CrashTest, KilledReplaces) { run('R', 8000); }
TEST_F(CrashTest, KilledMemoReplaces) { run('M', 8000); }
TEST_F(CrashTest, KilledDeletes) { run('D', 8000); }
TEST_F(CrashTest, KilledPacks) { run('P', 30000); }
TEST_F(CrashTest, KilledReindexes) { run('X', 30000); }

TEST_F(CrashTest, AChangeInFlightIsRepairedOnlyOnceItsWriterIsGone) { changeInFlightIsRepairedOnlyOnceItsWriterIsGone(); }

TEST_F(ForeignCrashTest, KilledAppends) { run('A', 8000); }
TEST_F(ForeignCrashTest, KilledReplaces) { run('R', 8000); }
TEST_F(ForeignCrashTest, KilledDeletes) { run('D', 8000); }
TEST_F(ForeignCrashTest, KilledPacks) { run('P', 30000); }
TEST_F(ForeignCrashTest, AChangeInFlightIsRepairedOnlyOnceItsWriterIsGone) {
  changeInFlightIsRepairedOnlyOnceItsWriterIsGone();
}

TEST_F(CrashTest, PackGivesBackTheSpaceOfReplacedMemoValues) {
  uint64_t before = fs::file_size(path("parts.fpt"));
  {
    auto t = Table::open(file, {.exclusive = true});
    for (int ver = 1; ver <= 3; ++ver)
      for (int id = 1; id <= kStartRows; ++id) {
        t->replace(uint32_t(id), {{field(*t, "NOTE"), Value::text(noteOf(id, ver))}});
        model[id].memoVer = ver;
      }
    EXPECT_GT(fs::file_size(path("parts.fpt")), 3 * before);
    t->pack();
  }
  EXPECT_LT(fs::file_size(path("parts.fpt")), 2 * before);
  check({});
}

// The state a pack killed between its two renames leaves: the new memo file in place, the new
// table beside the old one, the switch marked, the index's change still in flight.
TEST_F(CrashTest, PackCutShortBetweenItsRenamesIsFinishedByTheNextOpen) {
  std::string other = path("other.dbf");
  Table::create(other, {{"ID", 'N', 8}, {"NAME", 'C', 12}, {"QTY", 'N', 6}, {"NOTE", 'M'}});
  {
    auto t = Table::open(other, {});
    for (int id = 1; id <= 5; ++id) append(*t, id);
  }
  std::string flags(1, '\0');
  std::fstream dbf(other, std::ios::in | std::ios::out | std::ios::binary);
  dbf.seekg(28);
  dbf.read(flags.data(), 1);
  dbf.seekp(28);
  dbf.put(char(flags[0] | kHasIndexFlag));  // as the header copied from the old table says
  dbf.close();
  std::erase_if(model, [](const auto& r) { return r.first > 5; });
  fs::rename(path("other.fpt"), path("parts.fpt"));
  fs::rename(other, file + ".new");
  std::ofstream(file + ".switch").put('\n');
  std::fstream cdx(path("parts.cdx"), std::ios::in | std::ios::out | std::ios::binary);
  cdx.seekp(hdr::kInFlight);
  cdx.put('\1');
  cdx.close();
  // While the pack's new table is held, as by the packer still running, nobody overtakes it.
  int fd = ::open((file + ".new").c_str(), O_RDWR);
  ASSERT_TRUE(tryLock(fd, kOpenSentinel, 1, LockKind::Write));
  EXPECT_TRUE(inChild([&] {
    try {
      Table::open(file, {});
    } catch (const XbaseError& e) {
      return e.code() == 108;
    }
    return false;
  }));
  ::close(fd);
  check({});
  EXPECT_FALSE(fs::exists(file + ".switch"));
  EXPECT_FALSE(fs::exists(file + ".new"));
}

// A writer whose files may not grow beyond `limit` bytes, as on a full disk.
class DiskFullTest : public CrashTest {
 protected:
  // Runs f in a child under the limit; returns the error code it met (0: none).
  static int underLimit(uint64_t limit, const std::function<void()>& f) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
      ::signal(SIGXFSZ, SIG_IGN);
      rlimit rl{limit, limit};
      setrlimit(RLIMIT_FSIZE, &rl);
      int code = 0;
      try {
        f();
      } catch (const XbaseError& e) {
        code = e.code();
      }
      report(fds[1], std::to_string(code));
      _exit(0);
    }
    ::close(fds[1]);
    char buf[32] = {};
    EXPECT_GT(::read(fds[0], buf, sizeof buf - 1), 0);
    ::close(fds[0]);
    waitpid(pid, nullptr, 0);
    return std::atoi(buf);
  }

  uint64_t largestFile() const {
    uint64_t n = 0;
    for (auto& e : fs::directory_iterator(dir)) n = std::max<uint64_t>(n, e.file_size());
    return n;
  }

  // Valid, complete and writable again once there is room.
  void expectValidThenAppends(int appended, bool notes = true) {
    for (int id = kStartRows + 1; id <= kStartRows + appended; ++id) model[id] = {0, notes ? 0 : -1, false};
    check({});
    auto t = Table::open(file, {});
    int next = model.rbegin()->first + 1;
    for (int id = next; id < next + 200; ++id) append(*t, id);
    t.reset();
    for (int id = next; id < next + 200; ++id) model[id] = {};
    check({});
  }
};

// A new index switched in cut short: its file still beside the old one, or in place but the
// table's header not yet marked. The next open finishes the switch, unless the writer still
// holds the table.
class SwitchTest : public testing::TempDir {};

TEST_F(SwitchTest, AnIndexSwitchCutShortIsFinishedByTheNextOpen) {
  struct Case {
    const char* name;
    bool renamed;  // the new index already in place
  } const cases[] = {{"before the rename", false}, {"after the rename", true}};
  for (const Case& c : cases) {
    const std::string t = path(std::string("t") + (c.renamed ? "1" : "0") + ".dbf");
    const std::string cdx = t.substr(0, t.size() - 3) + "cdx";
    Table::create(t, {{"ID", 'N', 8}, {"NAME", 'C', 12}});
    {
      auto w = Table::open(t, {.exclusive = true});
      for (int id = 1; id <= 50; ++id) w->append({{0, Value::number(id)}, {1, Value::text("N" + std::to_string(id))}});
      w->replaceIndex({{.name = "ID", .keyExpr = "id"}, {.name = "NAME", .keyExpr = "name"}});
    }
    // The table without its index mark, its index beside it or in place, the switch marked.
    fs::rename(cdx, cdx + ".new");
    {
      std::fstream dbf(t, std::ios::in | std::ios::out | std::ios::binary);
      dbf.seekp(28);
      dbf.put('\0');
    }
    if (c.renamed) fs::rename(cdx + ".new", cdx);
    std::ofstream(t + ".switch") << cdx + ".new\t" + cdx + "\nINDEXED\n";
    int fd = ::open(t.c_str(), O_RDWR);
    ASSERT_TRUE(tryLock(fd, kOpenSentinel, 1, LockKind::Write));
    EXPECT_TRUE(inChild([&] {
      try {
        Table::open(t, {});
      } catch (const XbaseError& e) {
        return e.code() == 108;
      }
      return false;
    })) << c.name << ": the writer still holds it";
    ::close(fd);
    auto r = Table::open(t, {});
    EXPECT_NE(r->tagDef("ID"), nullptr) << c.name;
    EXPECT_NE(r->tagDef("NAME"), nullptr) << c.name;
    EXPECT_EQ(r->indexFault(), "") << c.name;
    EXPECT_FALSE(fs::exists(t + ".switch")) << c.name;
    EXPECT_FALSE(fs::exists(cdx + ".new")) << c.name;
  }
}

TEST_F(DiskFullTest, AppendMeetsAFullDiskThenGoesOn) {
  int code = underLimit(largestFile() + 16384, [&] {
    auto t = Table::open(file, {});
    for (int id = kStartRows + 1;; ++id) append(*t, id);
  });
  EXPECT_EQ(code, 56);
  int appended = int(Table::open(file, {})->recordCount()) - kStartRows;
  EXPECT_GT(appended, 0);
  expectValidThenAppends(appended);
}

// The index the file that meets the limit: its new pages are reserved before any page refers
// to them.
TEST_F(DiskFullTest, AppendMeetsAFullDiskInTheIndexThenGoesOn) {
  Table::open(file, {.exclusive = true})->createTag("WIDE", "UPPER(NAME)+STR(ID,8)+REPLICATE('x',150)");
  uint64_t limit = fs::file_size(path("parts.cdx")) + 8192;
  ASSERT_LT(fs::file_size(file), limit - 8192);
  int code = underLimit(limit, [&] {
    auto t = Table::open(file, {});
    for (int id = kStartRows + 1;; ++id) append(*t, id, false);
  });
  EXPECT_EQ(code, 56);
  EXPECT_LT(fs::file_size(file), limit);
  int appended = int(Table::open(file, {})->recordCount()) - kStartRows;
  EXPECT_GT(appended, 0);
  expectValidThenAppends(appended, false);
}

TEST_F(DiskFullTest, ReindexMeetsAFullDiskThenGoesOn) {
  uint64_t cdx = fs::file_size(path("parts.cdx"));
  int code = underLimit(cdx / 2, [&] { Table::open(file, {})->reindex(); });
  EXPECT_EQ(code, 56);
  expectValidThenAppends(0);
}

}  // namespace
}  // namespace vy::table
