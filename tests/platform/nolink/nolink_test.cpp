/*
 * Checks that file operations in a shared folder neither read nor change what a planted link leads
 * to. The fixture makes a shared folder, a folder outside it with one secret file, and a watcher
 * that records each report. A test plants something under a name, runs an operation on it and
 * compares the result, the name afterwards, the outside folder and the recorded reports. Reading,
 * appending and opening refuse a link, while replacing puts a new regular file under the name.
 * Results are 0, an errno value, or the module's own kLink and kNotFile.
 */
#include "platform/nolink/nolink.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>

#include "support/failingsync.h"
#include "support/tempdir.h"

namespace vy::nolink {
namespace {

namespace fs = std::filesystem;

// Reads with a plain stream, independent of the functions under test. It follows links, and a
// missing file gives an empty text.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A shared folder with a file outside it that a planted name may lead to.
class Planted : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(shared_);
    fs::create_directory(outside_);
    std::ofstream(secret_, std::ios::binary) << "SECRET1\n";
    watch([this](const std::string& path, Met met) {
      // The same lock guards the copy made in told().
      std::lock_guard lock(mutex_);
      told_.insert({path, met});
    });
  }
  // The watcher captured `this`, so it is taken away before the fixture is destroyed; a later
  // report would otherwise reach a dead object.
  void TearDown() override { watch({}); }

  enum class Kind { Symlink, Dangling, HardLink, Pipe, Folder };
  // The name `name` of the shared folder, made into `kind`.
  std::string plant(Kind kind, const std::string& name = "Error.txt") {
    const std::string path = shared_ + "/" + name;
    switch (kind) {
      case Kind::Symlink: fs::create_symlink(secret_, path); break;
      // The target does not exist, so an operation that creates a file through the link would make
      // it, and expect_outside_untouched would find it.
      case Kind::Dangling: fs::create_symlink(outside_ + "/made-through-link", path); break;
      // A hard link is itself a regular file, so its type gives nothing away; only its link count
      // of 2 shows the second name.
      case Kind::HardLink: fs::create_hard_link(secret_, path); break;
      case Kind::Pipe: ::mkfifo(path.c_str(), 0666); break;
      case Kind::Folder: fs::create_directory(path); break;
    }
    return path;
  }
  void expect_outside_untouched() {
    EXPECT_EQ(slurp(secret_), "SECRET1\n");
    EXPECT_FALSE(fs::exists(outside_ + "/made-through-link"));
    EXPECT_EQ(std::distance(fs::directory_iterator(outside_), fs::directory_iterator()), 1);  // nothing new beside it
  }
  std::set<std::pair<std::string, Met>> told() {
    std::lock_guard lock(mutex_);
    return told_;
  }

  test_support::TempDir tmp_{"vy-nolink"};
  // Each of these paths is built from the one before it, so their order after `tmp_` matters.
  const std::string shared_ = tmp_.path() + "/data", outside_ = tmp_.path() + "/outside",
                    secret_ = outside_ + "/secret";
  std::mutex mutex_;
  // A set keeps one entry for the same path and outcome, so repeated reports count once.
  std::set<std::pair<std::string, Met>> told_;
};

