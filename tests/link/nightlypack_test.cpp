// The nightly reindex and pack of comm group 0 on a clock the test sets: notices, the system
// lock, the wait for sessions to end, MAKE and pack through their host interfaces.
#include "frame/user_fixture.h"
#include "frame/texts.h"
#include "frame/userup.h"
#include "link/rs485.h"
#include "runcontrol_fixture.h"

namespace vy::link::testing {
namespace {

// Drives reindex_pack at chosen clock times and checks what each call leaves behind: rows in
// commmsg.dbf, the Stop.Run lock, the engine's flags, vywin.ini and the texts sent to the engine's
// view. A test writes the ini text, calls control() for the engine and its run control, signs on
// other programs where needed, then steps the clock with pack_at. The calls build on each other,
// because flags and the lock left by one call steer the next. Activity collects the shown texts so
// that a test can search them by part.
class Activity : public EngineView {
 public:
  void updatevalue(const std::string& text) override { texts.push_back(text); }
  bool shown(const std::string& part) const {
    for (const std::string& t : texts)
      if (t.find(part) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> texts;
};

class NightlyPack : public RunControlTest {
 protected:
  // 7200 seconds after midnight puts the pack at 02:00, so the ten-minute warning is due from
  // 01:50. Tests that need other settings write the ini text again.
  NightlyPack() { ini("[Vy_Comm]\r\nTimeToPackFiles=7200\r\n"); }
  ~NightlyPack() override { own.reset(); }

  // The engine's own session row in usertbl, signed on again after the MAKE.
  void sign_on_engine() {
    program.identity = "SHOP1 # ann";
    own = std::make_unique<frame::UserUp>(program, settings, session, 'C');
    // Registered as a job because the pack itself asks for "signon" by name once the tables are
    // rebuilt; own must therefore outlive the run control's calls.
    jobs.add("signon", [this](vycomm&, const JobArgs&) { return own->Init(); });
  }
  std::vector<std::string> notices() {
    table::Session s;
    table::WorkArea& a = s.use(data_ + "/commmsg.dbf");
    std::vector<std::string> rows;
    // Character fields are padded with blanks, so each is trimmed before joining. A row reads as
    // user, system type, action and pack moment, in table order.
    for (a.goTop(); !a.eof(); a.skip())
      rows.push_back(text::trim(a.field("user_id").asText()) + " " + text::trim(a.field("systype").asText()) + " " +
                     text::trim(a.field("action").asText()) + " " +
                     expr::dateTimeText(a.field("timedate").asDateTime()));
    return rows;
  }
  // One call stands for one tick of the engine's clock: it sets the time first, then lets
  // reindex_pack decide what is due.
  void pack_at(int h, int m, int s = 0, int day = 10) {
    clock.set(at(2026, 3, day, h, m, s));
    rc->reindex_pack();
  }

  std::unique_ptr<frame::UserUp> own;
  Activity view;
};

TEST_F(NightlyPack, NoticesLockWaitThenMakeAndPack) {
  control();
  engine->attach(&view, nullptr);
  sign_on_engine();
  // The same user as the engine's own row but with type L instead of C, so a notice sent to the
  // wrong row would show in the comparison.
  frame::testing::SignedOnElsewhere main_program(data_ + "/", "SHOP1 # ann", 'L');
  ASSERT_TRUE(main_program.signed_on());
  // A deleted row the pack removes.
  {
    table::Session s;
    table::WorkArea& h = s.use(data_ + "/halt.dbf");
    h.append({{"user_id", Value::text("gone")}, {"commgroup", Value::text("0")}});
    // Deleting only marks an xBase row, which stays in the file until a pack; the record count of
    // zero at the end proves that the pack ran on this table.
    h.deleteRecord();
  }

  pack_at(1, 49);
  EXPECT_TRUE(notices().empty());
  pack_at(1, 50, 30);
  const std::string moment = expr::dateTimeText(at(2026, 3, 10, 2, 0));
  EXPECT_EQ(notices(), (std::vector<std::string>{"SHOP1 # ann L Ten_Minute_Warning " + moment}))
      << "the other program on this station, never the engine's own row";
  EXPECT_TRUE(engine->Ten_Minute_Warning);
  EXPECT_TRUE(frame::OkToRun(program.datadir));
  pack_at(1, 52);
  EXPECT_EQ(notices().size(), 1u) << "sent once";

  pack_at(1, 57, 30);
  EXPECT_TRUE(engine->Three_Minute_Shutdown);
  // The engine holds the lock through this handle: positive while Stop.Run is held, -1 again after
  // the pack.
  EXPECT_GT(engine->stopfilehndl, 0);
  EXPECT_FALSE(frame::can_create(program.datadir, "Stop.Run")) << "the system is locked";
  EXPECT_EQ(notices().back(), "SHOP1 # ann L Three_Minute_Shutdown " + moment);

  // The session does not end: the lock stays, the next call asks again.
  pack_at(1, 58, 30);
  EXPECT_EQ(notices().back(), "SHOP1 # ann L Shutdown_Now " + moment);
  EXPECT_FALSE(engine->Files_Packed);
  EXPECT_FALSE(frame::can_create(program.datadir, "Stop.Run"));
  EXPECT_FALSE(view.shown("Reindexing all Tables"));

  main_program.stop();
  const size_t sent = notices().size();
  calls.clear();
  // The engine owns the object after the reset; the plain pointer is kept only to read the counter
  // afterwards.
  auto* port = new rs485(*engine);
  engine->Rs485.reset(port);
  // Both counters start away from zero, so finding zero later shows that the pack reset them.
  port->LogRecCount = 9;
  engine->ProclogCount = 5;
  // With the other session gone, the call goes on from the lock to the pack, already at 01:59:30
  // and without waiting for 02:00.
  pack_at(1, 59, 30);
  EXPECT_EQ(port->LogRecCount, 0) << "the communication log's ring recounts its table";
  EXPECT_EQ(engine->ProclogCount, 0);
  EXPECT_EQ(notices().size(), sent) << "nobody left to notify";
  EXPECT_TRUE(view.shown("Reindexing all Tables"));
  EXPECT_TRUE(view.shown("Packing all Tables"));
  EXPECT_TRUE(view.shown(frame::translatemessage(802, {"poll.dbf"}))) << "the dictionary's progress, table by table";
  EXPECT_TRUE(engine->Files_Packed);
  EXPECT_FALSE(engine->Ten_Minute_Warning || engine->Three_Minute_Shutdown);
  EXPECT_EQ(engine->stopfilehndl, -1);
  EXPECT_TRUE(frame::OkToRun(program.datadir)) << "the lock is released";
  EXPECT_NE(std::find(calls.begin(), calls.end(), "signon"), calls.end());
  EXPECT_TRUE(own->ok2continue());
  const std::string ini_text = read(data_ + "/vywin.ini");
  EXPECT_NE(ini_text.find("Files_Packed=TRUE"), std::string::npos);
  EXPECT_NE(ini_text.find("LastPackDate=03/10/2026"), std::string::npos) << ini_text;
  EXPECT_NE(read(data_ + "/Error.txt").find("CORVANE-COMM"), std::string::npos) << "the pack block";
  {
    table::Session s;
    EXPECT_EQ(s.use(data_ + "/halt.dbf").recordCount(), 0u) << "the deleted row is packed away";
  }

  // Done for this window; the first call outside it clears the flag.
  view.texts.clear();
  pack_at(2, 5);
  EXPECT_FALSE(view.shown("Packing"));
  EXPECT_TRUE(engine->Files_Packed);
  pack_at(3, 0);
  EXPECT_FALSE(engine->Files_Packed);
}

TEST_F(NightlyPack, PackTimeZeroIsTheComingMidnight) {
  // 86400 seconds is 24:00, which the engine turns into 0. Seen from 23:50 on 10 March, the pack
  // moment is therefore 00:00 on 11 March.
  ini("[Vy_Comm]\r\nTimeToPackFiles=86400\r\n");
  control();
  frame::testing::SignedOnElsewhere main_program(data_ + "/", "SHOP2 # bob", 'L');
  // One second short of ten minutes before midnight sends nothing; 23:50:00 exactly does.
  pack_at(23, 49, 59);
  EXPECT_TRUE(notices().empty());
  pack_at(23, 50);
  EXPECT_EQ(notices(), (std::vector<std::string>{"SHOP2 # bob L Ten_Minute_Warning " +
                                                 expr::dateTimeText(at(2026, 3, 11, 0, 0))}));
  EXPECT_DOUBLE_EQ(engine->TimeToPackFiles, 0);
}

TEST_F(NightlyPack, OtherGroupsAndASwitchedOffReindexNeverPack) {
  frame::testing::SignedOnElsewhere main_program(data_ + "/", "SHOP2 # bob", 'L');
  for (const char* group : {"1", "9"}) {
    control(group);
    // These minutes fall in the warning, shutdown and packing stages that group 0 goes through in
    // the first test.
    for (int m : {50, 58, 59}) pack_at(1, m, 30);
    EXPECT_TRUE(notices().empty()) << group;
    EXPECT_FALSE(engine->Files_Packed || engine->Ten_Minute_Warning || engine->Three_Minute_Shutdown) << group;
    EXPECT_TRUE(frame::OkToRun(program.datadir)) << group;
    rc.reset();
  }
  ini("[Vy_Comm]\r\nTimeToPackFiles=7200\r\n[VyCommon]\r\nReIndex=F\r\n");
  control("0");
  for (int m : {50, 58, 59}) pack_at(1, m, 30);
  EXPECT_TRUE(notices().empty());
  EXPECT_FALSE(engine->Files_Packed);
}

TEST_F(NightlyPack, AStartInsideTheWindowWithoutLockPacksAtOnceUnlessAlreadyPacked) {
  ini("[Vy_Comm]\r\nTimeToPackFiles=7200\r\nFiles_Packed=TRUE\r\n");
  control();
  engine->attach(&view, nullptr);
  engine->Files_Packed = true;
  pack_at(2, 3);
  EXPECT_FALSE(view.shown("Packing")) << "packed earlier: nothing happens";
  EXPECT_TRUE(engine->Files_Packed);

  // Only the ini text changes here, while the engine's flag is still true. The next call packs all
  // the same, so the value in the file decides.
  ini("[Vy_Comm]\r\nTimeToPackFiles=7200\r\nFiles_Packed=FALSE\r\n");
  pack_at(2, 4);
  EXPECT_TRUE(view.shown("Packing all Tables")) << "shut-down request with nobody running, then the pack";
  EXPECT_TRUE(engine->Files_Packed);
  EXPECT_TRUE(frame::OkToRun(program.datadir));
  EXPECT_NE(read(data_ + "/vywin.ini").find("Files_Packed=TRUE"), std::string::npos);
}

}  // namespace
}  // namespace vy::link::testing
