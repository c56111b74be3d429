// The record parse: the date check, the shift change with its rows, a failed shift search,
// the shift calendar and the history files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "link/config.h"
#include "platform/table/dbf.h"
#include "platform/table/files.h"
#include "production/upload_fixture.h"

namespace vy::production::testing {
namespace {

// Both helpers fix the month to March 2026, so a test's dates differ by day alone; the 10th serves
// as today in the date checks.
DateTime dt(int d, int h, int m, int s = 0) { return at(2026, 3, d, h, m, s); }
Date day(int d) { return Date::fromYmd(2026, 3, d); }

// An earlier time today is normally bad, but it passes and raises the flag when the last good
// stamp lies close to noon or midnight: 11:58, 23:58 and 00:03 pass, while 12:10 and 00:06 do not.
// A power-on record, or a flag already up, lets any of these steps back through in the cases here.
// One day ahead is accepted, two are not.
TEST(DateCheck, EveryRule) {
  const Date today = day(10);
  // `date` and `time` are the record's own; `last` is the last good stamp and `last_prod` the raw
  // text of the last record. That text starts with a type character, then date and time run
  // together: 103/09/2608:00:00 is type 1, 9 March 2026, 08:00:00. `flag` is the clock-change flag
  // going in, `flag_after` the one coming out.
  struct Case {
    const char* what;
    Date date;
    std::string time;
    DateTime last;
    std::string last_prod;
    bool flag, power_on, bad, flag_after;
  };
  const Case cases[] = {
      {"24:00:00 is no time", today, "24:00:00", {}, "", false, false, true, false},
      {"a time without its colons", today, "08:0001", {}, "", false, false, true, false},
      {"good", today, "08:00:00", dt(10, 7, 0), "", false, false, false, false},
      {"before the last record's date, not today", day(8), "08:00:00", {}, "103/09/2608:00:00", false, false, true, false},
      {"before the last good date, not today", day(9), "08:00:00", dt(10, 7, 0), "", false, false, true, false},
      {"earlier today, last good at 11:58: the clock was set", today, "11:50:00", dt(10, 11, 58), "", false, false, false, true},
      {"earlier today, last good at 12:10", today, "11:50:00", dt(10, 12, 10), "", false, false, true, false},
      {"earlier today, last good at 23:58", today, "23:50:00", dt(10, 23, 58), "", false, false, false, true},
      {"earlier, last good at 00:03 the next day", today, "23:50:00", dt(11, 0, 3), "", false, false, false, true},
      {"earlier, last good at 00:06 the next day", today, "23:50:00", dt(11, 0, 6), "", false, false, true, false},
      {"earlier power on", today, "09:00:00", dt(10, 10, 0), "", false, true, false, true},
      {"earlier with the flag up", today, "09:00:00", dt(10, 10, 0), "", true, false, false, true},
      {"at the last good stamp again: the flag drops", today, "10:00:00", dt(10, 10, 0), "", true, false, false, false},
      {"tomorrow", day(11), "08:00:00", dt(10, 7, 0), "", false, false, false, false},
      {"the day after tomorrow", day(12), "08:00:00", dt(10, 7, 0), "", false, false, true, false},
      {"no date", Date{}, "08:00:00", {}, "", false, false, true, false},
  };
  for (const Case& c : cases) {
    // Names the case in a failure message, since every case fails on the same two lines.
    SCOPED_TRACE(c.what);
    const DateCheck r = check_record_date(c.date, c.time, c.last, c.last_prod, c.flag, c.power_on, today);
    EXPECT_EQ(r.bad, c.bad);
    EXPECT_EQ(r.timechg, c.flag_after);
  }
}

// Error records go by the same kind of limits but return just good or bad, so a step back of the
// clock is accepted at 12:03 and refused at 12:10 without any flag to carry on. Yesterday is
// refused, tomorrow accepted, and the day after refused.
TEST(DateCheck, ErrorRecordsRaiseNoFlag) {
  const Date today = day(10);
  EXPECT_FALSE(bad_error_record_date(today, "11:50:00", dt(10, 12, 3), "", false, today));
  EXPECT_TRUE(bad_error_record_date(today, "11:50:00", dt(10, 12, 10), "", false, today));
  EXPECT_TRUE(bad_error_record_date(day(9), "11:50:00", dt(10, 8, 0), "", false, today));
  EXPECT_FALSE(bad_error_record_date(day(11), "11:50:00", dt(10, 8, 0), "", false, today));
  EXPECT_TRUE(bad_error_record_date(day(12), "11:50:00", dt(10, 8, 0), "", false, today));
}

class Parse : public UploadTest {
 protected:
  // Gives a stamp as the minute count the poll row keeps in time_s, so a test can place the
  // previous record at a chosen time.
  double minutes_at(int d, const std::string& time) { return link::minutes(day(d), time, clock); }
};

// A record with a bad time is not dropped. Its row is stored under 07:30:00, the last good stamp
// from the poll row, while BadDate and message 10220 tell of the replacement.
TEST_F(Parse, ABadTimeTakesTheLastGoodStampAndIsReported) {
  start(3.29, {{"lastgsdate", Value::dateTime(dt(10, 7, 30))}});
  store->add(production("24:00:00"));
  upload();
  const auto rows = history();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].time, "07:30:00");
  EXPECT_TRUE(engine->aPoll[0].BadDate);
  EXPECT_TRUE(listed("10220"));
}

