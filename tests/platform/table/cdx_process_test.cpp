// Several processes changing one index file at once: no change is lost and the tree stays
// valid; readers running beside the writers always see a consistent, ordered tree.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <set>

#include "platform/table/cdx.h"

namespace vy::table {
namespace {

constexpr int kWriters = 8;
constexpr int kPerWriter = 600;

std::string keyOf(int writer, int n) {
  std::string k = "W" + std::to_string(writer) + "-" + std::to_string(n * 7 % kPerWriter);
  k.resize(12, ' ');
  return k;
}
uint32_t recnoOf(int writer, int n) { return uint32_t(writer * 100000 + n + 1); }
bool erased(int n) { return n % 3 == 0; }

// Each writer inserts its own keys into both tags and erases every third again.
int writer(const std::string& path, int w) {
  auto ix = CompoundIndex::open(path, false);
  for (int n = 0; n < kPerWriter; ++n) {
    ix->insert("NAME", keyOf(w, n), recnoOf(w, n));
    ix->insert("REV", keyOf(w, n), recnoOf(w, n));
    if (n >= 5 && erased(n - 5)) {
      ix->erase("NAME", keyOf(w, n - 5), recnoOf(w, n - 5));
      ix->erase("REV", keyOf(w, n - 5), recnoOf(w, n - 5));
    }
  }
  for (int n = kPerWriter - 5; n < kPerWriter; ++n) {
    if (!erased(n)) continue;
    ix->erase("NAME", keyOf(w, n), recnoOf(w, n));
    ix->erase("REV", keyOf(w, n), recnoOf(w, n));
  }
  return 0;
}

// Walks and checks until the writers are done; 1 on any disorder.
int reader(const std::string& path, const std::string& donePath) {
  auto ix = CompoundIndex::open(path, true);
  auto c = ix->cursor("NAME");
  int rounds = 0;
  while (rounds < 2 || !std::filesystem::exists(donePath)) {
    ++rounds;
    ix->validate();
    std::string prev;
    uint32_t prevRec = 0;
    for (bool ok = c.first(); ok; ok = c.next()) {
      std::string k(c.key());
      if (k < prev || (k == prev && c.recno() <= prevRec)) return 1;
      prev = k;
      prevRec = c.recno();
    }
    if (c.seek("W3-") && std::string(c.key()).rfind("W3-", 0) != 0) return 1;
  }
  return 0;
}

template <class F>
pid_t spawn(F f) {
  pid_t pid = fork();
  if (pid == 0) {
    int rc;
    try {
      rc = f();
    } catch (const std::exception& e) {
      fprintf(stderr, "child: %s\n", e.what());
      rc = 2;
    }
    _exit(rc);
  }
  return pid;
}

TEST(CdxProcesses, EightWritersLoseNothing) {
  char tmpl[] = "/tmp/cdx_proc_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl, path = dir + "/shared.cdx", done = dir + "/done";
  {
    auto ix = CompoundIndex::create(path);
    TagDef d;
    d.name = "NAME";
    d.keyExpr = "NAME";
    d.keyLength = 12;
    ix->addTag(d, {{"BASE", 1}});
    d.name = "REV";
    d.descending = true;
    ix->addTag(d, {});
  }
  std::vector<pid_t> readers{spawn([&] { return reader(path, done); }),
                             spawn([&] { return reader(path, done); })};
  std::vector<pid_t> writers;
  for (int w = 0; w < kWriters; ++w) writers.push_back(spawn([&, w] { return writer(path, w); }));
  for (pid_t p : writers) {
    int status = 0;
    ASSERT_EQ(waitpid(p, &status, 0), p);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer status " << status;
  }
  { FILE* f = fopen(done.c_str(), "w"); fclose(f); }
  for (pid_t p : readers) {
    int status = 0;
    ASSERT_EQ(waitpid(p, &status, 0), p);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "reader status " << status;
  }

  std::set<std::pair<std::string, uint32_t>> want{{std::string("BASE").append(8, ' '), 1}};
  for (int w = 0; w < kWriters; ++w)
    for (int n = 0; n < kPerWriter; ++n)
      if (!erased(n)) want.insert({keyOf(w, n), recnoOf(w, n)});
  auto ix = CompoundIndex::open(path, false);
  ASSERT_NO_THROW(ix->validate());
  using Entries = std::vector<std::pair<std::string, uint32_t>>;
  Entries got, gotRev;
  auto c = ix->cursor("NAME");
  for (bool ok = c.first(); ok; ok = c.next()) got.emplace_back(std::string(c.key()), c.recno());
  auto r = ix->cursor("REV");
  for (bool ok = r.last(); ok; ok = r.prev()) gotRev.emplace_back(std::string(r.key()), r.recno());
  EXPECT_EQ(got, Entries(want.begin(), want.end()));
  want.erase(want.begin());
  EXPECT_EQ(gotRev, Entries(want.begin(), want.end()));
  std::filesystem::remove_all(dir);
}

// Children that inherit the parent's open index must not inherit its locks with it.
TEST(CdxProcesses, ChildrenSharingTheParentsIndexObjectStillExcludeEachOther) {
  char tmpl[] = "/tmp/cdx_proc_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl, path = dir + "/inherited.cdx";
  auto ix = CompoundIndex::create(path);
  TagDef d;
  d.name = "NAME";
  d.keyExpr = "NAME";
  d.keyLength = 12;
  ix->addTag(d, {});
  ASSERT_FALSE(ix->cursor("NAME").first());
  std::vector<pid_t> children;
  for (int w = 0; w < 4; ++w)
    children.push_back(spawn([&, w] {
      for (int n = 0; n < 400; ++n) ix->insert("NAME", keyOf(w, n), recnoOf(w, n));
      return 0;
    }));
  for (pid_t p : children) {
    int status = 0;
    ASSERT_EQ(waitpid(p, &status, 0), p);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  }
  ASSERT_NO_THROW(ix->validate());
  size_t count = 0;
  auto c = ix->cursor("NAME");
  for (bool ok = c.first(); ok; ok = c.next()) ++count;
  EXPECT_EQ(count, 4u * 400);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vy::table
