// The engine's writes on a disk with no room left, or whose sync fails. A compound index's
// header is written through a shared mapping, so a header whose blocks were never taken would
// end the process with a signal at its first store. Each step runs in a child process on a
// small file system of the test's own and must end in the disk-full error, never a signal nor
// another error; a sync that fails for another cause names it. Either way the table keeps its
// rows, and with room made the same step succeeds.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/expr/error.h"
#include "platform/table/cdx.h"
#include "platform/table/table.h"
#include "support/failingsync.h"
#include "support/otherprocess.h"
#include "support/smalldisk.h"
#include "support/tempdir.h"

namespace vy::table {
namespace {

struct Case {
  const char* name;
  std::function<void(const std::string& dir)> before;  // while there is room
  std::function<void(const std::string& dir)> step;    // on the full disk
};

std::string parts(const std::string& dir) { return dir + "/parts.dbf"; }

void make_parts(const std::string& dir) {
  Table::create(parts(dir), {{"ID", 'N', 8}, {"NAME", 'C', 12}});
  auto t = Table::open(parts(dir), {.exclusive = true});
  for (int id = 1; id <= 50; ++id) t->append({{0, Value::number(id)}, {1, Value::text("N" + std::to_string(id))}});
}

const Case kCases[] = {
    {"a new index file", [](const std::string&) {},
     [](const std::string& dir) { CompoundIndex::create(dir + "/new.cdx"); }},
    {"a table's first tag", make_parts,
     [](const std::string& dir) { Table::open(parts(dir), {.exclusive = true})->createTag("ID", "ID"); }},
    {"a table's index written anew", make_parts,
     [](const std::string& dir) {
       Table::open(parts(dir), {.exclusive = true})->replaceIndex({{.name = "NAME", .keyExpr = "UPPER(NAME)"}});
     }},
};

// The step ends in the disk-full error (true), or in another error, no error or a signal.
bool fails_as_full(const std::function<void()>& step) {
  return vy::test_support::in_another_process([&] {
    try {
      step();
    } catch (const XbaseError& e) {
      if (e.code() == err::kDiskFull) return;
      throw;
    }
    throw std::runtime_error("no error");
  });
}

TEST(FullDisk, AnIndexMadeWithNoRoomLeftFailsAsAFullDiskNeverBySignal) {
  vy::test_support::SmallDisk disk(1024);
  ASSERT_TRUE(disk.ok()) << disk.error();
  for (const Case& c : kCases) {
    const std::string dir = disk.path() + "/" + c.name;
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0) << c.name;
    c.before(dir);
    ASSERT_TRUE(disk.fill(0)) << c.name;
    EXPECT_TRUE(fails_as_full([&] { c.step(dir); })) << c.name;
    disk.make_room();
    EXPECT_TRUE(vy::test_support::in_another_process([&] { c.step(dir); })) << c.name << ", with room";
  }
}

// A table with memos, some rows deleted, and an index, as the plant's tables are.
constexpr int kRows = 60, kGone = 7;
std::string notes(const std::string& dir) { return dir + "/notes.dbf"; }
std::string note(int id) { return std::string(200, char('a' + id % 26)) + std::to_string(id); }

void make_notes(const std::string& dir) {
  Table::create(notes(dir), {{"ID", 'N', 8}, {"NOTE", 'M'}});
  auto t = Table::open(notes(dir), {.exclusive = true});
  for (int id = 1; id <= kRows; ++id) {
    const uint32_t r = t->append({{0, Value::number(id)}, {1, Value::text(note(id))}});
    if (id % kGone == 0) t->setDeleted(r, true);
  }
  t->createTag("ID", "ID");
}

// What the folder holds wrong after the step and a later open: the rows not deleted, each
// with its memo, reachable by its tag, and no new file nor switch mark left.
std::string harm(const std::string& dir) {
  try {
    auto t = Table::open(notes(dir), {.exclusive = true});
    std::string rec, wrong;
    int live = 0;
    for (uint32_t r = 1; r <= t->recordCount() && t->read(r, rec); ++r) {
      if (Table::deleted(rec)) continue;
      ++live;
      const int id = int(t->value(rec, 0).asNumber());
      if (t->value(rec, 1).asText() != note(id)) wrong += "memo of " + std::to_string(id) + " ";
    }
    if (live != kRows - kRows / kGone) wrong += std::to_string(live) + " live rows ";
    if (t->indexFault() != "") wrong += t->indexFault() + " ";
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      const std::string name = e.path().filename().string();
      if (name.ends_with(".new") || name.ends_with(".switch")) wrong += name + " left ";
    }
    return wrong;
  } catch (const std::exception& e) {
    return e.what();
  }
}