// No row does not mean that the record is refused: it becomes last_prod and leaves the
// controller's store, so it will not be sent again.
TEST_F(Parse, ADelayEntryWhileRunningStoresNoRow) {
  start();
  store->add("703/10/2608:00:01ORD1$MAT1$PC1$1$77$09$");
  upload();
  EXPECT_TRUE(history().empty());
  EXPECT_EQ(poll_text("last_prod"), "703/10/2608:00:01ORD1$MAT1$PC1$1$77$09$");
  EXPECT_EQ(store->size(), 0u);
}

// Each duration runs from the record before: 08:00 to 08:10 and 08:10 to 08:20 give 10 minutes
// each, which make up minute_on 20. The end of coil halts the line, so the shear at 08:25 gets 0
// instead of 5 and adds nothing to the running minutes.
TEST_F(Parse, DurationsAndTheRunningState) {
  // Written before start(); the code 12 comes back as code_val of the end-of-coil row.
  ini("[VyCommon]\r\nTailoutScrapCode=12\r\n");
  start(3.29, {{"time_s", Value::number(0)}});
  store->add("303/10/2608:00:00ORD1$MAT1$PC1$1$77$$");  // run mode, employee 77
  store->add(production("08:10:00", "ORD1", 1, "M"));
  store->add(production("08:20:00", "ORD1", 1, "C"));  // end of coil: halts, tail-out scrap code
  store->add(production("08:25:00", "ORD1", 1, "M"));  // manual shear while halted
  upload();
  const auto rows = history();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[1].duration, 10);
  EXPECT_EQ(rows[2].duration, 10);
  EXPECT_EQ(rows[2].code_val, 12);
  EXPECT_EQ(rows[3].duration, 0);
  EXPECT_EQ(poll_text("running"), "N");
  EXPECT_EQ(poll_number("employ_id"), 77);
  EXPECT_EQ(poll_number("minute_on"), 20);
}

