/*
 * Checks CheckHeader(), which looks for damaged headers and disagreeing indexes in a folder's
 * tables, and history_files(), which derives history file names from the shift dates in poll.dbf.
 * A test damages files on disk, runs the check and compares its result with the counts, Error.txt
 * and the messages. The result is -1 when the check refuses or cannot go on, otherwise the number
 * of damaged tables; remade indexes and unreadable read-only files are counted apart. The check
 * works under the system lock and must release it on every way out, unless the lock belongs to a
 * master shutdown.
 */
#include "maintenance/headercheck.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>
#include <random>

#include "frame/markers.h"
#include "maint_fixture.h"
#include "platform/table/session.h"
#include "platform/table/table.h"

namespace vy::maintenance::testing {
namespace {

class HeaderCheck : public ::testing::Test {
 protected:
  // The folder comes first because the Maintainer is built from its path.
  MaintFolder d;
  Maintainer m{d.dir()};
};

TEST_F(HeaderCheck, SoundTablesGiveZeroWithNoBlockAndNoMessage) {
  HeaderCounts counts;
  EXPECT_EQ(CheckHeader(m.env, false, false, &counts), 0);
  EXPECT_EQ(counts.damaged, 0);
  EXPECT_EQ(d.read("Error.txt"), "");
  EXPECT_TRUE(m.messages().empty());
  EXPECT_TRUE(frame::OkToRun(d.dir())) << "the lock is released";
}

TEST_F(HeaderCheck, EachDamagedHeaderIsLoggedPerFileAndSummedUp) {
  struct Damage {
    const char* file;
    // The leading space belongs to the text, so the log shows two spaces after "Error message:".
    const char* logged;
  } const damages[] = {
      {"MATERIAL.DBF", " File is too small to contain header info."},
      {"DELAY.DBF", " Records are of zero length."},
      {"SCRCODE.DBF", " Record Count adjusted by 3."},
      {"EMPLOYEE.DBF", " File is missing, possibly a new file in a new release."},
  };
  // A DBF header takes at least 32 bytes, so 20 cannot hold one.
  d.cut("material.dbf", 20);
  // Offset 10 holds the record length, a 16-bit number.
  d.poke16("delay.dbf", 10, 0);
  d.poke32("scrcode.dbf", 4, 3);  // three records the empty table does not hold
  fs::remove(d.dir() + "employee.dbf");

  HeaderCounts counts;
  EXPECT_EQ(CheckHeader(m.env, false, false, &counts), 4);
  const std::string log = d.read("Error.txt");
  for (const Damage& x : damages) {
    // File name and message are matched as one block, so a message logged under the wrong table
    // does not pass.
    const std::string block = std::string("Table with error: ") + x.file + "\r\nError message: " + x.logged + "\r\n";
    EXPECT_EQ(d.count(log, block), 1u) << x.file << "\n" << log;
  }
  EXPECT_EQ(d.count(log, "Error found when checking table headers: "), 4u);
  // 310 sums up several damaged tables in one message; a single one gives 309.
  EXPECT_EQ(m.messages(), std::vector<int>{310});
  EXPECT_EQ(m.prompt.asked.back().icon, "stop");
}

// What the check logs beyond the library's four results: a count the file cannot hold is told
// by how many records it lacks, but only in a header that describes a table; bytes that are no
// header are a corrupt header, never a count read out of them.
TEST_F(HeaderCheck, ACountIsJudgedOnlyInAHeaderThatDescribesATable) {
  struct Case {
    const char* file;
    std::function<void(MaintFolder&)> damage;
    const char* logged;
  } const cases[] = {
      {"SCRCODE.DBF", [](MaintFolder& f) { f.poke32("scrcode.dbf", 4, 2); }, " Record Count adjusted by 2."},
      {"DELAY.DBF",
       [](MaintFolder& f) {
         std::ofstream out(f.dir() + "delay.dbf", std::ios::binary | std::ios::trunc);
         // The fixed seed gives the same bytes on each run. 4096 of them are more than the
         // smallest header needs, so the file is judged by its content and not as too small.
         std::mt19937 random(7);
         for (int i = 0; i < 4096; ++i) out.put(static_cast<char>(random()));
       },
       " Table has a corrupt header.  Cause unknown."},
      // A record length the fields do not add up to.
      {"EMPLOYEE.DBF", [](MaintFolder& f) { f.poke16("employee.dbf", 10, 3); },
       " Table has a corrupt header.  Cause unknown."},
  };
  for (const Case& c : cases) {
    // Each case has a folder of its own, otherwise the damage of earlier cases would add to the
    // count of 1.
    MaintFolder fresh;
    Maintainer here{fresh.dir()};
    c.damage(fresh);
    EXPECT_EQ(CheckHeader(here.env), 1) << c.file;
    const std::string log = fresh.read("Error.txt");
    EXPECT_NE(log.find(std::string("Table with error: ") + c.file + "\r\nError message: " + c.logged + "\r\n"),
              std::string::npos)
        << c.file << "\n" << log;
  }
}

// An index that disagrees with its table is found, logged and made anew from the dictionary,
// and is no damage that keeps the rebuild from running.
TEST_F(HeaderCheck, AnIndexThatDisagreesWithItsTableIsFoundAndMadeAnew) {
  struct Case {
    const char* name;
    std::function<void(table::Table&)> damage;
  } const cases[] = {
      {"a tag missing", [](table::Table& t) { t.deleteTag("UNSENT"); }},
      {"rows the tags never saw",
       [](table::Table& t) {
         // These rows are appended while the table is open with its index ignored, so the tags get
         // no entries for them.
         for (int i = 1; i <= 5; ++i) t.append({{t.fieldIndex("ITMID"), Value::number(i)}});
       }},
  };
  for (const Case& c : cases) {
    MaintFolder f;
    Maintainer here{f.dir()};
    {
      // One row goes in with the index in use, so table and tags agree before the damage is done.
      table::Table::open(f.dir() + "items.dbf", {})->append({{0, Value::number(99)}});
      // The index is ignored only for the appended rows. Deleting a tag needs it open.
      auto t = table::Table::open(f.dir() + "items.dbf", {.exclusive = true, .ignoreIndex = std::string(c.name) != "a tag missing"});
      c.damage(*t);
    }
    // index_fault() returns an empty text when index and table agree. Asserting a fault first
    // proves that the damage took, so the empty text after the check shows a repair.
    ASSERT_NE(index_fault(f.dir() + "items.dbf", dictionary_tags(f.dir())["ITEMS.DBF"]), "") << c.name;
    HeaderCounts counts;
    // A remade index shows in reindexed and not in the result, which is why the rebuild may still
    // run.
    EXPECT_EQ(CheckHeader(here.env, false, false, &counts), 0) << c.name;
    EXPECT_EQ(counts.reindexed, 1) << c.name;
    EXPECT_EQ(index_fault(f.dir() + "items.dbf", dictionary_tags(f.dir())["ITEMS.DBF"]), "") << c.name;
    EXPECT_NE(f.read("Error.txt").find("The index does not agree with the table: "), std::string::npos) << c.name;
    EXPECT_NE(f.read("Error.txt").find("The index was made anew."), std::string::npos) << c.name;
  }
}

TEST_F(HeaderCheck, OneDamagedTableShowsTheSingularSummary) {
  // One record too many in the header of an empty table is enough to count as damage.
  d.poke32("scrcode.dbf", 4, 1);
  EXPECT_EQ(CheckHeader(m.env), 1);
  EXPECT_EQ(m.messages(), std::vector<int>{309});
}

// The library opens a table for writing too: a read-only dictionary table cannot be opened
// and counts as damaged, as the rebuild could not write it.
TEST_F(HeaderCheck, AReadOnlyTableCannotBeOpenedAndCountsAsDamaged) {
  ::chmod((d.dir() + "delay.dbf").c_str(), 0444);
  // Refused tables are part of the result just like corrupt ones, although nothing in this file
  // was changed.
  EXPECT_EQ(CheckHeader(m.env), 1);
  EXPECT_NE(d.read("Error.txt").find(" Unable to open file. May be in use or read only."), std::string::npos);
}

TEST_F(HeaderCheck, AMissingPollIsLoggedButNotCountedWhenAsked) {
  fs::remove(d.dir() + "poll.dbf");
  fs::remove(d.dir() + "poll.cdx");
  // The third argument keeps a missing poll.dbf out of the result, but the log entry is written
  // all the same.
  EXPECT_EQ(CheckHeader(m.env, false, true), 0);
  EXPECT_NE(d.read("Error.txt").find(" Unable to open file. Table is missing, possibly to force rebuild of indexes."),
            std::string::npos);
  // The same folder without that argument: the missing table now counts.
  EXPECT_EQ(CheckHeader(m.env, false, false), 1);
}

TEST_F(HeaderCheck, HistoryFilesOfTheShiftDatesInOrder) {
  {
    table::Session s;
    auto& poll = s.use(d.dir() + "poll.dbf");
    // Out of order and with 27 twice, so the names must come back sorted by date and without
    // repeats.
    for (int day : {27, 26, 27})
      poll.append({{"machine", Value::number(day)}, {"lastshdate", Value::date(Date::fromYmd(2026, 12, day))}});
    poll.append({{"machine", Value::number(9)}});  // no shift date yet
  }
  const std::vector<std::string> files = history_files(d.dir());
  // Two different dates with eight files each; the row without a date adds none.
  ASSERT_EQ(files.size(), 16u);
  const char* const names[] = {"PRD", "PRD", "PRD", "GEN", "SPC", "SPC", "SPC", "LOG"};
  // Read in step with names: PRD and SPC have shifts 1 to 3, GEN and LOG a single file numbered 0.
  // For i = 11 the position is 3 and the date the second one, which gives GEN202612270.DBF.
  const char* const shifts = "12301230";
  for (size_t i = 0; i < 16; ++i) {
    const std::string want = std::string(names[i % 8]) + (i < 8 ? "20261226" : "20261227") + shifts[i % 8] + ".DBF";
    EXPECT_EQ(fs::path(files[i]).filename().string(), want) << i;
  }
  fs::remove(d.dir() + "poll.cdx");
  EXPECT_TRUE(history_files(d.dir()).empty()) << "without poll.cdx no history file is checked";
}

TEST_F(HeaderCheck, DamagedHistoryFilesCountAndMissingOnesAreSkipped) {
  {
    table::Session s;
    s.use(d.dir() + "poll.dbf").append({{"machine", Value::number(1)}, {"lastshdate", Value::date(Date::fromYmd(2026, 12, 26))}});
  }
  fs::create_directories(d.dir() + "history");
  // Only two of the eight files of this date are made: one stays sound, the next is damaged below,
  // and the other six are missing.
  fs::copy_file(d.dir() + "producti.dbf", d.dir() + "history/PRD202612261.DBF");
  fs::copy_file(d.dir() + "producti.dbf", d.dir() + "history/PRD202612262.DBF");
  d.poke32("history/PRD202612262.DBF", 4, 2);
  EXPECT_EQ(CheckHeader(m.env), 1);
  const std::string log = d.read("Error.txt");
  // History files are logged with their full path, unlike the folder's own tables, which appear by
  // upper-case name alone.
  EXPECT_NE(log.find("Table with error: " + d.dir() + "history/PRD202612262.DBF\r\nError message:  Record Count adjusted by 2."),
            std::string::npos)
      << log;
  EXPECT_EQ(d.count(log, "Table with error: "), 1u) << "the sound and the missing files log nothing";
}

// A history file a full disk cut off while it was made holds no row: it counts as damaged
// whatever its date, so the rebuild never passes it over; a sound file of another date is
// not looked at.
TEST_F(HeaderCheck, AHistoryFileCutShortWhileMadeCountsAsDamagedWhateverItsDate) {
  {
    table::Session s;
    s.use(d.dir() + "poll.dbf").append({{"machine", Value::number(1)}, {"lastshdate", Value::date(Date::fromYmd(2026, 12, 26))}});
  }
  fs::create_directories(d.dir() + "history");
  struct Case {
    const char* file;
    std::optional<uintmax_t> size;  // the file cut to this many bytes; none: whole
    bool counted;
  } const cases[] = {
      {"LOG202612280.DBF", 0, true},             // another day, nothing of its header written
      {"PRD202612261.DBF", 100, true},           // the shift date, its header cut short
      {"GEN202612270.DBF", 20, true},            // another day, less than any header
      {"SPC202612271.DBF", std::nullopt, false},  // another day, whole
  };
  for (const Case& c : cases) {
    // A copy of one sound table serves under all four names, so the cases differ only in date and
    // size.
    fs::copy_file(d.dir() + "producti.dbf", d.dir() + "history/" + c.file);
    // Tests whether a size is given, not whether it is zero: the case with 0 is cut to an empty
    // file, and only the one without a size stays whole.
    if (c.size) d.cut(std::string("history/") + c.file, *c.size);
  }
  HeaderCounts counts;
  EXPECT_EQ(CheckHeader(m.env, false, false, &counts), 3);
  const std::string log = d.read("Error.txt");
  for (const Case& c : cases) {
    const std::string block =
        "Table with error: " + d.dir() + "history/" + c.file + "\r\nError message:  File is too small to contain header info.";
    EXPECT_EQ(d.count(log, block), c.counted ? 1u : 0u) << c.file << "\n" << log;
    // The list holds the full path, once for each damaged file, even where the date alone would
    // already have named it.
    EXPECT_EQ(std::count(counts.damaged_files.begin(), counts.damaged_files.end(), d.dir() + "history/" + c.file),
              c.counted ? 1 : 0)
        << c.file;
  }
  EXPECT_EQ(m.messages(), std::vector<int>{310});
}

TEST_F(HeaderCheck, AnUnreadableReadOnlyHistoryFileCountsAsReadOnly) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  {
    table::Session s;
    s.use(d.dir() + "poll.dbf").append({{"machine", Value::number(1)}, {"lastshdate", Value::date(Date::fromYmd(2026, 12, 26))}});
  }
  fs::create_directories(d.dir() + "history");
  fs::copy_file(d.dir() + "producti.dbf", d.dir() + "history/LOG202612260.DBF");
  ::chmod((d.dir() + "history/LOG202612260.DBF").c_str(), 0);
  HeaderCounts counts;
  EXPECT_EQ(CheckHeader(m.env, false, false, &counts), 0);
  // Counted apart from damage: the result stays 0, and message 311 tells the user instead of 309
  // or 310.
  EXPECT_EQ(counts.readonly, 1);
  EXPECT_EQ(m.messages(), std::vector<int>{311});
}

// The guards, in their order; each refusal leaves no lock and no finding behind.
TEST_F(HeaderCheck, OtherUsersSignedOnRefuseBeforeAnythingIsLocked) {
  frame::testing::SignedOnElsewhere other(d.dir(), "SHOP2 # bob", 'L');
  // Real damage is in place, so the empty log below proves that the refusal came before any table
  // was looked at.
  d.cut("material.dbf", 20);
  EXPECT_EQ(CheckHeader(m.env), -1);
  EXPECT_EQ(m.messages(), std::vector<int>{216});
  EXPECT_EQ(d.read("Error.txt"), "");
  EXPECT_TRUE(frame::OkToRun(d.dir()));
}

TEST_F(HeaderCheck, ACommProgramOfAnotherStationRefusesToo) {
  // Kind C is refused with the same message as kind L above.
  frame::testing::SignedOnElsewhere comm(d.dir(), "SHOP2 # bob", 'C');
  EXPECT_EQ(CheckHeader(m.env), -1);
  EXPECT_EQ(m.messages(), std::vector<int>{216});
}

TEST_F(HeaderCheck, TheTrackingProgramRunningHasItsOwnMessage) {
  frame::testing::SignedOnElsewhere tracking(d.dir(), "SHOP2 # bob", 'T');
  // The held marker goes with the sign-on of kind T, and the answer is then 13005 in place of the
  // general 216.
  auto marker = frame::create_held(d.dir(), "TRACKING.RUN");
  ASSERT_TRUE(marker);
  EXPECT_EQ(CheckHeader(m.env), -1);
  EXPECT_EQ(m.messages(), std::vector<int>{13005});
  EXPECT_EQ(m.prompt.asked.back().title, "CORVANE Error");
}

TEST_F(HeaderCheck, TheSystemLockHeldElsewhereIsLoggedAndRefused) {
  // This lock is not handed over in m.env.master_lock, so the check must take it for someone
  // else's.
  auto other = frame::StopRunOn(d.dir());
  ASSERT_TRUE(other);
  EXPECT_EQ(CheckHeader(m.env), -1);
  EXPECT_EQ(m.messages(), std::vector<int>{303});
  const std::string log = d.read("Error.txt");
  // The lock file stands in the place of the table name, and this message has no leading space.
  EXPECT_NE(log.find("Table with error: STOP.RUN\r\nError message: Could not lock system.  Tables not checked"),
            std::string::npos)
      << log;
}

TEST_F(HeaderCheck, AMasterShutdownGoesOnUnderItsOwnLock) {
  auto master = frame::StopRunOn(d.dir());
  ASSERT_TRUE(master);
  // The same lock as in the test before, but passed in the environment: the check goes on under it
  // instead of refusing.
  m.env.master_lock = &*master;
  EXPECT_EQ(CheckHeader(m.env), 0);
  EXPECT_FALSE(frame::OkToRun(d.dir())) << "the master shutdown's lock is not released here";
}

TEST_F(HeaderCheck, AMissingLibraryIsReportedAndReleasesTheLock) {
  m.env.library = d.dir() + "nothere.so";
  EXPECT_EQ(CheckHeader(m.env), -1);
  EXPECT_EQ(m.messages(), std::vector<int>{30});
  // The lock is free again although the check ended early, so the failure path has to release it
  // too.
  EXPECT_TRUE(frame::OkToRun(d.dir()));
}

TEST_F(HeaderCheck, ADamagedDictionaryMemoStopsTheCheck) {
  // Three bytes are left of the dictionary's memo file. The check then stops as a whole with -1
  // and does not count one more damaged table.
  d.cut("std_win.fpt", 3);
  EXPECT_EQ(CheckHeader(m.env), -1);
  EXPECT_EQ(m.messages(), std::vector<int>{304});
  EXPECT_TRUE(frame::OkToRun(d.dir()));
}

}  // namespace
}  // namespace vy::maintenance::testing
