// Footage left per controller, unneeded temporary patterns, and the export-file move.
#include "engine_fixture.h"
#include "frame/markers.h"

namespace vy::link::testing {
namespace {

// Scans the table through a session of its own and returns the text of `field` in the first row
// whose numeric `key` equals the second argument, which the pattern tests use for a pattern
// number. With no such row it returns "?", which atof turns into 0, so an expected stamp of 0 does
// not prove that the row exists.
std::string field_of(const std::string& file, double machine, const char* key, const char* field) {
  table::Session s;
  table::WorkArea& a = s.use(file);
  for (a.goTop(); !a.eof(); a.skip())
    if (a.field(key).asNumber() == machine) return expr::valueText(a.field(field));
  return "?";
}

// Orders add their footage less the feet used. Controller 3 gets 100.4 + (50 - 10) = 140.4, stored
// as 140, and the 20.6 of controller 104 is stored as 21. The finished order and the one on hold
// add nothing, and the lower-case status "machine" still counts.
TEST_F(EngineTest, FootageLeftCountsOrdersAtTheControllerScheduledOrSequencedAndNotOnHold) {
  controller(3);
  controller(4);
  controller(104);
  auto order = [&](double machine, const char* status, double footage, double used, bool hold = false) {
    row("schedule", {{"machine", Value::number(machine)}, {"status", Value::text(status)},
                     {"footage", Value::number(footage)}, {"foots_used", Value::number(used)},
                     {"hold", Value::logical(hold)}});
  };
  order(3, "machine", 100.4, 0);
  order(3, "SCHED", 50, 10);
  order(3, "DONE", 999, 0);
  order(3, "SEQD", 500, 0, true);
  order(104, "SEQD", 20.6, 0);
  vycomm& e = started();
  e.update_footage_left_in_poll();
  // The engine's tables are closed before the results are read, because field_of opens the same
  // files through another session.
  session.closeAll();
  EXPECT_EQ(text::rtrim(field_of(data_ + "/poll.dbf", 3, "machine", "ftgleft")), "140");
  EXPECT_EQ(text::rtrim(field_of(data_ + "/poll.dbf", 4, "machine", "ftgleft")), "0");
  EXPECT_EQ(text::rtrim(field_of(data_ + "/poll.dbf", 104, "machine", "ftgleft")), "21") << "every group";
}

TEST_F(EngineTest, TemporaryPatternsNoOrderOnTheirMachineUsesAreStamped) {
  // A stamp of 0 in `minutes` means that the pattern has not been marked yet.
  auto pattern = [&](double number, double machine, bool temporary, double stamp = 0) {
    row("patterns", {{"pattern", Value::number(number)}, {"machine", Value::number(machine)},
                     {"dont_save", Value::logical(temporary)}, {"minutes", Value::number(stamp)}});
  };
  pattern(1, 3, true);       // used by an order on machine 3
  pattern(2, 3, true);       // used only on machine 4
  pattern(3, 3, false);      // kept
  pattern(4, 3, true, 77);   // already stamped
  // A pattern is tied to a machine through its items: the item gives the order, the order gives
  // the machine. Pattern 2 belongs to machine 3, but its only item leads to order 2 on machine 4,
  // so it counts as unneeded.
  row("schedule", {{"ordid", Value::number(1)}, {"machine", Value::number(3)}});
  row("schedule", {{"ordid", Value::number(2)}, {"machine", Value::number(4)}});
  row("items", {{"ordid", Value::number(1)}, {"pattern", Value::number(1)}});
  row("items", {{"ordid", Value::number(2)}, {"pattern", Value::number(2)}});
  vycomm& e = started();
  e.mark_unneeded_patterns();
  // The stamp is in whole minutes, hence the floor. The fake clock stands still, so the time read
  // here equals the time of the marking.
  const double now = std::floor(e.now_minutes());
  session.closeAll();
  auto stamp = [&](double p) { return std::atof(field_of(data_ + "/patterns.dbf", p, "pattern", "minutes").c_str()); };
  EXPECT_EQ(stamp(1), 0);
  EXPECT_EQ(stamp(2), now);
  EXPECT_EQ(stamp(3), 0);
  EXPECT_EQ(stamp(4), 77);
  // 3725 seconds are 1 * 3600 + 2 * 60 + 5.
  EXPECT_EQ(vycomm::sec2time(3725), "01:02:05");
}

// Only a pattern's own items count, however many there are and wherever they lie in the table.
TEST_F(EngineTest, APatternsItemsAreAllLookedAtAndNoOthers) {
  auto pattern = [&](double number) {
    row("patterns", {{"pattern", Value::number(number)}, {"machine", Value::number(3)},
                     {"dont_save", Value::logical(true)}});
  };
  row("schedule", {{"ordid", Value::number(1)}, {"machine", Value::number(3)}});
  row("schedule", {{"ordid", Value::number(2)}, {"machine", Value::number(4)}});
  pattern(5);  // its first item on machine 4, a later one on machine 3: used
  pattern(6);  // its only item on machine 3 is deleted
  pattern(7);  // no item; those of pattern 8 come next in the tag
  // The items are appended in the order 5, 8, 6, 5, 5, so those of pattern 5 do not lie together
  // in the table.
  row("items", {{"ordid", Value::number(2)}, {"pattern", Value::number(5)}});
  row("items", {{"ordid", Value::number(1)}, {"pattern", Value::number(8)}});
  row("items", {{"ordid", Value::number(1)}, {"pattern", Value::number(6)}});
  {
    table::Session s;
    table::WorkArea& items = s.use(data_ + "/items.dbf");
    // The item of pattern 6 was the last one appended, so goBottom lands on it. Rows added before
    // this block would make it delete another pattern's item.
    items.goBottom();
    items.deleteRecord();
  }
  row("items", {{"ordid", Value::number(2)}, {"pattern", Value::number(5)}});
  // Only this third item of pattern 5 leads to machine 3. A search that gave up after the first or
  // second item would stamp the pattern wrongly.
  row("items", {{"ordid", Value::number(1)}, {"pattern", Value::number(5)}});
  vycomm& e = started();
  e.mark_unneeded_patterns();
  const double now = std::floor(e.now_minutes());
  session.closeAll();
  auto stamp = [&](double p) { return std::atof(field_of(data_ + "/patterns.dbf", p, "pattern", "minutes").c_str()); };
  EXPECT_EQ(stamp(5), 0);
  EXPECT_EQ(stamp(6), now);
  EXPECT_EQ(stamp(7), now);
}

class ExportMove : public EngineTest {
 protected:
  // The ini text replaces the empty one from the fixture's constructor and has to be on disk
  // before started() loads the engine.
  vycomm& exporting(const std::string& file) {
    ini("[Vy_Comm]\r\nOutPutProd=TRUE\r\nProdOutFile=" + file + "\r\n[VyComm]\r\nDualHistFormat=T\r\n");
    return started();
  }
  void buffer(const std::string& name, const std::string& text) const {
    std::ofstream(data_ + "/" + name, std::ios::binary) << text;
  }
};

// The buffer waits in the data folder as long as the target exists, and the first tick after its
// removal moves it. The waiting is no failure, so nothing is listed.
TEST_F(ExportMove, AnUncollectedExportFileIsNeverOverwritten) {
  fs::create_directories(data_ + "/out");
  vycomm& e = exporting(data_ + "/out/prod.txt");
  buffer("ProdOut.buf", "new lines\r\n");
  std::ofstream(data_ + "/out/prod.txt") << "not yet collected\r\n";
  e.tick();
  EXPECT_EQ(read(data_ + "/out/prod.txt"), "not yet collected\r\n");
  EXPECT_EQ(read(data_ + "/ProdOut.buf"), "new lines\r\n");
  EXPECT_TRUE(e.lstErrors().empty());

  fs::remove(data_ + "/out/prod.txt");
  e.tick();
  EXPECT_EQ(read(data_ + "/out/prod.txt"), "new lines\r\n");
  EXPECT_FALSE(fs::exists(data_ + "/ProdOut.buf"));
}

// The second buffer takes only the folder from ProdOutFile; its own name stays and the extension
// becomes .del. It obeys the same rule of not replacing a file that is still there.
TEST_F(ExportMove, TheSecondBufferGoesBesideTheExportFile) {
  fs::create_directories(data_ + "/out");
  vycomm& e = exporting(data_ + "/out/prod.txt");
  buffer("ExpProdOut.buf", "dual\r\n");
  e.tick();
  EXPECT_EQ(read(data_ + "/out/ExpProdOut.del"), "dual\r\n");
  buffer("ExpProdOut.buf", "second\r\n");
  e.tick();
  EXPECT_EQ(read(data_ + "/out/ExpProdOut.del"), "dual\r\n") << "not collected yet";
  EXPECT_EQ(read(data_ + "/ExpProdOut.buf"), "second\r\n");
}

TEST_F(ExportMove, AFailureIsReportedFirstThenAtMostEveryTenMinutes) {
  // The target folder is not created, so each move fails while the buffer stays and is tried again
  // at the next tick.
  vycomm& e = exporting(data_ + "/missing/prod.txt");
  buffer("ProdOut.buf", "lines\r\n");
  const std::string log = data_ + "/Error.txt";
  e.tick();
  ASSERT_EQ(messages_listed(e), 1u);
  const std::string block = read(log);
  EXPECT_NE(block.find("Date of PRODOUT error = 03/10/2026 at 08:00:00\r\n"), std::string::npos) << block;
  EXPECT_NE(block.find("Unable to rename PRODOUT.BUF file   9999\r\nto file: " + data_ + "/missing/prod.txt\r\n"
                       "Error number = 9999\r\nError message = \r\n--------------------\r\n \r\n"),
            std::string::npos)
      << block;
  // Failing ticks from 08:01 to 08:09 stay quiet after the report of 08:00. The limit is
  // inclusive: 08:10, exactly ten minutes later, reports again.
  for (int minute = 1; minute < 10; ++minute) {
    clock.set(at(2026, 3, 10, 8, minute));
    e.tick();
  }
  EXPECT_EQ(messages_listed(e), 1u) << "not again within ten minutes";
  clock.set(at(2026, 3, 10, 8, 10));
  e.tick();
  EXPECT_EQ(messages_listed(e), 2u) << "a lasting failure again after ten minutes";

  // With the folder in place the buffer still waiting from the start is moved, and that success
  // sets lastprodouterror back to 0.
  fs::create_directories(data_ + "/missing");
  clock.set(at(2026, 3, 10, 8, 11));
  e.tick();
  EXPECT_EQ(e.lastprodouterror, 0) << "a success ends the failure";
  buffer("ProdOut.buf", "more\r\n");
  fs::remove_all(data_ + "/missing");
  // Only two minutes have passed since the report of 08:10. The message comes now because the
  // success in between ended the earlier failure.
  clock.set(at(2026, 3, 10, 8, 12));
  e.tick();
  EXPECT_EQ(messages_listed(e), 3u) << "a new failure is reported at once";
}

TEST_F(ExportMove, NothingMovesWithTheSqlExportOrWithTheExportOff) {
  fs::create_directories(data_ + "/out");
  ini("[Vy_Comm]\r\nOutPutProd=FALSE\r\nProdOutFile=" + data_ + "/out/prod.txt\r\n");
  vycomm& e = started();
  buffer("ProdOut.buf", "lines\r\n");
  e.tick();
  EXPECT_FALSE(fs::exists(data_ + "/out/prod.txt"));
  // Both switches are set on the running engine, since the ini had the export off. ProdOut.buf is
  // still there from the first half, so this tick finds both buffers and must leave both alone.
  e.track.Export = e.cfg.sqlexport = true;
  buffer("ExpProdOut.buf", "dual\r\n");
  e.tick();
  EXPECT_FALSE(fs::exists(data_ + "/out/prod.txt"));
  EXPECT_FALSE(fs::exists(data_ + "/out/ExpProdOut.del"));
}

// The result is an errno value: EEXIST with both files left in place, or 0 once the target is gone
// and the source has been moved.
TEST(RenameNoReplace, KeepsAnExistingTarget) {
  test_support::TempDir d;
  const std::string a = d.path() + "/a", b = d.path() + "/b";
  std::ofstream(a) << "A";
  std::ofstream(b) << "B";
  EXPECT_EQ(frame::rename_noreplace(a, b), EEXIST);
  fs::remove(b);
  EXPECT_EQ(frame::rename_noreplace(a, b), 0);
  EXPECT_FALSE(fs::exists(a));
}

}  // namespace
}  // namespace vy::link::testing