// The record covers 14:35 to 15:30 and the shift ends at 15:00, so 25 of 55 minutes belong to
// shift 1. Of 10 pieces that is 4.5, cut to 4, or 480 inches at 120 each; the other 6 pieces and
// 720 inches go to shift 2. The totals start with values other than zero so that their reset
// shows.
TEST_F(Parse, AShiftChangeWritesRowsIEAndSAndSplitsTheRecord) {
  start(3.29, {{"shftft", Value::number(500)}, {"decrqty", Value::number(3)}, {"av_rate", Value::number(9)},
               {"min_exdwn", Value::number(4)}, {"employ_id", Value::number(5)}});
  {
    table::Session s;
    table::WorkArea& a = s.use(data_ + "/poll.dbf");
    // The replace writes to the current row, so the machine order and the seek must first bring up
    // controller 1. The block closes this session before the upload reads the row.
    a.setOrder("machine");
    a.seek(Value::number(1));
    a.replace("time_s", Value::number(minutes_at(10, "14:35:00")));
  }
  store->add(production("15:30:00", "ORD1", 10));  // 25 of its 55 minutes lie in shift 1
  upload();
  // The last digit of the file name is the shift: the rows that close shift 1 go to the file
  // ending in 1, and those that open shift 2 to the one ending in 2. All of the boundary rows
  // carry 15:00:00.
  const auto old_rows = history("PRD202603101.DBF");
  ASSERT_EQ(old_rows.size(), 2u);
  EXPECT_EQ(old_rows[0].type, "1");
  EXPECT_EQ(old_rows[0].reason, "I");
  EXPECT_EQ(old_rows[0].time, "15:00:00");
  EXPECT_EQ(old_rows[0].qty, 4);
  EXPECT_EQ(old_rows[0].footage, 480);
  EXPECT_EQ(old_rows[0].duration, 25);
  EXPECT_EQ(old_rows[1].type, "E");
  EXPECT_EQ(old_rows[1].time, "15:00:00");
  const auto new_rows = history("PRD202603102.DBF");
  ASSERT_EQ(new_rows.size(), 2u);
  EXPECT_EQ(new_rows[0].type, "S");
  EXPECT_EQ(new_rows[0].time, "15:00:00");
  EXPECT_EQ(new_rows[1].type, "1");
  EXPECT_EQ(new_rows[1].qty, 6);
  EXPECT_EQ(new_rows[1].footage, 720);
  EXPECT_EQ(new_rows[1].duration, 30);  // from the new shift's start
  EXPECT_EQ(poll_text("last_shift"), "2");
  for (const char* total : {"shftft", "decrqty", "av_rate", "min_exdwn"}) EXPECT_EQ(poll_number(total), 0) << total;
  EXPECT_EQ(poll_number("minute_on"), 30);
  EXPECT_EQ(engine->aPoll[0].HName, "HISTORY\\PRD202603102.DBF");
  table::Session s;
  table::WorkArea& list = s.use(data_ + "/datelist.dbf");
  // The scan looks for one row in which date, shift and path all match, so three fields spread
  // over different rows do not count.
  bool registered = false;
  for (list.goTop(); !list.eof(); list.skip())
    registered |= list.field("proddate").asDate().jd == day(10).jd && text::trim(list.field("prodshift").asText()) == "2" &&
                  text::rtrim(list.field("proddir").asText()).ends_with("HISTORY/PRD202603102.DBF");
  EXPECT_TRUE(registered);
}

// The old shift's share of one piece is 25/55, which cuts to 0, so there is no row I. The 25
// minutes still belong to shift 1 and are kept on row E.
TEST_F(Parse, OnePieceWithNoShareInTheOldShiftWritesRowEAlone) {
  start();
  {
    table::Session s;
    table::WorkArea& a = s.use(data_ + "/poll.dbf");
    a.setOrder("machine");
    a.seek(Value::number(1));
    a.replace("time_s", Value::number(minutes_at(10, "14:35:00")));
  }
  store->add(production("15:30:00", "ORD1", 1));
  upload();
  const auto old_rows = history("PRD202603101.DBF");
  ASSERT_EQ(old_rows.size(), 1u);
  EXPECT_EQ(old_rows[0].type, "E");
  EXPECT_EQ(old_rows[0].duration, 25);
}

// A controller with no shift on record closes none: its first record late in the day goes into
// its shift's file of today, with no end row for the week-old window the search started from
// (whose duration would not fit the history row).
TEST_F(Parse, TheFirstShiftOfAControllerClosesNoEarlierShift) {
  // The clock is set before start(), late enough that the 22:20 record lies in the past and inside
  // shift 2, which runs to 23:00.
  clock.set(dt(10, 22, 30));
  start(3.29, {{"lastshdate", Value::date({})}, {"last_shift", Value::text("")},
               {"time_s", Value::number(minutes_at(10, "22:00:00"))}});
  store->add(production("22:20:00", "ORD1", 2));
  upload();
  const auto rows = history("PRD202603102.DBF");
  // Stops the test here on an empty file, because back() below needs a row. The production row is
  // the last one; an opening row may come before it.
  ASSERT_FALSE(rows.empty()) << "the record was stored";
  EXPECT_EQ(rows.back().type, "1");
  EXPECT_EQ(rows.back().qty, 2);
  for (const auto& r : rows) EXPECT_NE(r.type, "E");
  EXPECT_TRUE(errors().empty());
  EXPECT_EQ(poll_text("last_shift"), "2");
  EXPECT_EQ(engine->aPoll[0].HName, "HISTORY\\PRD202603102.DBF");
}