// What each use of a file does with each kind of thing planted under its name: the result, and
// what stands under the name afterwards ("" the planted thing left as it was, else the bytes of
// the regular file that replaced it).
TEST_F(Planted, NothingOutsideIsReadWrittenOrCreatedThroughAPlantedName) {
  using K = Kind;
  struct Use {
    const char* what;
    std::function<int(const std::string&)> run;
  };
  const Use read_it{"read", [](const std::string& p) {
                      // The text filled in beforehand shows that a failed read leaves the caller's
                      // string as it was.
                      std::string bytes = "unchanged";
                      const int r = read(p, bytes);
                      EXPECT_TRUE(r == 0 || bytes == "unchanged");
                      return r;
                    }};
  const Use append_it{"append", [](const std::string& p) { return append(p, "Starting CORVANE-COMM\r\n"); }};
  const Use rewrite_it{"open to rewrite",
                       [](const std::string& p) { return open(p, O_RDWR | O_CREAT | O_TRUNC).error(); }};
  const Use replace_it{"replace", [](const std::string& p) { return replace(p, "\"$(touch Q)\",1\r\n"); }};
  // The returned file is closed at once, leaving an empty file under the name when the call
  // succeeds.
  const Use fresh_it{"fresh", [](const std::string& p) { return fresh(p).error(); }};
  const Use check_it{"check", [](const std::string& p) { return check(p); }};
  struct Case {
    const Use& use;
    Kind kind;
    int result;
    std::string after;  // "" the planted thing stays
    bool told;
  };
  // Links are refused and reported by read, append, open and check. Replace and fresh succeed over
  // a link, because they change the name and not what it leads to, and report that as Replaced.
  // Pipes and folders are never reported. Appending to a pipe gives ENXIO, the error of a
  // non-blocking open for writing when nobody reads, so the call does not hang. A folder gives
  // EISDIR for append, replace and fresh, but kNotFile for read.
  const Case cases[] = {
      {read_it, K::Symlink, kLink, "", true},          {read_it, K::Dangling, kLink, "", true},
      {read_it, K::HardLink, kLink, "", true},         {read_it, K::Pipe, kNotFile, "", false},
      {read_it, K::Folder, kNotFile, "", false},       {append_it, K::Symlink, kLink, "", true},
      {append_it, K::Dangling, kLink, "", true},       {append_it, K::HardLink, kLink, "", true},
      {append_it, K::Pipe, ENXIO, "", false},          {append_it, K::Folder, EISDIR, "", false},
      {rewrite_it, K::Symlink, kLink, "", true},       {rewrite_it, K::Dangling, kLink, "", true},
      {rewrite_it, K::HardLink, kLink, "", true},      {rewrite_it, K::Pipe, kNotFile, "", false},
      {replace_it, K::Symlink, 0, "\"$(touch Q)\",1\r\n", true},
      {replace_it, K::Dangling, 0, "\"$(touch Q)\",1\r\n", true},
      {replace_it, K::HardLink, 0, "\"$(touch Q)\",1\r\n", true},
      {replace_it, K::Pipe, 0, "\"$(touch Q)\",1\r\n", false},
      {replace_it, K::Folder, EISDIR, "", false},      {fresh_it, K::Symlink, 0, "", true},
      {fresh_it, K::Dangling, 0, "", true},            {fresh_it, K::HardLink, 0, "", true},
      {fresh_it, K::Folder, EISDIR, "", false},        {check_it, K::Symlink, kLink, "", true},
      {check_it, K::HardLink, kLink, "", true},        {check_it, K::Pipe, kNotFile, "", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.use.what) + " over planted kind " + std::to_string(static_cast<int>(c.kind)));
    // Each case has a name of its own, since the reports add up over the loop and an earlier one
    // would otherwise satisfy a later check.
    const std::string name = "name" + std::to_string(n++);
    const std::string path = plant(c.kind, name);
    // symlink_status looks at the name itself; status would follow the link and describe its
    // target.
    const fs::file_status before = fs::symlink_status(path);
    EXPECT_EQ(c.use.run(path), c.result);
    expect_outside_untouched();
    // An empty `after` is ambiguous for fresh, whose new file is empty too, so there the result
    // decides. For the other uses a text in `after` means a replacement.
    const bool replaced = c.use.what == std::string("fresh") ? c.result == 0 : !c.after.empty();
    if (replaced) {
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
      // A count of 1 shows a new file that shares nothing with the secret, even where a hard link
      // stood before.
      EXPECT_EQ(fs::hard_link_count(path), 1u);
      EXPECT_EQ(slurp(path), c.after);
    } else {
      EXPECT_EQ(fs::symlink_status(path).type(), before.type());
    }
    const Met met = replaced ? Met::Replaced : Met::Refused;
    // The expected outcome follows from `replaced`, so a link that was replaced but reported as
    // refused fails here.
    EXPECT_EQ(told().count({path, met}), c.told ? 1u : 0u);
  }
  // No temporary name stayed behind in the shared folder.
  for (const auto& e : fs::directory_iterator(shared_)) EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path();
}

TEST_F(Planted, PlainFilesAreUsedAsAlways) {
  const std::string path = shared_ + "/Error.txt";
  EXPECT_EQ(append(path, "one\r\n"), 0);
  // The first append created the file, and this one adds to its end.
  EXPECT_EQ(append(path, "two\r\n"), 0);
  std::string bytes;
  EXPECT_EQ(read(path, bytes), 0);
  EXPECT_EQ(bytes, "one\r\ntwo\r\n");
  EXPECT_EQ(check(path), 0);
  ::chmod(path.c_str(), 0640);
  EXPECT_EQ(replace(path, "whole"), 0);
  EXPECT_EQ(slurp(path), "whole");
  // The new content arrives in a new file, yet the mode set on the old one is carried over.
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms(0640));  // kept
  {
    // The inner scope closes the file before it is read back. O_TRUNC matters here: without it,
    // writing "ab" over "whole" would leave "abole".
    File f = open(path, O_RDWR | O_TRUNC);
    ASSERT_TRUE(f);
    EXPECT_EQ(::write(f.fd(), "ab", 2), 2);
  }
  EXPECT_EQ(slurp(path), "ab");
  EXPECT_EQ(check(shared_ + "/missing"), ENOENT);
  EXPECT_EQ(read(shared_ + "/missing", bytes), ENOENT);
  // Neither plain files nor missing ones cause a report.
  EXPECT_TRUE(told().empty());
}

