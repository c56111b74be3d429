/*
 * Checks how booked production records raise the counters of equipment pieces and when a piece
 * asks for maintenance or reports the end of its life. SetUp lays down three controllers and three
 * groups of limits; a test adds pieces, book() puts a record of machine 101 through
 * update_equipment, and piece_row() and listed() show the stored counters, flags and number of
 * messages. Counters and sent flags stay in the table between bookings, so the order of book()
 * calls within a test decides what is due.
 */
#include "production/equipment.h"

#include <gmock/gmock.h>

#include "production/production_fixture.h"

namespace vy::production::testing {
namespace {

using ::testing::HasSubstr;

Value T(const std::string& s) { return Value::text(s); }
Value N(double n) { return Value::number(n); }

class Equipment : public ProductionTest {
 protected:
  void SetUp() override {
    make_engine("1");
    controller(101, true, {{"machdesc", T("Line 1")}});
    controller(102, true, {{"machdesc", T("Line 2")}});
    controller(103, true, {{"machdesc", T("Line 3")}});
    // PM at 100 ft, first warning at 50 %, last at 90 %; life at 500 ft.
    row("eqip_grp", {{"grpcode", T("ROLLS")}, {"firstmsg", N(50)}, {"lastmsg", N(90)}, {"feet2pm", N(100)},
                     {"feet2life", N(500)}});
    // QUIET has a PM limit but no warning percentages, and AGED below has a life by time and no
    // limits in feet, so the tests can look at counting and ageing separately.
    row("eqip_grp", {{"grpcode", T("QUIET")}, {"feet2pm", N(100)}});
    row("eqip_grp", {{"grpcode", T("AGED")}, {"firstmsg", N(50)}, {"lastmsg", N(90)}, {"time2life", N(24)}});
    engine->commgroup = "1";
  }
  // Adds a piece with its id, machine and group; more carries the counters, flags or dates that a
  // test wants it to start with. Machine 0 is used for a set that is not itself on a machine.
  void piece(const std::string& id, double machine, const std::string& group, Values more = {}) {
    Values v = {{"equip_id", T(id)}, {"machine", N(machine)}, {"grpcode", T(group)}};
    v.insert(v.end(), more.begin(), more.end());
    row("eqip_inv", v);
  }
  // One production record of machine 101 booked.
  void book(double footage_in, const std::string& reason = "", double qty = 2) {
    // The footage is in inches and the counters are in feet, so callers write 12 * 40 for 40 ft.
    // The row must be written first, because update_equipment is given nothing but the engine.
    history_row({{"type", T("1")}, {"machine", N(101)}, {"footage", N(footage_in)}, {"runtime", N(1.5)},
                 {"qty", N(qty)}, {"reason", T(reason)}, {"date", Value::date(Date::fromYmd(2026, 3, 10))},
                 {"time", T("08:01:02")}});
    update_equipment(*engine);
    session.closeAll();
  }
  // Finds the piece by its id with the bar behind it, so "R1" would not match a piece "R10", and
  // returns the remaining fields. An unknown id gives "missing", which fails the comparison with a
  // readable text.
  std::string piece_row(const std::string& id, const std::vector<std::string>& names) {
    const std::vector<std::string> all = rows("eqip_inv.dbf", [&] {
      std::vector<std::string> n{"equip_id"};
      n.insert(n.end(), names.begin(), names.end());
      return n;
    }());
    for (const std::string& r : all)
      if (r.rfind(id + "|", 0) == 0) return r.substr(id.size() + 1);
    return "missing";
  }
  size_t listed() { return link::testing::messages_listed(*engine); }
};

TEST_F(Equipment, CountersGrowAndEachThresholdWarnsOnce) {
  const link::testing::DeliveredMessages texts(data_);
  piece("R1", 101, "ROLLS");
  piece("R2", 102, "ROLLS");
  book(12 * 40);  // 40 ft: nothing due
  EXPECT_EQ(piece_row("R1", {"actfeet", "lifefeet", "actrun", "actparts", "frstmsent", "msgtype"}), "40|40|1.5|2|.F.|");
  EXPECT_EQ(piece_row("R2", {"actfeet"}), "0") << "installed on another machine";
  EXPECT_EQ(listed(), 0u);
  book(12 * 15);  // 55 ft: first PM warning
  EXPECT_EQ(piece_row("R1", {"frstmsent", "lastmsent", "msgtype"}), ".T.|.F.|P");
  EXPECT_THAT(link::testing::last_message(*engine), HasSubstr("Maintenance is due on equipment of this machine."));
  // Later checks compare with this count, so they test for new messages and do not depend on the
  // total so far.
  const size_t after_first = listed();
  book(12 * 10);  // 65 ft: nothing new
  EXPECT_EQ(listed(), after_first);
  book(12 * 30);  // 95 ft: last PM warning
  EXPECT_EQ(piece_row("R1", {"frstmsent", "lastmsent", "msgtype"}), ".T.|.T.|P");
  EXPECT_EQ(listed(), after_first + 1);
  // 95 + 405 is exactly 500 ft, so reaching the limit is enough. The piece already showed P for
  // maintenance, and the end of life turns that into B.
  book(12 * 405);  // 500 ft over its life: end of life, once
  EXPECT_EQ(piece_row("R1", {"msgtype"}), "B");
  EXPECT_THAT(link::testing::last_message(*engine), HasSubstr("reached the end of its life"));
  const size_t after_life = listed();
  book(12 * 10);
  EXPECT_EQ(listed(), after_life);
}

TEST_F(Equipment, FirstAndLastCrossedTogetherGiveOneMessage) {
  piece("R1", 101, "ROLLS");
  // 95 ft passes the marks at 50 and 90 ft in a single record: both flags are set, but one message
  // goes out.
  book(12 * 95);
  EXPECT_EQ(piece_row("R1", {"frstmsent", "lastmsent", "msgtype"}), ".T.|.T.|P");
  EXPECT_EQ(listed(), 1u);
}

TEST_F(Equipment, ReclaimedFeetAndManualPartsAndQuietGroups) {
  piece("R1", 101, "ROLLS");
  piece("Q1", 101, "QUIET");
  // Reason X leaves the feet at 0 while run time and parts still count. The second booking adds
  // its 95 ft normally.
  book(12 * 95, "X");
  EXPECT_EQ(piece_row("R1", {"actfeet", "actrun", "actparts"}), "0|1.5|2") << "reclaimed: no feet";
  book(12 * 95, "M", 0);
  EXPECT_EQ(piece_row("R1", {"actparts"}), "3") << "quantity 0 with reason M counts one part";
  EXPECT_EQ(piece_row("Q1", {"actfeet", "frstmsent", "msgtype"}), "95|.F.|") << "a group without percentages only counts";
}

TEST_F(Equipment, AMemberTurningPmWhileItsSetShowsLifeTurnsTheSetToBoth) {
  // The set starts with L. Its member reaches the first PM mark at 60 ft, and the set takes over
  // that flag and shows B for both.
  piece("SET", 0, "ROLLS", {{"msgtype", T("L")}});
  piece("R1", 101, "ROLLS", {{"set_id", T("SET")}});
  book(12 * 60);
  EXPECT_EQ(piece_row("R1", {"msgtype"}), "P");
  EXPECT_EQ(piece_row("SET", {"frstmsent", "lastmsent", "msgtype"}), ".T.|.F.|B");
}

TEST_F(Equipment, TheAgeLimitWarnsWithEveryRecordUntilTheLastPmWarningIsSent) {
  const DateTime old = link::testing::at(2026, 3, 1, 8, 0);
  piece("A1", 101, "AGED", {{"init_date", Value::dateTime(old)}});
  book(12);
  EXPECT_EQ(piece_row("A1", {"msgtype"}), "L");
  EXPECT_EQ(listed(), 1u);
  book(12);
  book(12);
  EXPECT_EQ(listed(), 3u) << "again on every record of the machine";
}

TEST_F(Equipment, OnceTheLastPmWarningIsOutTheAgeWarnsNoMore) {
  const DateTime old = link::testing::at(2026, 3, 1, 8, 0);
  // With the last warning already marked as sent, the age neither sends a message nor sets the
  // message type, though the piece is just as old as in the test before.
  piece("A2", 101, "AGED", {{"init_date", Value::dateTime(old)}, {"lastmsent", Value::logical(true)}});
  book(12);
  book(12);
  EXPECT_EQ(listed(), 0u);
  EXPECT_EQ(piece_row("A2", {"msgtype"}), "");
}

TEST_F(Equipment, ThePmStatusOfEachControllerIsItsMostUrgentPiece) {
  engine->track.PMTracking = true;
  // Machine 101 has a piece due for PM and one past its life, 600 of 500 ft, and life wins. On
  // machine 103 the piece is at 95 ft, but its final date has passed, so the status stays empty.
  piece("R1", 101, "ROLLS", {{"actfeet", N(60)}});                       // first PM
  piece("R2", 101, "ROLLS", {{"lifefeet", N(600)}});                     // life
  piece("R3", 102, "ROLLS", {{"actfeet", N(95)}});                       // last PM
  piece("R4", 103, "ROLLS", {{"actfeet", N(95)}, {"final_date", Value::date(Date::fromYmd(2026, 1, 1))}});
  row("poll", {{"machine", N(205)}, {"active", Value::logical(true)}, {"pmstatus", T("x")}});
  register_equipment_jobs(jobs);
  EXPECT_TRUE(jobs.run(*engine, "update_pmstatus_in_poll"));
  EXPECT_EQ(rows("poll.dbf", {"machine", "pmstatus"}),
            (std::vector<std::string>{"101|L", "102|P", "103|", "205|x"}));
  engine->track.PMTracking = false;
  EXPECT_FALSE(jobs.run(*engine, "update_pmstatus_in_poll")) << "tracking off: nothing done";
}

}  // namespace
}  // namespace vy::production::testing
