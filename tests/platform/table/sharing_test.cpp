// Several processes on one table: what one writes the others see, locks keep them apart, and
// no row or update is lost.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "platform/table/session.h"
#include "table_fixture.h"

namespace vy::table {
namespace {

class SharingTest : public testing::TempDir {
 protected:
  void SetUp() override {
    TempDir::SetUp();
    Table::create(path("t.dbf"), {{"ID", 'N', 8}, {"NAME", 'C', 10}, {"N", 'N', 8}});
    Session s;
    WorkArea& a = s.use(path("t.dbf"), {.exclusive = true});
    a.table().createTag("ID", "ID");
    a.table().createTag("NAMEN", "UPPER(NAME)+STR(N,8)");
  }
  static int wait(pid_t pid) {
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 99;
  }
  // A pipe to tell "go on" across processes.
  struct Signal {
    int fd[2];
    Signal() { EXPECT_EQ(pipe(fd), 0); }
    ~Signal() { close(fd[0]), close(fd[1]); }
    void post() { EXPECT_EQ(write(fd[1], "x", 1), 1); }
    void await() {
      char c;
      EXPECT_EQ(read(fd[0], &c, 1), 1);
    }
  };
};

int errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const XbaseError& e) {
    return e.code();
  }
  return 0;
}

TEST_F(SharingTest, SharedReaderSeesOtherProcessWrites) {
  Session s;
  WorkArea& a = s.use(path("t.dbf"));
  a.appendBlank();
  a.replace("NAME", Value::text("first"));
  a.setOrder("ID");
  pid_t child = spawn([&] {
    Session cs;
    WorkArea& c = cs.use(path("t.dbf"));
    c.go(1);
    c.replace("NAME", Value::text("changed"));
    c.appendBlank();
    c.replace({{"ID", Value::number(5)}, {"NAME", Value::text("second")}});
    return true;
  });
  ASSERT_EQ(wait(child), 0);
  EXPECT_EQ(a.recordCount(), 2u);
  a.go(1);
  EXPECT_EQ(a.field("NAME").asText(), "changed   ");
  ASSERT_TRUE(a.seek(Value::number(5)));
  EXPECT_EQ(a.recno(), 2u);
  a.goBottom();
  EXPECT_EQ(a.recno(), 2u);
}

// A table other processes append to as well: an area goes back to the row it appended, not to
// the last; one that appended none goes to the last.
TEST_F(SharingTest, AnAreaGoesBackToTheRowItAppendedThoughAnotherProcessAppendedLater) {
  Session s;
  WorkArea& a = s.use(path("t.dbf"));
  a.append({{"ID", Value::number(1)}, {"NAME", Value::text("own")}});
  ASSERT_TRUE(inChild([&] {
    Session cs;
    cs.use(path("t.dbf")).append({{"ID", Value::number(2)}, {"NAME", Value::text("other")}});
    return true;
  }));
  a.setOrder("ID");
  a.goTop();
  a.skip();
  a.goAppended();
  EXPECT_EQ(a.recno(), 1u);
  EXPECT_EQ(a.field("NAME").asText(), "own       ");
  Session reader;
  WorkArea& r = reader.use(path("t.dbf"));
  r.goAppended();
  EXPECT_EQ(r.recno(), 2u);
}

// Under its file lock a walk reads records ahead; it still sees its own writes (keys and
// other fields, appends), and once the lock is given up, what another process wrote.
TEST_F(SharingTest, AFileLockedTableSeesItsOwnWritesAndOthersAfterTheUnlock) {
  Session s;
  WorkArea& a = s.use(path("t.dbf"));
  for (int i = 1; i <= 100; ++i)
    a.append({{"ID", Value::number(i)}, {"NAME", Value::text("n" + std::to_string(i))}, {"N", Value::number(i)}});
  const auto sum = [&] {
    double total = 0;
    for (a.goTop(); !a.eof(); a.skip()) total += a.field("N").asNumber();
    return total;
  };
  ASSERT_TRUE(a.lockFile());
  EXPECT_EQ(sum(), 5050);
  a.go(50);
  a.replace("N", Value::number(0));
  a.replace("NAME", Value::text("moved"));
  a.append({{"ID", Value::number(101)}, {"NAME", Value::text("last")}, {"N", Value::number(1)}});
  EXPECT_EQ(sum(), 5050 - 50 + 1);
  a.go(50);
  EXPECT_EQ(a.field("NAME").asText(), "moved     ");
  a.setOrder("NAMEN");
  EXPECT_TRUE(a.seek(Value::text("MOVED")));
  EXPECT_EQ(a.recno(), 50u);
  a.setOrder("");
  a.unlock();

  pid_t child = spawn([&] {
    Session cs;
    WorkArea& c = cs.use(path("t.dbf"));
    c.go(60);
    c.replace("N", Value::number(1000));
    c.append({{"ID", Value::number(102)}, {"NAME", Value::text("theirs")}, {"N", Value::number(2)}});
    return true;
  });
  ASSERT_EQ(wait(child), 0);
  EXPECT_EQ(a.recordCount(), 102u);
  EXPECT_EQ(sum(), 5050 - 50 + 1 - 60 + 1000 + 2);
  ASSERT_TRUE(a.lockFile());  // a new lock reads what the others left
  EXPECT_EQ(a.recordCount(), 102u);
  a.go(60);
  EXPECT_EQ(a.field("N").asNumber(), 1000);
  a.unlock();
  a.table().index()->validate();
}

