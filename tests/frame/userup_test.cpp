/*
 * Signs programs on to a fresh data folder in each test and checks whether they may go on, which
 * numbered messages they ask, and what rows they leave in the tables. A competing program is a
 * real child process, so it can be killed without signing off. The program under test runs in this
 * process through a Station, whose scripted prompt records each question. A UserUp has to stay
 * alive for as long as its sign-on is to last. The later tests use the same folder for the checks
 * that no other user is on, the clearing of edit locks and the change of master station.
 */
#include "frame/userup.h"

#include <gtest/gtest.h>

#include <fstream>

#include "frame/markers.h"
#include "platform/text/text.h"
#include "user_fixture.h"

namespace vy::frame {
namespace {

using testing::SignedOnElsewhere;
using testing::Station;
using testing::UserFolder;

struct Row {
  std::string user_id, systype;
  bool logged, deleted;
};

// Goes by record number, so deleted rows are returned too, in the order they were appended. The
// tests rely on this: the program that signed on first in an empty table is at index 0. The
// session is local and read-only, so looking leaves no work area open.
std::vector<Row> user_rows(const std::string& dir) {
  table::Session s;
  table::WorkArea& u = s.use(dir + "usertbl.dbf", {.readOnly = true});
  std::vector<Row> rows;
  for (uint32_t r = 1; r <= u.recordCount(); ++r) {
    u.go(r);
    rows.push_back({text::trim(u.field("user_id").asText()), text::trim(u.field("systype").asText()),
                    u.field("logged").asLogical(), u.isDeleted()});
  }
  return rows;
}

// The identity is spelled "SHOP2 # bob" in one process and "shop2 # BOB" in the other, so the
// refusal of the second 'L' also shows that letter case doesn't count.
TEST(SignOn, SecondProgramOfTheSameIdentityAndKindIsRefused) {
  UserFolder f;
  SignedOnElsewhere first(f.dir(), "SHOP2 # bob", 'L');
  ASSERT_TRUE(first.signed_on());
  struct Case {
    char kind;
    bool goes_on;
    std::vector<int> messages;
  };
  const Case cases[] = {
      {'L', false, {3507}},  // the same identity and kind
      {'S', true, {}},       // another kind of the same identity signs on beside it
      {'G', true, {}},       // the snapshot program goes on without a row of its own
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    // A new station for each case starts with an empty list of questions, so the messages compared
    // belong to this case alone.
    Station second(f.dir(), "shop2 # BOB");
    // The UserUp is a temporary that ends with this statement, so an 'S' that signed on has gone
    // again before the next case.
    EXPECT_EQ(second.sign_on(c.kind)->ok2continue(), c.goes_on);
    EXPECT_EQ(second.messages(), c.messages);
  }
  EXPECT_TRUE(user_rows(f.dir())[0].logged);  // the first program's row stays as it was
}

TEST(SignOn, RowOfAKilledProgramIsTakenOverAtTheNextSignOn) {
  UserFolder f;
  {
    SignedOnElsewhere crashed(f.dir(), "SHOP1 # ann", 'L');
    SignedOnElsewhere other(f.dir(), "SHOP7 # eve", 'S');
    ASSERT_TRUE(crashed.signed_on() && other.signed_on());
    // SIGKILL gives the children no chance to sign off, so both rows stay marked as logged with
    // nobody holding them. Each kill also waits for its child to end, so the sign-on below can't
    // meet a process that is still dying.
    crashed.kill();
    other.kill();
  }
  Station s(f.dir());
  auto up = s.sign_on('L');
  EXPECT_TRUE(up->ok2continue());
  EXPECT_TRUE(s.messages().empty());
  std::vector<Row> rows = user_rows(f.dir());
  // Still two rows: the sign-on took over row 0 and appended none.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].user_id, "SHOP1 # ann");  // the same row, signed on again
  EXPECT_TRUE(rows[0].logged && !rows[0].deleted);
  EXPECT_TRUE(rows[1].deleted && !rows[1].logged);  // a stale row of another program is cleared
  // Held now: a program elsewhere sees this one signed on.
  SignedOnElsewhere again(f.dir(), "SHOP1 # ann", 'L');
  EXPECT_FALSE(again.signed_on());
}

// The other program signs on first and has row 0; this station has row 1. Destroying the UserUp is
// what signs this one off.
TEST(SignOn, SignOffLeavesTheRowUnheldAndNotLogged) {
  UserFolder f;
  SignedOnElsewhere other(f.dir(), "SHOP3 # cy", 'L');
  ASSERT_TRUE(other.signed_on());
  Station s(f.dir());
  auto up = s.sign_on('L');
  EXPECT_TRUE(isuserlocked(s.session, "shop3 # CY", "L", 1));
  EXPECT_FALSE(isuserlocked(s.session, "SHOP1 # ann", "L", 1));  // its own row
  // Returns only after the child has ended, so its sign-off is complete when the row is read.
  other.stop();
  EXPECT_FALSE(isuserlocked(s.session, "SHOP3 # cy", "L", 1));
  EXPECT_FALSE(user_rows(f.dir())[0].logged);
  up.reset();
  EXPECT_FALSE(user_rows(f.dir())[1].logged);
}

// Notices written for the kind L; now is 10:00:00.
struct NoticeCase {
  const char* name;
  const char* action;
  // Counted from the station's clock; a negative number puts the notice in the past.
  int minutes_ahead;
  char systype;
  bool deleted;
  bool goes_on;
  std::vector<std::string> params;  // of the message shown, when one is
  // 0 when the sign-on is to ask nothing.
  int message;
};

// A three-minute notice still ahead stops the start, even when its row is deleted; a ten-minute
// one only tells the user. The last two parameters of 3502 are the notice's time and a time three
// minutes earlier, but not one before now: 10:10:00 gives 10:07:00, while 10:02:00 would give
// 09:59:00 and so stays 10:02:00.
TEST(SignOn, ShutdownNotices) {
  const NoticeCase cases[] = {
      {"three minutes ahead", "Three_Minute_Shutdown", 3, 'L', false, false, {"CORVANE"}, 3501},
      {"three-minute notice deleted", "THREE_MINUTE_SHUTDOWN", 2, 'L', true, false, {"CORVANE"}, 3501},
      {"three-minute notice past", "Three_Minute_Shutdown", -1, 'L', false, true, {}, 0},
      {"for another kind", "Three_Minute_Shutdown", 3, 'S', false, true, {}, 0},
      {"ten minutes ahead", "Ten_Minute_Warning", 10, 'L', false, true,
       {"CORVANE", "CORVANE-COMM#0", "10:10:00", "10:07:00"}, 3502},
      {"ten-minute notice close", "Ten_Minute_Warning", 2, 'L', false, true,
       {"CORVANE", "CORVANE-COMM#0", "10:02:00", "10:02:00"}, 3502},
  };
  for (const NoticeCase& c : cases) {
    SCOPED_TRACE(c.name);
    UserFolder f;
    Station s(f.dir());
    {
      table::Session w;
      table::WorkArea& m = w.use(f.dir() + "commmsg.dbf");
      DateTime at = s.clock.now();
      // Only the milliseconds of the day change, which is enough because 10:00:00 plus or minus a
      // few minutes stays in the same day: three minutes ahead is 36,000,000 + 180,000.
      at.ms += c.minutes_ahead * 60 * 1000;
      m.append({{"user_id", Value::text("SHOP9 # x")}, {"systype", Value::text(std::string(1, c.systype))},
                {"action", Value::text(c.action)}, {"timedate", Value::dateTime(at)}});
      if (c.deleted) m.deleteRecord();
    }
    EXPECT_EQ(s.sign_on('L')->ok2continue(), c.goes_on);
    if (!c.message) {
      EXPECT_TRUE(s.prompt.asked.empty());
      continue;
    }
    ASSERT_EQ(s.prompt.asked.size(), 1u);
    EXPECT_EQ(s.prompt.asked[0].number(), c.message);
    EXPECT_EQ(s.prompt.asked[0].params, c.params);
    EXPECT_EQ(s.prompt.asked[0].title, "Notice");
  }
}

// The folder's vywin.ini names SHOP1 # ann as master, which is the default identity of a Station.
// The same notice, one minute ahead, is passed over there and stops the 'C' program of SHOP5.
TEST(SignOn, TheMasterStationsCommProgramReadsNoNotices) {
  UserFolder f;
  Station s(f.dir());
  {
    table::Session w;
    DateTime at = s.clock.now();
    at.ms += 60 * 1000;
    w.use(f.dir() + "commmsg.dbf")
        .append({{"systype", Value::text("C")}, {"action", Value::text("Three_Minute_Shutdown")},
                 {"timedate", Value::dateTime(at)}});
  }
  EXPECT_TRUE(s.sign_on('C')->ok2continue());
  Station elsewhere(f.dir(), "SHOP5 # dan");  // not the master station
  EXPECT_FALSE(elsewhere.sign_on('C')->ok2continue());
  EXPECT_EQ(elsewhere.messages(), std::vector<int>{3501});
}

TEST(SignOn, NoticeTableMissingStopsTheStartWithoutAMessage) {
  UserFolder f;
  // Only the memo file goes; the .dbf stays, so the table is there but can't be opened whole.
  std::filesystem::remove(f.dir() + "commmsg.fpt");
  Station s(f.dir());
  EXPECT_FALSE(s.sign_on('L')->ok2continue());
  EXPECT_TRUE(s.prompt.asked.empty());
}

// A table that can't be opened because another process has it exclusively must keep its rows, and
// the sign-on goes on without it. Only a file that isn't a table is replaced by an empty one.
TEST(SignOn, NoticeTableIsRebuiltOnlyWhenDamaged) {
  UserFolder f;
  {
    table::Session w;
    w.use(f.dir() + "commmsg.dbf").append({{"user_id", Value::text("KEEP ME")}});
  }
  {
    // Out of reach for now: another program has it to itself.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
      table::Session w;
      w.use(f.dir() + "commmsg.dbf", {.exclusive = true});
      char c = '1';
      (void)!::write(ready[1], &c, 1);
      // Keeps the table open until SIGKILL, and keeps the child from running on into the rest of
      // the test.
      for (;;) ::pause();
    }
    char c;
    // Blocks until the child has the table open, so the sign-on below is sure to find it taken.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    Station s(f.dir());
    EXPECT_TRUE(s.sign_on('L')->ok2continue());
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    table::Session w;
    table::WorkArea& m = w.use(f.dir() + "commmsg.dbf");
    ASSERT_EQ(m.recordCount(), 1u);
    EXPECT_EQ(text::trim(m.field("user_id").asText()), "KEEP ME");
  }
  {
    std::ofstream(f.dir() + "commmsg.dbf", std::ios::binary | std::ios::trunc) << "not a table";
    Station s(f.dir());
    EXPECT_TRUE(s.sign_on('L')->ok2continue());
    table::Session w;
    EXPECT_EQ(w.use(f.dir() + "commmsg.dbf").recordCount(), 0u);  // made anew, empty
  }
}

// The caller's own sign-on doesn't count as another user. While another program is on, the answer
// is false, unless the user is asked and the scripted answer 1 lets the work go on.
TEST(SignOn, AllUsersOff) {
  UserFolder f;
  Station s(f.dir());
  auto up = s.sign_on('L');
  EXPECT_TRUE(AllUsersOff(s.p, s.session));
  SignedOnElsewhere other(f.dir(), "SHOP4 # flo", 'L');
  ASSERT_TRUE(other.signed_on());
  EXPECT_FALSE(AllUsersOff(s.p, s.session));
  // A new prompt also drops the questions asked so far, so at(0) below is the one from the next
  // call.
  s.prompt = ScriptedPrompt({1});
  EXPECT_TRUE(AllUsersOff(s.p, s.session, true, "rebuild tables and indexes."));
  EXPECT_NE(s.prompt.asked.at(0).text().find("rebuild tables and indexes."), std::string::npos);
  other.stop();
  EXPECT_TRUE(AllUsersOff(s.p, s.session));
  // A held marker of comm group 0 counts as a user although it has no row in the user table; the
  // last argument of the second call below leaves it out.
  auto comm = create_held(f.dir(), instance_marker_name("0"));
  EXPECT_FALSE(AllUsersOff(s.p, s.session));
  EXPECT_TRUE(AllUsersOff(s.p, s.session, false, "", "L", true));
}

// The program name in the command line decides the owner, also with arguments after it; for other
// programs it is the identity in capitals.
TEST(EditLockOwner, FromTheCommandLine) {
  Program p;
  p.identity = "Shop1 # ann";
  const std::pair<const char*, const char*> cases[] = {
      {"/opt/corvane/vycomm", "VY-COMM"}, {"/opt/ManyComm -x", "MN-COMM"}, {"/opt/vylink", "SHOP1 # ANN"}};
  for (const auto& [line, owner] : cases) {
    p.mcommandline = line;
    EXPECT_EQ(edit_lock_owner(p), owner) << line;
  }
}

// Rows of every table Clear_Edit_Locks looks at, each with its owner.
void write_owned_rows(const std::string& dir) {
  table::Session w;
  // The first two differ only in letter case and both belong to the comm program. The next two
  // contain its name with something added after or before it, so a match on part of the name would
  // show.
  for (const char* owner : {"Vy-Comm", "VY-COMM", "Vy-Comm2", "XVy-Comm", "SHOP1 # ann"}) {
    w.use(dir + "ordlock.dbf").append({{"order", Value::text("A1")}, {"user_id", Value::text(owner)}});
    w.use(dir + "kitlock.dbf").append({{"kit", Value::text("K1")}, {"user_id", Value::text(owner)}});
    w.use(dir + "partlock.dbf").append({{"part_num", Value::text("P1")}, {"user_id", Value::text(owner)}});
    w.closeAll();
  }
  table::WorkArea& m = w.use(dir + "commmsg.dbf");
  m.append({{"user_id", Value::text("Vy-Comm")}, {"systype", Value::text("L")}});
  m.append({{"user_id", Value::text("Vy-Comm")}, {"systype", Value::text("S")}});
  table::WorkArea& h = w.use(dir + "halt.dbf");
  h.append({{"user_id", Value::text("VY-COMM")}, {"commgroup", Value::text("0")}});
  h.append({{"user_id", Value::text("VY-COMM")}, {"commgroup", Value::text("3")}});
}

// The owners of the rows left (not deleted) in a table.
std::vector<std::string> left_in(const std::string& dir, const std::string& table, const char* field = "user_id") {
  table::Session w;
  table::WorkArea& a = w.use(dir + table);
  std::vector<std::string> left;
  // Moves with goTop and skip, which pass over deleted rows here, unlike the record numbers used
  // in user_rows.
  for (a.goTop(); !a.eof(); a.skip(1)) left.push_back(text::trim(a.field(field).asText()));
  return left;
}

TEST(ClearEditLocks, DeletesTheCommProgramsOwnRowsOnly) {
  UserFolder f;
  write_owned_rows(f.dir());
  Station s(f.dir());
  s.p.mcommandline = "/opt/corvane/vycomm";
  Clear_Edit_Locks(s.p, s.session);
  const std::vector<std::string> others = {"Vy-Comm2", "XVy-Comm", "SHOP1 # ann"};
  for (const char* t : {"ordlock.dbf", "kitlock.dbf", "partlock.dbf"}) EXPECT_EQ(left_in(f.dir(), t), others) << t;
  // Both notices have the comm program as owner, but only the one for the kind L is deleted.
  EXPECT_EQ(left_in(f.dir(), "commmsg.dbf", "systype"), std::vector<std::string>{"S"});
  EXPECT_TRUE(left_in(f.dir(), "halt.dbf").empty());
  EXPECT_TRUE(s.session.areas().empty());
}

// While the marker of group 3 is held, the order locks stay, since their rows name no group. Halt
// rows do, so the one of this station's group 0 goes and that of group 3 stays. Once the marker is
// closed, the same call deletes the two comm locks: 5 rows become 3.
TEST(ClearEditLocks, LeavesCommLocksAloneWhileAnotherCommGroupRuns) {
  UserFolder f;
  write_owned_rows(f.dir());
  auto group3 = create_held(f.dir(), instance_marker_name("3"));
  ASSERT_TRUE(group3);
  Station s(f.dir());
  s.p.mcommandline = "/opt/corvane/vycomm";
  Clear_Edit_Locks(s.p, s.session);
  EXPECT_EQ(left_in(f.dir(), "ordlock.dbf").size(), 5u);
  EXPECT_EQ(left_in(f.dir(), "halt.dbf", "commgroup"), std::vector<std::string>{"3"});
  group3->close();
  Clear_Edit_Locks(s.p, s.session);
  EXPECT_EQ(left_in(f.dir(), "ordlock.dbf").size(), 3u);
}

TEST(SingleUsr, MakesThisStationTheMaster) {
  UserFolder f;
  Station s(f.dir(), "SHOP8 # gus");
  SingleUsr(s.p, s.settings);
  // The folder starts with SHOP1 # ann as master, so this text can only come from the call.
  EXPECT_NE(f.read("vywin.ini").find("Master=SHOP8 # gus"), std::string::npos);
}

}  // namespace
}  // namespace vy::frame