// With shift 3 blank, no window holds 23:30, as shift 2 ends at 23:00. The search gives up with
// two error rows, but the record is still stored: it takes the last good stamp, 22:00, and so
// stays in shift 2's file.
TEST_F(Parse, ACalendarGapEndsTheSearchWithTheShiftDateRows) {
  clock.set(dt(10, 23, 40));
  start(3.29, {{"last_shift", Value::text("2")}, {"start3", Value::text("")}, {"end3", Value::text("")},
               {"lastgsdate", Value::dateTime(dt(10, 22, 0))}});
  store->add(production("23:30:00"));
  upload();
  const auto rows = errors();
  ASSERT_EQ(rows.size(), 2u);
  // The compared text stops after the first digit of the day, so the exact date the search had
  // reached is left open.
  EXPECT_EQ(rows[0].substr(0, 24), "SHFT DATE ERR 1|New 03/1");
  EXPECT_NE(rows[0].find("  Orig 03/10/2026 23:30:00  Comp "), std::string::npos);
  // The second row keeps the record just as the controller sent it, behind a short prefix, so
  // nothing of the replaced date is lost.
  EXPECT_EQ(rows[1], "SHFT DATE ERR 2|01" + std::to_string(1) + "$" + production("23:30:00"));
  const auto stored = history("PRD202603102.DBF");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].time, "22:00:00");  // the last good stamp in place of the record's
  EXPECT_EQ(poll_text("last_shift"), "2");
}

// The date check lets a record of tomorrow through, but the shift search does not go beyond today.
// Two error rows are written, the record is still stored once, and the controller stays in shift
// 1.
TEST_F(Parse, AFutureDateEndsTheSearch) {
  start();
  store->add("103/11/2608:00:0000100ORD1$MAT1$PC1$1$1$120$7$NC1$120$0$M$$");
  upload();
  const auto rows = errors();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].substr(0, 35), "SHFT DATE ERR 1|New 03/11/2026 1  O");
  EXPECT_EQ(history().size(), 1u);
  EXPECT_EQ(poll_text("last_shift"), "1");
}

// A plant that keeps no shift times: its records go into today's file, shift 1, with no error,
// whatever the controller's last shift was.
struct NoTimes {
  // `what` becomes part of the test's name through the generator below, so it must be unique and
  // hold just letters, digits and underscores. `row` holds the poll fields that differ from the
  // common ones.
  const char* what;
  std::vector<std::pair<std::string, Value>> row;
};

class NoShiftTimes : public UploadTest, public ::testing::WithParamInterface<NoTimes> {};

TEST_P(NoShiftTimes, IsOneShiftOverTheDay) {
  std::vector<std::pair<std::string, Value>> row;
  // All six times are blanked first and the parameter's fields follow, so a case can put its own
  // form of a blank time behind them.
  for (const char* f : {"start1", "end1", "start2", "end2", "start3", "end3"}) row.push_back({f, Value::text("")});
  row.insert(row.end(), GetParam().row.begin(), GetParam().row.end());
  start(3.29, row);
  store->add(production("03:06:38"));
  store->add(production("03:07:38"));
  upload();
  auto rows = history();
  // An opening row S may or may not be there, depending on the last shift on record. Taking it off
  // leaves the two production rows to be checked alike in every case.
  if (!rows.empty() && rows.front().type == "S") rows.erase(rows.begin());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows.back().time, "03:07:38");
  EXPECT_EQ(rows.back().duration, 1) << "a minute after the first record";
  const auto errs = errors();
  // The streamed front() is evaluated just when the check fails, that is when there is a row to
  // show.
  EXPECT_TRUE(errs.empty()) << errs.front();
  EXPECT_FALSE(engine->aPoll[0].BadDate);
  EXPECT_FALSE(listed("10220"));
  EXPECT_EQ(poll_text("last_shift"), "1");
  EXPECT_EQ(engine->aPoll[0].HName, "HISTORY\\PRD202603101.DBF");
}

