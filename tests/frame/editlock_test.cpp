#include "frame/editlock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "frame/markers.h"
#include "platform/text/text.h"
#include "user_fixture.h"

namespace vy::frame {
namespace {

using testing::SignedOnElsewhere;
using testing::Station;
using testing::UserFolder;

struct LockRow {
  std::string key, user_id;
  bool deleted;
  bool operator==(const LockRow&) const = default;
};

std::vector<LockRow> lock_rows(const std::string& dir, const std::string& table, const char* key) {
  table::Session s;
  s.settings().deletedHidden = false;
  table::WorkArea& a = s.use(dir + table, {.readOnly = true});
  std::vector<LockRow> rows;
  for (uint32_t r = 1; r <= a.recordCount(); ++r) {
    a.go(r);
    rows.push_back({text::trim(a.field(key).asText()), text::trim(a.field("user_id").asText()), a.isDeleted()});
  }
  return rows;
}

// The caller signs on first: whether a lock's owner is alive is read beside its own row.
// Another station of a test answers the questions while it exists, so it lives in a block.
class EditLocks : public ::testing::Test {
 protected:
  void SetUp() override { up_ = s.sign_on('L'); }
  void TearDown() override { up_.reset(); }

  UserFolder f;
  Station s{f.dir()};
  std::unique_ptr<UserUp> up_;
};

TEST_F(EditLocks, AReleasedOrderRowIsReused) {
  ASSERT_TRUE(editon(s.p, s.session, "order", "A1", "STEEL", "P1"));
  editoff(s.p, s.session, "ORDER", "A1", "STEEL", "P1");
  EXPECT_EQ(lock_rows(f.dir(), "ordlock.dbf", "order"), (std::vector<LockRow>{{"", "", true}}));  // blanked
  std::string owner = "untouched";
  EXPECT_TRUE(editon(s.p, s.session, "Order", "B2", "ALU", "P2", false, false, &owner));
  EXPECT_EQ(owner, "untouched");  // a new lock
  EXPECT_EQ(lock_rows(f.dir(), "ordlock.dbf", "order"), (std::vector<LockRow>{{"B2", "SHOP1 # ann", false}}));
  EXPECT_TRUE(editon(s.p, s.session, "ORDER", "B2", "ALU", "P2", false, false, &owner));
  EXPECT_EQ(owner, "SHOP1 # ann");  // held already, by the caller
  EXPECT_EQ(lock_rows(f.dir(), "ordlock.dbf", "order").size(), 1u);
}

TEST_F(EditLocks, ALockOfAnOwnerNoLongerSignedOnIsTakenOver) {
  {
    SignedOnElsewhere gone(f.dir(), "SHOP9 # bob", 'L');
    Station bob(f.dir(), "SHOP9 # bob");
    ASSERT_TRUE(editon(bob.p, bob.session, "KIT", "K7", "STEEL", "P1"));
    gone.kill();  // its main program crashed: the row stays, nobody holds it
  }
  std::string owner;
  EXPECT_TRUE(editon(s.p, s.session, "KIT", "K7", "STEEL", "P1", true, false, &owner));
  EXPECT_EQ(owner, "SHOP9 # bob");
  EXPECT_EQ(lock_rows(f.dir(), "kitlock.dbf", "kit"), (std::vector<LockRow>{{"K7", "SHOP1 # ann", false}}));
  EXPECT_TRUE(s.prompt.asked.empty());
}

TEST_F(EditLocks, ALockOfAnOwnerSignedOnIsRefused) {
  SignedOnElsewhere bob_runs(f.dir(), "SHOP9 # bob", 'L');
  ASSERT_TRUE(bob_runs.signed_on());
  {
    Station bob(f.dir(), "SHOP9 # bob");
    ASSERT_TRUE(editon(bob.p, bob.session, "ORDER", "A1", "STEEL", "P1"));
  }
  std::string owner;
  EXPECT_FALSE(editon(s.p, s.session, "ORDER", "A1", "STEEL", "P1", true, false, &owner));
  EXPECT_EQ(owner, "SHOP9 # bob");
  ASSERT_EQ(s.prompt.asked.size(), 1u);
  EXPECT_EQ(s.prompt.asked[0].number(), 1001);
  EXPECT_EQ(s.prompt.asked[0].params, (std::vector<std::string>{"A1:STEEL:P1", "SHOP9 # bob"}));
  EXPECT_EQ(lock_rows(f.dir(), "ordlock.dbf", "order"), (std::vector<LockRow>{{"A1", "SHOP9 # bob", false}}));
}

// A caller asking whether the owner of a lock is still signed on waits on that owner's user
// row; meanwhile the lock table is free, so another user takes an unrelated lock at once.
TEST_F(EditLocks, TheLockTableIsFreeWhileAnOwnerIsAskedAbout) {
  SignedOnElsewhere bob_runs(f.dir(), "SHOP9 # bob", 'L');
  ASSERT_TRUE(bob_runs.signed_on());
  {
    Station bob(f.dir(), "SHOP9 # bob");
    ASSERT_TRUE(editon(bob.p, bob.session, "ORDER", "A1", "STEEL", "P1"));
  }
  // A main program asks (its wait on bob's row is three seconds) in a process of its own.
  int asking[2];
  ASSERT_EQ(::pipe(asking), 0);
  const pid_t cy = ::fork();
  if (cy == 0) {
    Station other(f.dir(), "SHOP7 # cy");
    auto up = other.sign_on('L');
    (void)!::write(asking[1], "1", 1);
    ::_exit(editon(other.p, other.session, "ORDER", "A1", "STEEL", "P1") ? 1 : 0);
  }
  char c;
  ASSERT_EQ(::read(asking[0], &c, 1), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // into its wait, unless the machine is slower
  EXPECT_TRUE(editon(s.p, s.session, "ORDER", "B2", "STEEL", "P1", true));
  EXPECT_TRUE(s.prompt.asked.empty()) << s.prompt.asked.at(0).number();  // no 712: the table was free
  int status = 0;
  ::waitpid(cy, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);  // refused: bob is signed on
  EXPECT_EQ(lock_rows(f.dir(), "ordlock.dbf", "order"),
            (std::vector<LockRow>{{"A1", "SHOP9 # bob", false}, {"B2", "SHOP1 # ann", false}}));
}

// The look that waits on nobody: held while its owner is signed on, not once it is gone or
// the lock is the caller's own.
TEST_F(EditLocks, EditHeldTellsWhetherTryingIsWorthIt) {
  auto bob_runs = std::make_unique<SignedOnElsewhere>(f.dir(), "SHOP9 # bob", 'L');
  ASSERT_TRUE(bob_runs->signed_on());
  {
    Station bob(f.dir(), "SHOP9 # bob");
    ASSERT_TRUE(editon(bob.p, bob.session, "KIT", "K1", "STEEL", "P1"));
    ASSERT_TRUE(editon(bob.p, bob.session, "PART", "P-1", "C"));
  }
  ASSERT_TRUE(editon(s.p, s.session, "ORDER", "A1", "STEEL", "P1"));
  EXPECT_TRUE(editheld(s.p, s.session, "KIT", "K1", "STEEL", "P1"));
  EXPECT_TRUE(editheld(s.p, s.session, "PART", "P-1"));
  EXPECT_FALSE(editheld(s.p, s.session, "PART", "P-1", "X"));      // another type: no lock
  EXPECT_FALSE(editheld(s.p, s.session, "ORDER", "A1", "STEEL", "P1"));  // the caller's own
  EXPECT_FALSE(editheld(s.p, s.session, "ORDER", "A2", "STEEL", "P1"));  // none
  bob_runs->kill();  // the lock rows stay, their owner is gone
  EXPECT_FALSE(editheld(s.p, s.session, "KIT", "K1", "STEEL", "P1"));
  EXPECT_TRUE(s.prompt.asked.empty());
}

TEST_F(EditLocks, CommLocksCountAsHeldWhileCommGroupZeroRuns) {
  auto comm_locks = [&] {
    Station comm(f.dir());  // every comm program holds what one of them locked
    return editon(comm.p, comm.session, "PART", "P-100", "", "", false, true);
  };
  ASSERT_TRUE(comm_locks());
  auto running = create_held(f.dir(), instance_marker_name("0"));
  std::string owner;
  EXPECT_FALSE(editon(s.p, s.session, "PART", "P-100", "C", "", true, false, &owner));
  EXPECT_EQ(owner, "Vy-Comm");
  EXPECT_EQ(s.prompt.asked.at(0).number(), 1003);
  EXPECT_EQ(s.prompt.asked.at(0).params, (std::vector<std::string>{"P-100", "CORVANE-Comm"}));
  EXPECT_TRUE(comm_locks());
  running->close();
  EXPECT_TRUE(editon(s.p, s.session, "PART", "P-100", "C", "", false, false, &owner));
  EXPECT_EQ(lock_rows(f.dir(), "partlock.dbf", "part_num"), (std::vector<LockRow>{{"P-100", "SHOP1 # ann", false}}));
}

TEST_F(EditLocks, PartTypesAreApartAndOnlyTheOwnerReleases) {
  ASSERT_TRUE(editon(s.p, s.session, "PART", "P-100", "C"));
  ASSERT_TRUE(editon(s.p, s.session, "PART", "P-100", "D"));
  EXPECT_EQ(lock_rows(f.dir(), "partlock.dbf", "part_num").size(), 2u);
  Station other(f.dir(), "SHOP2 # cy");
  editoff(other.p, other.session, "PART", "P-100", "D");
  editoff(other.p, other.session, "PART", "P-100", "D", "", true);
  EXPECT_EQ(lock_rows(f.dir(), "partlock.dbf", "part_num").size(), 2u);
  EXPECT_FALSE(lock_rows(f.dir(), "partlock.dbf", "part_num")[1].deleted);
  Station same_owner_other_case(f.dir(), "shop1 # ANN");
  editoff(same_owner_other_case.p, same_owner_other_case.session, "PART", "P-100", "D");
  const auto rows = lock_rows(f.dir(), "partlock.dbf", "part_num");
  EXPECT_FALSE(rows[0].deleted);
  EXPECT_TRUE(rows[1].deleted);
}

TEST_F(EditLocks, CommOwnerIdsCompareWithoutCaseForParts) {
  {
    table::Session w;
    w.use(f.dir() + "partlock.dbf")
        .append({{"part_num", Value::text("P-7")}, {"type", Value::text("C")}, {"user_id", Value::text("VY-COMM")}});
  }
  Station comm(f.dir());
  std::string owner;
  EXPECT_TRUE(editon(comm.p, comm.session, "PART", "P-7", "", "", false, true, &owner));
  EXPECT_EQ(owner, "VY-COMM");
  editoff(comm.p, comm.session, "PART", "P-7", "", "", true);
  EXPECT_TRUE(lock_rows(f.dir(), "partlock.dbf", "part_num")[0].deleted);
}

TEST(UserON, CommOwnerAndMissingRows) {
  UserFolder f;
  Station s(f.dir());
  auto up = s.sign_on('L');
  EXPECT_FALSE(UserON(s.p, s.session, " vy-comm ", false));
  auto running = create_held(f.dir(), instance_marker_name("0"));
  EXPECT_TRUE(UserON(s.p, s.session, "Vy-Comm", false));
  EXPECT_FALSE(UserON(s.p, s.session, "Vy-Comm", true));  // a comm program asks: never
  EXPECT_TRUE(UserON(s.p, s.session, "shop1 # ann", false));  // the caller's own row
  EXPECT_FALSE(UserON(s.p, s.session, "SHOP6 # nobody", false));
}

}  // namespace
}  // namespace vy::frame