TEST_F(Planted, TemporaryNamesAreNewFilesEveryTime) {
  const std::string path = shared_ + "/PEND001.TXT";
  std::set<std::string> names;
  for (int i = 0; i < 50; ++i) {
    std::string made;
    File f = temporary(path, made);
    ASSERT_TRUE(f) << f.error();
    EXPECT_EQ(fs::path(made).parent_path(), shared_);
    EXPECT_TRUE(fs::path(made).filename().string().starts_with(".PEND001.TXT."));
    // insert gives false in `second` for a name seen before, so one repeat among the 50 fails the
    // test.
    EXPECT_TRUE(names.insert(made).second);
  }
}

TEST_F(Planted, AMoveGoesIntoARealFolderOnlyAndNeverOverAFile) {
  const std::string drop = shared_ + "/OrderIn.Del";
  std::ofstream(drop) << "\"ORD1\",1\r\n";
  // The folder is made when missing; a file already there is never replaced.
  EXPECT_EQ(move_into(drop, shared_ + "/ImportErrors/", "OrderIn.Del.1"), 0);
  EXPECT_EQ(slurp(shared_ + "/ImportErrors/OrderIn.Del.1"), "\"ORD1\",1\r\n");
  std::ofstream(drop) << "second";
  // The folder is given without its final slash this time and must lead to the same place. The
  // refusal leaves the source file with its new content.
  EXPECT_EQ(move_into(drop, shared_ + "/ImportErrors", "OrderIn.Del.1"), EEXIST);
  EXPECT_EQ(slurp(drop), "second");
  // A folder that is a link is refused, and the file stays where it was.
  fs::create_directory_symlink(outside_, shared_ + "/Linked");
  EXPECT_EQ(move_into(drop, shared_ + "/Linked", "OrderIn.Del.2"), kLink);
  EXPECT_EQ(folder(shared_ + "/Linked"), kLink);
  EXPECT_EQ(slurp(drop), "second");
  // Had the move followed the link, the outside folder would now hold a second file.
  expect_outside_untouched();
  EXPECT_EQ(told().count({shared_ + "/Linked", Met::Refused}), 1u);
  // A link is not moved either.
  const std::string linked = plant(Kind::Symlink, "PartIn.Del");
  // Here the folder is a real one, so kLink can only refer to the file being moved.
  EXPECT_EQ(move_into(linked, shared_ + "/ImportErrors", "PartIn.Del.1"), kLink);
  EXPECT_TRUE(fs::is_symlink(linked));
}

TEST_F(Planted, AListingTellsEachEntryByItsOwnStatus) {
  std::ofstream(shared_ + "/CustIn.del") << "x";
  plant(Kind::Symlink, "OrderIn.Del");
  plant(Kind::HardLink, "PartIn.Del");
  plant(Kind::Folder, "ImportErrors");
  const std::vector<Entry> entries = list(shared_);
  ASSERT_EQ(entries.size(), 4u);
  // Entries come in name order, so the indexes are fixed: CustIn.del, ImportErrors, OrderIn.Del,
  // PartIn.Del.
  EXPECT_EQ(entries[0].name, "CustIn.del");
  // Kind 0 is a plain file. The last two entries are both kLink, one a symbolic link and the other
  // a file with a second name.
  EXPECT_EQ(entries[0].kind, 0);
  EXPECT_EQ(entries[1].name, "ImportErrors");
  EXPECT_EQ(entries[1].kind, kNotFile);
  EXPECT_EQ(entries[2].kind, kLink);
  EXPECT_EQ(entries[3].kind, kLink);
  EXPECT_TRUE(told().empty());  // a listing alone tells nothing
}

// A file replaced whole is on the disk before it takes its name: a sync that fails (as a
// network folder tells of a full disk or a quota) is the result, and the old file stays.
TEST(Sync, AFileReplacedWholeWhoseSyncFailsKeepsTheOldOneAndTellsWhy) {
  test_support::TempDir tmp("vy-nolink-sync");
  const std::string path = tmp.path() + "/PEND001.TXT";
  ASSERT_EQ(replace(path, "old"), 0);
  for (const int error : {ENOSPC, EDQUOT, EIO}) {
    {
      // The failure ends with the inner block, so the checks that follow run with syncing back to
      // normal.
      test_support::FailingSync failing(error);
      EXPECT_EQ(replace(path, "new"), error);
    }
    EXPECT_EQ(slurp(path), "old");
    // The old file must be the only entry, so the half-finished new one was removed after the
    // failure.
    for (const auto& e : fs::directory_iterator(tmp.path())) EXPECT_EQ(e.path(), path) << "left behind";
  }
  // The same call now succeeds, so the failed attempts left nothing that blocks a later one.
  EXPECT_EQ(replace(path, "new"), 0);
  EXPECT_EQ(slurp(path), "new");
}

}  // namespace
}  // namespace vy::nolink