INSTANTIATE_TEST_SUITE_P(
    Calendar, NoShiftTimes,
    ::testing::Values(NoTimes{"never_a_shift", {{"lastshdate", Value::date({})}, {"last_shift", Value::text("")}}},
                      NoTimes{"yesterdays_shift_1", {{"lastshdate", Value::date(day(9))}}},
                      NoTimes{"yesterdays_shift_3", {{"last_shift", Value::text("3")}, {"lastshdate", Value::date(day(9))}}},
                      NoTimes{"todays_shift_1", {}},
                      NoTimes{"blank_times_with_colons", {{"start1", Value::text("  :  :  ")}, {"end1", Value::text("  :  :  ")}}}),
    [](const auto& param_info) { return std::string(param_info.param.what); });

class Calendar : public UploadTest {};

// Rows are tried from the most special to the most general: a row for the date itself, then the
// weekday's row, then the times in the poll row. Each call overwrites the window in aShiftTime[0],
// so every result is checked before the next call.
TEST_F(Calendar, ShiftWindowsFromTheCalendarAndThePollRow) {
  start(3.29, {{"machid", Value::number(41)}});
  // start2 and end2 are left out, so these rows say nothing of shift 2.
  const auto cal = [&](const std::string& type, Date eff, Date date, const std::string& s1, const std::string& e1,
                       const std::string& s3, const std::string& e3) {
    row("shfttime", {{"machid", Value::number(41)}, {"type", Value::text(type)}, {"effdate", Value::date(eff)},
                     {"date", Value::date(date)}, {"start1", Value::text(s1)}, {"end1", Value::text(e1)},
                     {"start3", Value::text(s3)}, {"end3", Value::text(e3)}});
  };
  // 13 March 2026 is a Friday (type 6); 10 March a Tuesday (type 3).
  cal("6", Date::fromYmd(2026, 1, 1), {}, "06:00:00", "14:00:00", "22:00:00", "06:00:00");
  // Two Friday rows differ by effective date, and the latest one not after the shift date counts:
  // 13 March starts at 05:00 by this row, while 13 February, also a Friday, still starts at 06:00
  // by the January row.
  cal("6", Date::fromYmd(2026, 3, 1), {}, "05:00:00", "13:00:00", "22:00:00-", "06:00:00");
  cal("7", Date::fromYmd(2026, 1, 1), {}, "05:00:00", "13:00:00", "22:00:00", "06:00:00");
  // Type 8 carries a date in place of an effective date and applies to that one day.
  cal("8", {}, day(10), "09:00:00", "17:00:00", "", "");
  up->updateprodtime(1, "1", day(13));
  EXPECT_EQ(engine->aShiftTime[0].PStartProd, dt(13, 5, 0));
  EXPECT_EQ(engine->aShiftTime[0].PEndProd, dt(13, 13, 0));
  up->updateprodtime(1, "1", Date::fromYmd(2026, 2, 13));
  EXPECT_EQ(engine->aShiftTime[0].PStartProd, at(2026, 2, 13, 6, 0));
  up->updateprodtime(1, "3", day(13));  // "-": from the day before, to the shift date
  EXPECT_EQ(engine->aShiftTime[0].PStartProd, dt(12, 22, 0));
  EXPECT_EQ(engine->aShiftTime[0].PEndProd, dt(13, 6, 0));
  up->updateprodtime(1, "1", day(10));  // a dated row over the weekday rows
  EXPECT_EQ(engine->aShiftTime[0].PStartProd, dt(10, 9, 0));
  up->updateprodtime(1, "2", day(11));  // no calendar row: the poll row's times
  EXPECT_EQ(engine->aShiftTime[0].PStartProd, dt(11, 15, 0));
  EXPECT_EQ(engine->aShiftTime[0].PEndProd, dt(11, 23, 0));
  // The status window has fields of its own. Shift 3 has no "-" here, so it starts on the shift
  // date and ends the next morning.
  up->updatestatustime(1, "3", day(11));
  EXPECT_EQ(engine->aShiftTime[0].PStartStatus, dt(11, 23, 0));
  EXPECT_EQ(engine->aShiftTime[0].PEndStatus, dt(12, 7, 0));
  // A copy, not a reference, since the next call works on the same element. An unknown shift must
  // leave the window as it was and list message 10103.
  const ShiftTime before = engine->aShiftTime[0];
  up->updateprodtime(1, "4", day(11));
  EXPECT_EQ(engine->aShiftTime[0].PStartProd, before.PStartProd);
  EXPECT_TRUE(listed("10103"));
}