struct Step {
  const char* name;
  std::function<void(const std::string& dir)> run;
};
const Step kSteps[] = {
    {"a pack", [](const std::string& dir) { Table::open(notes(dir), {.exclusive = true})->pack(); }},
    {"an index written anew",
     [](const std::string& dir) {
       Table::open(notes(dir), {.exclusive = true})->replaceIndex({{.name = "ID", .keyExpr = "ID"}});
     }},
    {"a row appended and synced",
     [](const std::string& dir) {
       auto t = Table::open(notes(dir), {});
       t->append({{0, Value::number(kRows + 1)}, {1, Value::text(note(kRows + 1))}});
       t->setDeleted(t->recordCount(), true);
       t->sync();
     }},
    {"a new table", [](const std::string& dir) { Table::create(dir + "/other.dbf", {{"NOTE", 'M'}}); }},
};

// How a step in a child process ended: "" when it succeeded, else the error's number and
// text, or the signal that ended it.
std::string outcome(const std::function<void()>& step) {
  int pipefd[2];
  if (::pipe(pipefd) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipefd[0]);
    std::string said;
    try {
      step();
    } catch (const XbaseError& e) {
      said = std::to_string(e.code()) + " " + e.what();
    } catch (const std::exception& e) {
      said = std::string("? ") + e.what();
    }
    if (::write(pipefd[1], said.data(), said.size()) < 0) ::_exit(2);
    ::_exit(0);
  }
  ::close(pipefd[1]);
  std::string said;
  char buf[512];
  for (ssize_t n; (n = ::read(pipefd[0], buf, sizeof buf)) > 0;) said.append(buf, size_t(n));
  ::close(pipefd[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return said;
}

bool says_full(const std::string& said) { return said.rfind(std::to_string(err::kDiskFull) + " ", 0) == 0; }

// Every amount of free room, a page at a time, from none to what the step needs: the step
// succeeds or fails as a full disk, and the table is whole after it.
TEST(FullDisk, EachWriteOfTheEngineFailsAsAFullDiskAtEverySizeAndTheTableKeepsItsRows) {
  vy::test_support::SmallDisk disk(4096);
  ASSERT_TRUE(disk.ok()) << disk.error();
  const std::string model = disk.path() + "/model";
  std::filesystem::create_directory(model);
  make_notes(model);
  for (const Step& s : kSteps) {
    bool done = false;
    for (long long room = 0; !done && room <= 64 * 4096; room += 4096) {
      SCOPED_TRACE(std::string(s.name) + ", " + std::to_string(room / 1024) + " kB free");
      const std::string dir = disk.path() + "/work";
      disk.make_room();
      std::filesystem::remove_all(dir);
      std::filesystem::copy(model, dir);
      ASSERT_TRUE(disk.fill(room));
      const std::string said = outcome([&] { s.run(dir); });
      done = said.empty();
      EXPECT_TRUE(done || says_full(said)) << said;
      disk.make_room();
      EXPECT_EQ(harm(dir), "");
    }
    EXPECT_TRUE(done) << s.name << " never had room enough";
  }
}

// A sync that fails, as a shared network folder reports a full disk or a quota: each sync of
// each step fails in its turn.
struct SyncFault {
  int error;
  int code;
};
const SyncFault kSyncFaults[] = {{ENOSPC, err::kDiskFull}, {EDQUOT, err::kDiskFull}, {EIO, err::kReadError}};

TEST(FullDisk, AFailedSyncKeepsItsCauseAndTheTableItsRows) {
  vy::test_support::TempDir tmp("vy-sync");
  const std::string model = tmp.path() + "/model";
  std::filesystem::create_directory(model);
  make_notes(model);
  for (const SyncFault& fault : kSyncFaults)
    for (const Step& s : kSteps) {
      bool done = false;
      for (int nth = 1; !done && nth <= 20; ++nth) {
        SCOPED_TRACE(std::string(s.name) + ", sync " + std::to_string(nth) + " fails with " + std::strerror(fault.error));
        const std::string dir = tmp.path() + "/work";
        std::filesystem::remove_all(dir);
        std::filesystem::copy(model, dir);
        const std::string said = outcome([&] {
          vy::test_support::FailingSync failing(fault.error, nth);
          s.run(dir);
        });
        done = said.empty();
        if (!done) {
          EXPECT_EQ(said.substr(0, said.find(' ')), std::to_string(fault.code)) << said;
          EXPECT_NE(said.find(std::strerror(fault.error)), std::string::npos) << said;
        }
        EXPECT_EQ(harm(dir), "");
      }
      EXPECT_TRUE(done) << s.name << " synced more than 20 times";
    }
}

}  // namespace
}  // namespace vy::table
