// The status reply layouts, checked against the simulated controllers' own answers, and the
// small rules of link supervision.
#include "link/statusreply.h"

#include <gtest/gtest.h>

#include <deque>

#include "controller-sim/controller_model.h"
#include "link/supervision.h"
#include "platform/text/text.h"

namespace vy::link {
namespace {

// Gives the day number plus milliseconds since midnight, without checking ranges: 08:02:01 becomes
// ((8 * 60 + 2) * 60 + 1) * 1000 = 28921000.
DateTime at(int y, int mo, int d, int h, int mi, int s = 0) {
  return {Date::fromYmd(y, mo, d).jd, ((h * 60 + mi) * 60 + s) * 1000};
}

// The reply a simulated controller gives, unit id first, joined as the engine joins it.
std::string reply_of(sim::Controller c) {
  sim::Controllers plant;
  plant.add(c);
  // The unit id goes in front of each part, not just the first, because ask_status strips it from
  // the later parts when it joins them.
  auto joined = ask_status(c.level, [&](const std::string& command) -> std::optional<std::string> {
    return c.unit + plant.answer(c.unit, command);
  });
  // A missing reply turns into an empty string, so the tests can pass the result straight on
  // without testing an optional.
  return joined.value_or("");
}

TEST(StatusReply, CommandByLevel) {
  // The levels sit on both sides of the two changes: 1.99 still takes "S" while 2.0 takes "?", and
  // 3.28 takes "?" while 3.29 starts asking by part with "?0".
  const std::pair<double, const char*> cases[] = {{0, "S"}, {1.11, "S"}, {1.99, "S"}, {2.0, "?"},
                                                  {3.28, "?"}, {3.29, "?0"}, {3.5, "?0"}};
  for (const auto& [level, command] : cases) EXPECT_EQ(status_command(level), command) << level;
}

TEST(StatusReply, PartsJoinAsTheLastCharacterSays) {
  std::vector<std::string> asked;
  // Each call to script empties the record, so asked shows the last exchange alone. The replies
  // are held by value and popped one per command, hence the mutable lambda; a script needs at
  // least as many replies as ask_status will ask for, since front() on an empty deque is
  // undefined.
  auto script = [&](std::deque<std::optional<std::string>> replies) {
    asked.clear();
    return [&asked, replies](const std::string& command) mutable -> std::optional<std::string> {
      asked.push_back(command);
      auto r = replies.front();
      replies.pop_front();
      return r;
    };
  };
  // A final 1 says the reply is complete in one part: the digit is dropped, the unit id stays and
  // no "?1" follows.
  EXPECT_EQ(ask_status(3.29, script({"01head1"})), "01head");
  EXPECT_EQ(asked, std::vector<std::string>{"?0"});
  // The first part has no closing digit, so the next is asked for; "01tail2" then loses both its
  // unit id and its 2 before it is appended.
  EXPECT_EQ(ask_status(3.29, script({"01head", "01tail2"})), "01headtail");
  // A second part without its closing digit is thrown away, and the answer to "?2" takes its place
  // after the head.
  EXPECT_EQ(ask_status(3.29, script({"01head", "01lost", "01rest2"})), "01headrest");
  EXPECT_EQ(asked, (std::vector<std::string>{"?0", "?1", "?2"}));
  // No answer to a later part loses the whole reply; the head alone is never handed back.
  EXPECT_EQ(ask_status(3.29, script({"01head", std::nullopt})), std::nullopt);
  // Below 3.29 the reply comes in one piece and passes through untouched, whatever its last
  // character is.
  EXPECT_EQ(ask_status(2.5, script({"01anything"})), "01anything");
}

// Each good reply is paired with one that misses by a single character. The old layouts are held
// to a length, 69 at level 1.99 and 57 + 2 = 59 at 1.11, the newer ones to an exact count of '$',
// nine at 2.5 and ten at 3.29.
TEST(StatusReply, ShapeCheck) {
  struct Case {
    std::string reply;
    double level;
    bool ok;
  } cases[] = {
      {std::string(69, 'x'), 1.99, true},      {std::string(68, 'x'), 1.99, false},
      {std::string(57, 'x') + "$$", 1.11, true}, {std::string(56, 'x') + "$$", 1.11, false},
      {std::string(9, '$'), 2.5, true},        {std::string(10, '$'), 2.5, false},
      {std::string(10, '$'), 3.29, true},      {std::string(9, '$'), 3.29, false},
  };
  for (const Case& c : cases) EXPECT_EQ(status_reply_ok(c.reply, c.level), c.ok) << c.reply << " " << c.level;
  // The duct build: one '$' more from level 2.0; the old fixed layouts are the same.
  const Case duct[] = {
      {std::string(10, '$'), 2.5, true},  {std::string(9, '$'), 2.5, false}, {std::string(11, '$'), 3.29, true},
      {std::string(10, '$'), 3.29, false}, {std::string(69, 'x'), 1.99, true},
  };
  for (const Case& c : duct) EXPECT_EQ(status_reply_ok(c.reply, c.level, true), c.ok) << c.reply << " " << c.level;
}

// A duct controller reports type, height, width and quantity where the others report length
// and option: the fields after them are found one '$' later, and none of them is kept.
TEST(StatusReply, TheDuctLayoutOfTheSimulatorParses) {
  // The first pair names its type because the bare braces after it have none of their own to
  // deduce from. Level 3.29 comes twice, whole and split, and must give the same fields both ways.
  for (const auto& [level, split] : {std::pair{2.5, false}, {3.10, false}, {3.29, false}, {3.29, true}}) {
    sim::Controller c{.unit = "04", .level = level, .records = 3, .run_status = "1", .order = "DUCT7",
                      .material = "GALV26", .bundle = "12", .length = 96, .quantity = 5, .order_prc = "40",
                      .memory_prc = "70", .backup = 0xF00A};
    c.split_status = split;
    c.hvac = true;
    const std::string reply = reply_of(c);
    SCOPED_TRACE(std::to_string(level) + " " + reply);
    // An ASSERT, so that parse_status is not run on a reply whose layout has already failed.
    ASSERT_TRUE(status_reply_ok(reply, level, true));
    ASSERT_FALSE(status_reply_ok(reply, level)) << "the standard build refuses it";
    const StatusFields f = parse_status(reply, level, true);
    EXPECT_EQ(f.order, "DUCT7");
    EXPECT_EQ(f.material, "GALV26");
    EXPECT_EQ(f.pcode, "PC1");
    EXPECT_EQ(f.bundle, "12");
    EXPECT_EQ(f.records, 3);
    EXPECT_EQ(f.order_prc, "40");
    EXPECT_EQ(f.memory_prc, "70");
    // The controller holds 0xF00A: level 3.29 reports all four hex digits, the lower levels only
    // the low byte, 0A.
    EXPECT_EQ(f.backup, level >= 3.29 ? "F00A" : "0A");
    // The controller was given length 96 and quantity 5, so a parser that took the duct fields for
    // length and option would show numbers here instead of zeros.
    EXPECT_EQ(f.length, 0);
    EXPECT_EQ(f.cur_foot, 0);
    EXPECT_FALSE(f.holecount);
  }
}

TEST(StatusReply, EveryLayoutOfTheSimulatorParses) {
  struct Case {
    double level;
    bool split, lose;
  } cases[] = {{1.99, false, false}, {1.11, false, false}, {2.5, false, false}, {3.10, false, false},
               {3.29, false, false}, {3.29, true, false}, {3.29, true, true}};
  for (const Case& k : cases) {
    sim::Controller c{.unit = "04", .level = k.level, .records = 3, .run_status = "1", .order = "ORD77",
                      .material = "STEEL26", .bundle = "12", .length = 96, .quantity = 5, .backup = 0xF00A};
    c.split_status = k.split;
    c.lose_part1 = k.lose;
    const std::string reply = reply_of(c);
    SCOPED_TRACE(std::to_string(k.level) + " " + reply);
    ASSERT_TRUE(status_reply_ok(reply, k.level));
    const StatusFields f = parse_status(reply, k.level);
    // Trimmed because one set of checks serves all levels, and the fixed layouts may pad their
    // fields with blanks.
    EXPECT_EQ(vy::text::trim(f.order), "ORD77");
    EXPECT_EQ(vy::text::trim(f.bundle), "12");
    EXPECT_EQ(f.run_status, "1");
    EXPECT_EQ(f.records, 3);
    EXPECT_EQ(f.length, 96);
    // The 50 and 80 are not set above; they are the simulated controller's own defaults.
    EXPECT_EQ(vy::text::trim(f.order_prc), "50");
    EXPECT_EQ(vy::text::trim(f.memory_prc), "80");
    EXPECT_TRUE(controller_moment(f.date, f.time).has_value());
    if (k.level >= 2.0) {
      EXPECT_EQ(f.material, "STEEL26");
      EXPECT_EQ(f.pcode, "PC1");
      // Quantity times length in inches over 12 gives feet: 5 * 96 / 12 = 40.
      EXPECT_DOUBLE_EQ(f.cur_foot, 5 * 96 / 12.0);
      EXPECT_EQ(f.backup, k.level >= 3.29 ? "F00A" : "0A");
    } else if (k.level > 1.5) {
      EXPECT_EQ(vy::text::trim(f.material), "STEEL26");
      // This layout yields no footage, although the controller has the same length and quantity as
      // the others.
      EXPECT_EQ(f.cur_foot, 0);
    } else {
      EXPECT_FALSE(f.pcode_given);
      EXPECT_EQ(f.gauge, 22) << "the simulator's firmware material: gauge 22, RED, 42.00 wide";
      EXPECT_EQ(f.colour, "RED");
      EXPECT_EQ(f.width, 42);
    }
  }
}

TEST(StatusReply, OptionAndQuantity) {
  const std::string head = "0103/10/2608:00:00";
  const std::string rest = "$CPCODE$B$120$";
  // Builds a complete level 2.5 reply with its nine '$', so that only the option field differs
  // from call to call.
  auto parse = [&](const std::string& option) {
    return parse_status(head + "0$00001ORD$MAT" + rest + option + "$50$80$FF", 2.5);
  };
  StatusFields h = parse("H");
  EXPECT_TRUE(h.holecount);
  EXPECT_EQ(h.quantity, 0);
  EXPECT_EQ(h.cur_foot, 0);
  // The same count and length give twice the footage under A as under N: 3 * 120 / 6 = 60 against
  // 3 * 120 / 12 = 30.
  EXPECT_DOUBLE_EQ(parse("A3").cur_foot, 3 * 120 / 6.0);
  EXPECT_DOUBLE_EQ(parse("N3").cur_foot, 3 * 120 / 12.0);
  StatusFields none = parse("");
  EXPECT_FALSE(none.holecount);
  EXPECT_EQ(none.quantity, 0);
  // Stars instead of digits before the first '$' read as 9999 records, not as zero or a failure.
  EXPECT_EQ(parse_status("0103/10/2608:00:00**$0" + std::string("0001ORD$MAT") + rest + "$50$80$FF", 2.5).records, 9999);
}

TEST(StatusReply, DateTimeAndClockTolerance) {
  const DateTime now = at(2026, 3, 10, 8, 0, 0);
  EXPECT_FALSE(bad_datetime("03/10/26", "08:02:00", now, 2));
  // The tolerance is in minutes and includes its end: 120 seconds off is accepted, 121 seconds is
  // not, ahead or behind.
  EXPECT_FALSE(clock_needs_setting("03/10/26", "08:02:00", now, 2));
  EXPECT_TRUE(clock_needs_setting("03/10/26", "08:02:01", now, 2));
  EXPECT_TRUE(clock_needs_setting("03/10/26", "07:57:59", now, 2));
  EXPECT_FALSE(bad_datetime("03/10/26", "07:00:00", now, 2)) << "behind is a drift, not a bad date";
  EXPECT_TRUE(bad_datetime("03/12/26", "08:00:00", now, 2)) << "two days ahead";
  EXPECT_TRUE(bad_datetime("03/10/26", "24:00:00", now, 2));
  EXPECT_TRUE(bad_datetime("03/10/26", "08:60:00", now, 2));
  EXPECT_TRUE(bad_datetime("13/45/26", "08:00:00", now, 2));
  EXPECT_TRUE(bad_datetime("        ", "08:00:00", now, 2));
  EXPECT_FALSE(bad_datetime("03/10/26", " 8:00:00", now, 2)) << "padded with 0 on the left";
  // Two-digit years turn over between 79 and 80: 79 is read as 2079, 80 as 1980.
  EXPECT_EQ(controller_moment("01/01/79", "00:00:00")->jd, Date::fromYmd(2079, 1, 1).jd);
  EXPECT_EQ(controller_moment("01/01/80", "00:00:00")->jd, Date::fromYmd(1980, 1, 1).jd);
  // The command is a 7 followed by date and time with no separator, every part padded to two
  // digits.
  EXPECT_EQ(clock_command(at(2026, 3, 9, 7, 5, 9)), "703/09/2607:05:09");
}

TEST(StatusReply, BackupBitsSetTheUploadFlags) {
  // The text must have exactly the width of its level, two digits at 2.5 and four at 3.29, and the
  // hex letters must be capitals.
  EXPECT_EQ(backup_bits("0A", 2.5), 0x000A);
  EXPECT_EQ(backup_bits("0a", 2.5), std::nullopt);
  EXPECT_EQ(backup_bits("0A", 3.29), std::nullopt);
  EXPECT_EQ(backup_bits("FFFF", 3.29), 0xFFFF);
  PollRow r;
  // A clear bit asks for the upload, not a set one. 0x000A is binary 1010, so bits 0 and 2 are
  // clear and raise SetBack and PatBack, while the set bits 1 and 3 leave the other two alone.
  apply_backup(r, 0x000A, 2.5);
  EXPECT_TRUE(r.SetBack);
  EXPECT_TRUE(r.PatBack);
  EXPECT_FALSE(r.OrdBack);
  EXPECT_FALSE(r.ToolBack);
  EXPECT_FALSE(r.MatlBack || r.AxisBack || r.PcodeBack || r.kerfback) << "below their levels";
  PollRow sending;
  sending.SetSend = true;
  // The same bits as above, but a pending SetSend keeps SetBack down.
  apply_backup(sending, 0x000A, 2.5);
  EXPECT_FALSE(sending.SetBack);
  PollRow vy270;
  vy270.Model = "Vy270X";
  // With all bits clear at level 3.29, the flags that level 2.5 left out are raised as well.
  apply_backup(vy270, 0x0000, 3.29);
  EXPECT_TRUE(vy270.MatlBack && vy270.AxisBack && vy270.PcodeBack && vy270.kerfback && vy270.OrdBack);
  EXPECT_FALSE(vy270.lockback) << "the standard build has no lock library";
  // The duct build: bit 2 asks for the lock library instead of the patterns, unless one is
  // waiting to go down.
  PollRow duct;
  apply_backup(duct, 0x000B, 2.5, true);
  EXPECT_TRUE(duct.lockback);
  EXPECT_FALSE(duct.PatBack);
  PollRow sending_locks;
  sending_locks.locksend = true;
  apply_backup(sending_locks, 0x000B, 2.5, true);
  EXPECT_FALSE(sending_locks.lockback);
}

TEST(Supervision, VersionCommandPatternLimitAndVersionText) {
  EXPECT_EQ(version_command(0, 3.29), "v");
  EXPECT_EQ(version_command(3.06, 3.29), "v");
  EXPECT_EQ(version_command(3.07, 3.29), "vX");
  // From this step the command also carries the second argument, padded to five characters: 3.29
  // is sent as 03.29.
  EXPECT_EQ(version_command(3.26, 3.29), "vE03.29");
  // The limit of 649 needs all three conditions: the model VyM200 in any case, a level above 2.0
  // and a version of at least 6.50. The cases returning 974 each miss one of them.
  EXPECT_EQ(last_pattern(3.0, "VyM200", "7.1.1"), 649);
  EXPECT_EQ(last_pattern(2.0, "VyM200", "7.10"), 974);
  EXPECT_EQ(last_pattern(2.5, "vym200", "6.50"), 649);
  EXPECT_EQ(last_pattern(2.5, "VyM200", "6.40"), 974);
  EXPECT_EQ(last_pattern(3.29, "Vy270", "7.1.1"), 974);
  // The result is eight characters wide: a leading blank, the minor number filled to two digits,
  // then blanks up to the width.
  EXPECT_EQ(normal_version("6.5", 2.5), " 6.50   ");
  EXPECT_EQ(normal_version("7.12.03", 3.29), " 7.12.03");
  EXPECT_TRUE(num_string("03.29"));
  // Stars pass as a number, while a second decimal point does not.
  EXPECT_TRUE(num_string("***"));
  EXPECT_FALSE(num_string("3.2.9"));
  EXPECT_FALSE(num_string("x"));
}

}  // namespace
}  // namespace vy::link