// A new file is listed in `datelist` in the form the plant's rows write the folder in.
TEST_F(Calendar, ANewFileIsListedAsThePlantsRowsWriteTheFolder) {
  start();
  // The folder is spelled unlike the engine's own form, in lower case and with backslashes
  // throughout, so a new row that copies it can be told from one that does not.
  std::string windows = data_ + "\\history\\";
  std::replace(windows.begin(), windows.end(), '/', '\\');
  {
    table::Session s;
    table::WorkArea& list = s.use(data_ + "/datelist.dbf");
    list.goTop();
    // Rewrites the one row already in the list, which is the example the new row has to follow.
    // The block closes the table before the engine adds to it.
    list.replace("proddir", Value::text(windows + "PRD202603011.DBF"));
  }
  up->openhistoryfile("HISTORY\\PRD202603051.DBF", true, false);
  table::Session s;
  table::WorkArea& list = s.use(data_ + "/datelist.dbf");
  // Has to hold before go(2), and shows that exactly one row was added.
  ASSERT_EQ(list.recordCount(), 2u);
  list.go(2);
  EXPECT_EQ(text::trim(list.field("proddir").asText()), windows + "PRD202603051.DBF");
}

TEST_F(Calendar, HistoryFilesAreMadeFromTheirTemplatesAndFoundWithoutRegardToCase) {
  start();
  // With the second argument true the file is made but not left open; the later call with false
  // opens it.
  up->openhistoryfile("HISTORY\\PRD202603051.DBF", true, true);
  EXPECT_TRUE(std::filesystem::exists(data_ + "/HISTORY/PRD202603051.DBF"));
  EXPECT_FALSE(session.isUsed("HistFile"));
  // The lower-case name stands for a file written by another system. If the search went by exact
  // case, a second, empty file in capitals would appear, which is what the check for the old name
  // rules out.
  std::filesystem::rename(data_ + "/HISTORY/PRD202603051.DBF", data_ + "/HISTORY/prd202603051.dbf");
  up->openhistoryfile("HISTORY\\PRD202603051.DBF", false, true);
  ASSERT_TRUE(session.isUsed("HistFile"));
  EXPECT_TRUE(up->histdateok);
  EXPECT_FALSE(std::filesystem::exists(data_ + "/HISTORY/PRD202603051.DBF"));
  EXPECT_TRUE(session.isUsed("SPCFile"));
  EXPECT_TRUE(std::filesystem::exists(data_ + "/HISTORY/SPC202603051.DBF"));
  engine->track.TrackSPC = false;
  // The files are closed first, so that the next open starts afresh under the changed setting;
  // without tracking no SPC file is made beside the new production file.
  up->closehistoryfile(true);
  up->openhistoryfile("HISTORY\\PRD202603061.DBF", false, true);
  EXPECT_FALSE(std::filesystem::exists(data_ + "/HISTORY/SPC202603061.DBF"));
}

// A shift's files that a full disk cut off before their headers were whole hold no row: they
// are made again, so the shift's rows can be stored; the start would stop on them otherwise.
TEST_F(Calendar, HistoryFilesCutShortWhileMadeAreMadeAgain) {
  start();
  std::filesystem::create_directories(data_ + "/HISTORY");
  // Two forms of a cut: a file of no bytes, and one of 20, less than the 32 bytes that a DBF
  // header starts with.
  std::ofstream(data_ + "/HISTORY/PRD202603051.DBF", std::ios::binary).close();
  std::ofstream(data_ + "/HISTORY/SPC202603051.DBF", std::ios::binary) << std::string(20, '0');
  up->openhistoryfile("HISTORY\\PRD202603051.DBF", false, true);
  ASSERT_TRUE(session.isUsed("HistFile"));
  ASSERT_TRUE(session.isUsed("SPCFile"));
  EXPECT_TRUE(up->histdateok);
  EXPECT_EQ(session.find("HistFile")->recordCount(), 0u);
  EXPECT_FALSE(table::headerCutShort(data_ + "/HISTORY/SPC202603051.DBF"));
}