TEST_F(SharingTest, ExclusiveAndSharedUseExcludeEachOther) {
  Signal opened, done;
  pid_t child = spawn([&] {
    Session cs;
    cs.use(path("t.dbf"));
    opened.post();
    done.await();
    return true;
  });
  opened.await();
  Session s;
  EXPECT_EQ(errorOf([&] { s.use(path("t.dbf"), {.exclusive = true}); }), 108);
  done.post();
  ASSERT_EQ(wait(child), 0);
  s.use(path("t.dbf"), {.exclusive = true});
  pid_t second = spawn([&] {
    Session cs;
    return errorOf([&] { cs.use(path("t.dbf")); }) == 108;
  });
  EXPECT_EQ(wait(second), 0);
}

TEST_F(SharingTest, LockedRecordRefusesReplaceUntilTheHolderDies) {
  Session s;
  WorkArea& a = s.use(path("t.dbf"));
  a.appendBlank();
  a.appendBlank();
  Signal locked, finish;
  pid_t child = spawn([&] {
    Session cs;
    WorkArea& c = cs.use(path("t.dbf"));
    if (!c.lockRecord(1)) return false;
    locked.post();
    finish.await();
    return true;  // exits holding the lock
  });
  locked.await();
  a.go(1);
  EXPECT_EQ(errorOf([&] { a.replace("N", Value::number(1)); }), 109);
  EXPECT_FALSE(a.lockRecord());
  EXPECT_FALSE(a.lockFile());
  a.go(2);
  EXPECT_EQ(errorOf([&] { a.replace("N", Value::number(2)); }), 0);  // other rows are free
  EXPECT_EQ(errorOf([&] { a.appendBlank(); }), 0);                   // and so are appends
  finish.post();
  ASSERT_EQ(wait(child), 0);
  a.go(1);
  EXPECT_EQ(errorOf([&] { a.replace("N", Value::number(1)); }), 0);
  EXPECT_TRUE(a.lockFile());
  pid_t other = spawn([&] {
    Session cs;
    WorkArea& c = cs.use(path("t.dbf"));
    c.go(2);
    return !c.lockRecord() && errorOf([&] { c.appendBlank(); }) == 108;
  });
  EXPECT_EQ(wait(other), 0);
  a.unlock();
}

TEST_F(SharingTest, LockRetryPolicyWaitsForTheHolder) {
  Session s;
  WorkArea& a = s.use(path("t.dbf"));
  a.appendBlank();
  Signal locked;
  pid_t child = spawn([&] {
    Session cs;
    WorkArea& c = cs.use(path("t.dbf"));
    c.lockRecord(1);
    locked.post();
    usleep(150 * 1000);
    return true;
  });
  locked.await();
  s.setLockPolicy(LockPolicy::forSeconds(10));
  a.go(1);
  EXPECT_EQ(errorOf([&] { a.replace("N", Value::number(3)); }), 0);
  ASSERT_EQ(wait(child), 0);
}

TEST_F(SharingTest, EightProcessesLoseNoRowAndNoUpdate) {
  const int kProcs = 8, kRows = 60, kBumps = 40;
  {
    Session s;
    WorkArea& a = s.use(path("t.dbf"));
    a.appendBlank();  // the shared counter row
    a.replace({{"ID", Value::number(0)}, {"NAME", Value::text("counter")}});
  }
  std::vector<pid_t> kids;
  for (int p = 0; p < kProcs; ++p)
    kids.push_back(spawn([&, p] {
      Session cs;
      cs.setLockPolicy(LockPolicy::forSeconds(30));
      WorkArea& c = cs.use(path("t.dbf"));
      for (int i = 0; i < kRows; ++i) {
        c.appendBlank();
        c.replace({{"ID", Value::number((p + 1) * 1000 + i)}, {"NAME", Value::text("p" + std::to_string(p))},
                   {"N", Value::number(i)}});
        if (i < kBumps) {
          if (!c.lockRecord(1)) return false;
          c.go(1);
          c.replace("N", Value::number(c.field("N").asNumber() + 1));
          c.unlock();
        }
      }
      return true;
    }));
  for (pid_t k : kids) EXPECT_EQ(wait(k), 0);

  Session s;
  s.settings().deletedHidden = false;
  WorkArea& a = s.use(path("t.dbf"));
  EXPECT_EQ(a.recordCount(), 1u + kProcs * kRows);
  a.go(1);
  EXPECT_EQ(a.field("N").asNumber(), kProcs * kBumps);
  std::vector<double> ids;
  for (a.goTop(); !a.eof(); a.skip()) ids.push_back(a.field("ID").asNumber());
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << "duplicate row";
  EXPECT_EQ(ids.size(), 1u + kProcs * kRows);
  // Every tag holds each row once, in key order.
  a.table().index()->validate();
  for (const char* tag : {"ID", "NAMEN"}) {
    a.setOrder(tag);
    std::vector<std::pair<std::string, uint32_t>> seen;
    std::string rec;
    for (a.goTop(); !a.eof(); a.skip()) {
      a.table().read(a.recno(), rec);
      seen.emplace_back(*a.table().keyOf(tag, rec, a.recno()), a.recno());
    }
    EXPECT_EQ(seen.size(), ids.size()) << tag;
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << tag;
  }
}

}  // namespace
}  // namespace vy::table