// The rows of the shift's SPC file.
struct SpcRow {
  std::string type, date, time, address;
  double machine, plength1, mlength1, plength2, avgcounts;
  DateTime smpdate;
};

class Spc : public Parse {
 protected:
  // Reads the file of 10 March, shift 1, in a session of its own; a test whose samples fall
  // elsewhere cannot use it.
  std::vector<SpcRow> spc_rows() {
    std::vector<SpcRow> rows;
    table::Session s;
    table::WorkArea& h = s.use(frame::resolve(data_ + "/HISTORY/", "SPC202603101.DBF"));
    for (h.goTop(); !h.eof(); h.skip())
      rows.push_back({text::trim(h.field("type").asText()), vy::dateText(h.field("date").asDate()),
                      text::trim(h.field("time").asText()), text::trim(h.field("address").asText()),
                      h.field("machine").asNumber(), h.field("plength1").asNumber(), h.field("mlength1").asNumber(),
                      h.field("plength2").asNumber(), h.field("avgcounts").asNumber(),
                      h.field("smpdate").asDateTime()});
    return rows;
  }
};

// Lengths arrive in feet and are stored in inches: 12.5 becomes 150, -3.25 becomes -39 and 1
// becomes 12. A type 9 sample is dated by its record's stamp, while type B carries a second stamp,
// 07:49:00, and smpdate takes that one.
TEST_F(Spc, SamplesAreWrittenToTheShiftsSpcFileWithTheirLengthsInInches) {
  start(3.11, {{"multiplier", Value::logical(true)}, {"lastgsdate", Value::dateTime(dt(10, 7, 30))}});
  store->add("903/10/2607:50:01AD001X72.5$12.5$-3.25$SQC1$7$8$");
  store->add("B03/10/2607:50:0203/10/2607:49:00Z71$12.5,-3.25$1,2$$$$");
  upload();
  const std::vector<SpcRow> rows = spc_rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].type, "9");
  EXPECT_EQ(rows[0].date, "03/10/2026");
  EXPECT_EQ(rows[0].time, "07:50:01");
  EXPECT_EQ(rows[0].address, "AD001");
  EXPECT_EQ(rows[0].machine, 1);
  EXPECT_EQ(rows[0].plength1, 150);
  EXPECT_EQ(rows[0].mlength1, -39);
  EXPECT_EQ(rows[0].avgcounts, 7);
  EXPECT_EQ(rows[0].smpdate, dt(10, 7, 50, 1));
  EXPECT_EQ(rows[1].type, "B");
  EXPECT_EQ(rows[1].plength1, 150);
  EXPECT_EQ(rows[1].mlength1, -39);
  EXPECT_EQ(rows[1].plength2, 12);
  EXPECT_EQ(rows[1].smpdate, dt(10, 7, 49));
  EXPECT_TRUE(history().empty());  // no production row
  EXPECT_EQ(store->size(), 0u);    // both acknowledged
  EXPECT_EQ(poll_text("last_prod"), "B03/10/2607:50:0203/10/2607:49:00Z71$12.5,-3.25$1,2$$$$");
  EXPECT_FALSE(listed("10220"));
}

// Neither sample is dropped for its date: both rows are stored under the last good stamp, 07:30.
TEST_F(Spc, ABadDateIsReportedAndTakesTheLastGoodStamp) {
  start(3.29, {{"lastgsdate", Value::dateTime(dt(10, 7, 30))}});
  store->add("903/12/2607:50:01AD001X72.5$1$1$S$1$1$");  // two days ahead
  store->add("903/10/2607:20:00AD001X72.5$1$1$S$1$1$");  // before the last good stamp
  upload();
  const std::vector<SpcRow> rows = spc_rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].date, "03/10/2026");
  EXPECT_EQ(rows[0].time, "07:30:00");
  EXPECT_EQ(rows[1].time, "07:30:00");
  EXPECT_TRUE(listed("10220"));
  EXPECT_TRUE(engine->aPoll[0].BadDate);
}

// Another user holding one lock of a table: its header while appending, or one of its rows.
class HeldLock {
 public:
  HeldLock(const std::string& path, uint64_t offset) : fd_(::open(path.c_str(), O_RDWR)) {
    // The && keeps tryLock from being called with a failed descriptor. A failure here is reported
    // but does not stop the test.
    EXPECT_TRUE(fd_ >= 0 && table::tryLock(fd_, offset, 1, table::LockKind::Write)) << path;
  }
  // Closing the descriptor gives up the lock with it.
  ~HeldLock() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  int fd_;
};

// A sample whose row cannot be written stays in the controller until it is; one whose row was
// written before the engine stopped short is not written again.
TEST_F(Spc, ASampleIsAcknowledgedOnlyOnceItsRowIsStoredAndIsStoredOnce) {
  start(3.29);
  store->add("903/10/2607:50:01AD001X72.5$1$1$S$1$1$");
  // The first upload also creates the SPC file, which the lock below needs to open.
  upload();
  ASSERT_EQ(spc_rows().size(), 1u);
  store->add("903/10/2607:50:02AD002X72.5$1$1$S$1$1$");
  {
    // Holds the lock needed for appending, so the upload fails before the row of AD002 is written.
    HeldLock appending(frame::resolve(data_ + "/HISTORY/", "SPC202603101.DBF"), table::kLockBase);
    EXPECT_ANY_THROW(upload());
  }
  EXPECT_EQ(spc_rows().size(), 1u);
  EXPECT_EQ(store->size(), 1u) << "not acknowledged";
  upload();
  ASSERT_EQ(spc_rows().size(), 2u);
  EXPECT_EQ(spc_rows()[1].address, "AD002");
  EXPECT_EQ(store->size(), 0u);

  store->add("903/10/2607:50:03AD003X72.5$1$1$S$1$1$");
  waiting();
  {
    // Holds the controller's poll row instead: the row of AD003 goes in, the update of the poll
    // row fails, and the acknowledgement is not reached.
    HeldLock editing(data_ + "/poll.dbf", table::recordLockOffset(1));
    EXPECT_ANY_THROW(up->get_msgs(1));
  }
  EXPECT_EQ(spc_rows().size(), 3u);
  EXPECT_EQ(store->size(), 1u) << "not acknowledged";
  upload();
  // Still three rows: the repeated AD003 is acknowledged and becomes last_prod without a second
  // row.
  EXPECT_EQ(spc_rows().size(), 3u);
  EXPECT_EQ(store->size(), 0u);
  EXPECT_EQ(poll_text("last_prod"), "903/10/2607:50:03AD003X72.5$1$1$S$1$1$");
}

// The samples must still leave the controller's store, or they would come back with each upload;
// just the file and its rows are left out.
TEST_F(Spc, WithoutSpcTrackingSamplesAreOnlyTaken) {
  start(3.29);
  engine->track.TrackSPC = false;
  store->add("903/10/2607:50:01AD001X72.5$12.5$-3.25$SQC1$7$8$");
  upload();
  EXPECT_EQ(store->size(), 0u);
  EXPECT_FALSE(std::filesystem::exists(data_ + "/HISTORY/SPC202603101.DBF"));
}

// A name is PRD or SPC, the date as year, month and day, then the shift: PRD202403052 is shift 2
// of 5 March 2024. A blank shift is written as 1, and the SPC name comes out in capitals whatever
// the case of the production name.
TEST(FileNames, ProductionAndSpcNames) {
  EXPECT_EQ(production_file_name(Date::fromYmd(2024, 3, 5), "2"), "HISTORY\\PRD202403052.DBF");
  EXPECT_EQ(production_file_name(Date::fromYmd(2024, 3, 5), ""), "HISTORY\\PRD202403051.DBF");
  EXPECT_EQ(spc_file_name("history\\prd202403052.dbf"), "HISTORY\\SPC202403052.DBF");
  Date d;
  std::string s;
  file_shift("/x/HISTORY/PRD202403052.DBF", d, s);
  EXPECT_EQ(d, Date::fromYmd(2024, 3, 5));
  EXPECT_EQ(s, "2");
  // Month 13 makes no date, so the date comes back empty rather than rolled over into the next
  // year.
  file_shift("/x/HISTORY/PRD202413052.DBF", d, s);
  EXPECT_TRUE(d.empty());
}

}  // namespace
}  // namespace vy::production::testing
