// The pack over a data folder made by MAKE from the suite's own dictionary, with a host that
// records what would reach Error.txt and the message boxes.
#include "settings/packdbf.h"

#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "dict_fixture.h"
#include "platform/ini/ini.h"
#include "settings/datadict.h"

namespace vy::settings {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// Each test puts rows, settings or aged files into a fresh data folder, runs the pack once or
// twice and looks at what is left. Fill and ini write straight to the files the pack will open, so
// their handles must be closed before it runs. The pack gets its folders, clock and host through
// the environment, and what it would log or show ends up in the lists here. Tests read these next
// to the rows on disk, so a silent skip can be told from a reported one.
struct RecordingHost : PackHost {
  void appendLog(const std::vector<std::string>& lines) override { blocks.push_back(lines); }
  void trimLog() override { ++trims; }
  void message(int number, const std::vector<std::string>&) override { messages.push_back(number); }
  std::vector<std::vector<std::string>> blocks;
  std::vector<int> messages;
  int trims = 0;
};

DateTime today() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  // The day is the real one, because file ages are set against the system clock. The time is fixed
  // at 13:05:07, in milliseconds since midnight, so the log line can be compared word for word.
  return {Date::fromYmd(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday).jd, 13 * 3600 * 1000 + 5 * 60000 + 7000};
}

class Pack : public DataFolder {
 public:
  using DataFolder::dir;
  using DataFolder::path;

  void SetUp() override {
    DataFolder::SetUp();
    fs::copy_file(VY_BINARY_DIR "/data/std_win.dbf", path("std_win.dbf"));
    fs::copy_file(VY_BINARY_DIR "/data/std_win.fpt", path("std_win.fpt"));
    datadict({"MAKE", "STD_WIN", ""}, {.dataDir = dir});
    // The folder passed as tempDir below. It lies inside the data folder but is separate from the
    // tables, so tests can list it alone.
    fs::create_directory(path("own"));
    // The host is handed over by pointer and belongs to the fixture, so it can be read after the
    // pack has returned.
    env = {.dataDir = dir, .tempDir = path("own"), .now = today(), .programLine = "CORVANE-COMM",
           .versionLine = "STD Ver 1", .userId = "HOST # user", .host = &host};
  }
  bool pack() { return packdbf(env); }

  void fill(const std::string& name, const std::vector<std::pair<std::string, Value>>& values, bool deleted = false) {
    auto t = Table::open(path(name + ".dbf"), {});
    std::vector<std::pair<int, Value>> v;
    for (const auto& [f, val] : values) v.emplace_back(t->fieldIndex(f), val);
    uint32_t r = t->append(v);
    // The mark goes on the row just appended, by the record number append returned. The row stays
    // in the file until something packs the table.
    if (deleted) t->setDeleted(r, true);
  }
  std::vector<std::string> column(const std::string& name, const std::string& field) {
    auto t = Table::open(path(name + ".dbf"), {.readOnly = true, .withoutIndex = true});
    std::vector<std::string> out;
    std::string rec;
    for (uint32_t r = 1; r <= t->recordCount() && t->read(r, rec); ++r) {
      std::string s = expr::valueText(t->value(rec, t->fieldIndex(field)));
      s.erase(0, s.find_first_not_of(' '));
      s.erase(s.find_last_not_of(' ') + 1);
      // The star tells a row that is only marked from one that a pack has removed, which does not
      // appear at all.
      out.push_back((Table::deleted(rec) ? "*" : "") + s);
    }
    return out;
  }
  void ini(const std::string& key, const std::string& value) { ini::write(path("vywin.ini"), "VyCommon", key, value); }
  // A file whose last change lies `days` days back.
  std::string aged(const std::string& file, int days) {
    // The temporary stream is closed at the end of this statement. That must come before the time
    // is set, as a later write would make the file new again.
    std::ofstream(file) << "x";
    struct timeval tv[2] = {};
    // Whole days of 86400 seconds back from now, for both the access and the change time.
    tv[0].tv_sec = tv[1].tv_sec = std::time(nullptr) - days * 86400L;
    ::utimes(file.c_str(), tv);
    return file;
  }

  RecordingHost host;
  PackEnv env;
};

TEST_F(Pack, OrphanItemsBundlesAndPunchesGoAnOrderMarkedDeletedStillCounts) {
  fill("schedule", {{"ORDID", N(1)}});
  // Marked deleted but still in the file when the items are compared with the orders, so item 20
  // is kept by the first pack.
  fill("schedule", {{"ORDID", N(2)}}, true);
  for (double id : {1, 2, 3}) fill("items", {{"ORDID", N(id)}, {"ITMID", N(id * 10)}});
  for (double id : {1, 3}) fill("bundles", {{"ORDID", N(id)}, {"BNDID", N(id)}});
  fill("parts", {{"PART_NUM", T("P1")}});
  fill("punches", {{"PART_NUM", T("P1")}});
  fill("punches", {{"PART_NUM", T("P9")}});
  // Items and bundles of order 3, which has no row, go, as do the punches of P9. Schedule itself
  // loses order 2 in the same run, but only after the items were compared with it.
  EXPECT_TRUE(pack());
  EXPECT_EQ(column("items", "ITMID"), (std::vector<std::string>{"10", "20"}));
  EXPECT_EQ(column("bundles", "ORDID"), (std::vector<std::string>{"1"}));
  EXPECT_EQ(column("punches", "PART_NUM"), (std::vector<std::string>{"P1"}));
  EXPECT_EQ(column("schedule", "ORDID"), (std::vector<std::string>{"1"}));

  // The next pack, with the order gone, takes its item.
  EXPECT_TRUE(pack());
  EXPECT_EQ(column("items", "ITMID"), (std::vector<std::string>{"10"}));
}

// Without the order table every item would look like an orphan. The comparison must be left out
// then, or the whole table would be emptied.
TEST_F(Pack, AMissingOrderTableDeletesNoItem) {
  fill("items", {{"ORDID", N(4)}});
  fs::remove(path("schedule.dbf"));
  pack();
  EXPECT_EQ(column("items", "ORDID"), (std::vector<std::string>{"4"}));
}

class ErrorRows : public Pack, public ::testing::WithParamInterface<std::pair<int, int>> {};

TEST_P(ErrorRows, KeepTheLastThousandOnceThereAreTwoThousand) {
  auto [rows, firstKept] = GetParam();
  {
    // Opened exclusively for the many appends. The block closes the table before the pack, which
    // would otherwise find it held.
    auto t = Table::open(path("error.dbf"), {.exclusive = true});
    int f = t->fieldIndex("ERROR");
    for (int i = 1; i <= rows; ++i) t->append({{f, T(std::to_string(i))}});
  }
  pack();
  std::vector<std::string> kept = column("error", "ERROR");
  // Below 2000 rows all stay. From 2000 on the last 1000 are kept, so 2500 rows leave 1501 to
  // 2500.
  ASSERT_EQ(kept.size(), static_cast<size_t>(rows < 2000 ? rows : 1000));
  EXPECT_EQ(kept.front(), std::to_string(firstKept));
  EXPECT_EQ(kept.back(), std::to_string(rows));
}

INSTANTIATE_TEST_SUITE_P(Cases, ErrorRows,
                         ::testing::Values(std::pair{1999, 1}, std::pair{2000, 1001}, std::pair{2500, 1501}));

// A row goes only if it lacks both: the first has neither number nor code, while the other two
// have one of them and stay.
TEST_F(Pack, MachineRowsWithoutCodeOrNumberGo) {
  fill("machine", {{"MACHINE", N(0)}, {"PCODE", T("")}});
  fill("machine", {{"MACHINE", N(1)}, {"PCODE", T("")}});
  fill("machine", {{"MACHINE", N(0)}, {"PCODE", T("PC")}});
  pack();
  EXPECT_EQ(column("machine", "MACHINE"), (std::vector<std::string>{"1", "0"}));
}

TEST_F(Pack, TheLogBlockAndPackDateOnlyWhenSomethingWasPacked) {
  std::ofstream(path("Error.txt")) << "log\r\n";
  fill("poll", {{"MACHINE", N(1)}}, true);  // poll is never packed
  ini("LastPackDate", "01/01/2020");
  EXPECT_TRUE(pack());
  EXPECT_TRUE(host.blocks.empty());
  EXPECT_EQ(column("poll", "MACHINE"), (std::vector<std::string>{"*1"}));
  EXPECT_EQ(ini::read(path("vywin.ini"), "VyCommon", "LastPackDate"), "01/01/2020");
  // The log is trimmed even when nothing was packed, although no block is written and the pack
  // date stays.
  EXPECT_EQ(host.trims, 1);

  fill("delay", {{"DEL_CODE", N(1)}}, true);
  fill("scrcode", {{"SCRCODE", N(1)}}, true);
  EXPECT_TRUE(pack());
  ASSERT_EQ(host.blocks.size(), 1u);
  // The date is taken from the ini file and looked for in the log block, so both must hold the
  // same day in the same form.
  std::string day = ini::read(path("vywin.ini"), "VyCommon", "LastPackDate").value_or("");
  EXPECT_EQ(host.blocks[0],
            (std::vector<std::string>{"CORVANE-COMM", "Date tables were packed = " + day + " at 13:05:07", "STD Ver 1",
                                      "User ID: HOST # user", "Number of tables packed:   2", "--------------------",
                                      " "}));
  EXPECT_NE(day, "01/01/2020");
  EXPECT_TRUE(host.messages.empty());
}

// The table is held by a real second process. One pipe tells the parent that the exclusive open is
// done, the other keeps the child alive until the pack has finished; without them the pack could
// run before or after the hold.
TEST_F(Pack, ATableAnotherProgramHoldsIsSkippedAndNotAnError) {
  fill("delay", {{"DEL_CODE", N(1)}}, true);
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  pid_t child = ::fork();
  if (child == 0) {
    auto t = Table::open(path("delay.dbf"), {.exclusive = true});
    char c = 1;
    (void)!::write(ready[1], &c, 1);
    (void)!::read(done[0], &c, 1);
    ::_exit(0);
  }
  char c;
  // Waits until the child holds the table.
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  pack();
  (void)!::write(done[1], &c, 1);
  ::waitpid(child, nullptr, 0);
  // The child has ended by now, so the table can be read. The row is still there and marked, and
  // neither a log block nor a message was made.
  EXPECT_EQ(column("delay", "DEL_CODE"), (std::vector<std::string>{"*1"}));
  EXPECT_TRUE(host.blocks.empty());
  EXPECT_TRUE(host.messages.empty());
}

// The table is open in the caller's own session, which is passed on so that the pack can leave
// such tables alone.
TEST_F(Pack, ATableOpenInTheCallerIsSkipped) {
  fill("delay", {{"DEL_CODE", N(1)}}, true);
  table::Session s;
  s.use(path("delay.dbf"));
  env.callerSession = &s;
  pack();
  EXPECT_EQ(column("delay", "DEL_CODE"), (std::vector<std::string>{"*1"}));
}

struct Queue {
  const char* what;
  std::vector<std::pair<const char*, const char*>> switches;
  // In record order, as column() lists them.
  std::vector<std::string> kept;  // qelrecno of the rows left
};

class ExportQueue : public Pack, public ::testing::WithParamInterface<Queue> {};

TEST_P(ExportQueue, SentRowsGoPerSwitch) {
  // With several switches on, a row goes only when each of them is done with it. SQL export asks
  // for C in sqlstatus, while the two web switches also accept a blank and are held up by N. Row 1
  // is C throughout, rows 2 and 3 each wait for one web step, and rows 4 and 5 wait for SQL.
  table("exptfile.dbf", {{.name = "DATE_", .type = 'D', .width = 8},
                         {.name = "SQLSTATUS", .type = 'C', .width = 1},
                         {.name = "WEBSTATUS", .type = 'C', .width = 1},
                         {.name = "QELSTATUS", .type = 'C', .width = 1},
                         {.name = "QELRECNO", .type = 'N', .width = 11}},
        {{D(2024, 1, 1), T("C"), T("C"), T("C"), N(1)},
         {D(2024, 1, 1), T("C"), T(""), T("N"), N(2)},
         {D(2024, 1, 1), T("C"), T("N"), T(""), N(3)},
         {D(2024, 1, 1), T("N"), T("C"), T("C"), N(4)},
         {D(2024, 1, 1), T("P"), T(""), T(""), N(5)}});
  for (const auto& [key, value] : GetParam().switches) ini(key, value);
  pack();
  EXPECT_EQ(column("exptfile", "QELRECNO"), GetParam().kept) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExportQueue,
    ::testing::Values(Queue{"no switch: the queue is left", {}, {"1", "2", "3", "4", "5"}},
                      Queue{"SQL export only", {{"ExportSQLServer", "T"}}, {"4", "5"}},
                      Queue{"web export only", {{"WebSQLServer", "T"}}, {"3"}},
                      Queue{"web transmission only", {{"WebSQLTransmit", "T"}}, {"2"}},
                      Queue{"all three",
                            {{"ExportSQLServer", "T"}, {"WebSQLServer", "T"}, {"WebSQLTransmit", "T"}},
                            {"2", "3", "4", "5"}}));

TEST_F(Pack, TemporaryFilesGoOnlyFromTheSuitesOwnFolder) {
  fs::create_directory(path("shared"));
  for (const char* folder : {"own", "shared"}) {
    std::string base = path(folder) + "/D1234567";
    // The memo column gives the table a .fpt file too, so each folder starts with five files:
    // .tmp, .fpt, .cdx, DATA.tmp and the .bak.
    Table::create(base + ".tmp", {{.name = "A", .type = 'C', .width = 4}, {.name = "B", .type = 'M'}});
    std::ofstream(base + ".cdx") << "x";
    std::ofstream(path(folder) + "/DATA.tmp") << "x";
    std::ofstream(path(folder) + "/D7654321.bak") << "x";
  }
  // A letter among the seven digits, so the name does not fit and the file stays.
  std::ofstream(path("own") + "/D12a4567.bak") << "x";
  // The name fits, but the content is no table, so it stays as well.
  std::ofstream(path("own") + "/D2222222.tmp") << "not a table";
  // A missing dictionary is not a failure, unlike an unreadable one: the pack still returns true.
  fs::remove(path("std_win.dbf"));  // no tables to pack: the purges still run
  EXPECT_TRUE(pack());
  std::vector<std::string> own, shared;
  for (const auto& e : fs::directory_iterator(path("own"))) own.push_back(e.path().filename().string());
  for (const auto& e : fs::directory_iterator(path("shared"))) shared.push_back(e.path().filename().string());
  // A directory lists its files in no fixed order, so the names are sorted before they are
  // compared.
  std::sort(own.begin(), own.end());
  std::sort(shared.begin(), shared.end());
  EXPECT_EQ(own, (std::vector<std::string>{"D12a4567.bak", "D2222222.tmp", "DATA.tmp"}));
  EXPECT_EQ(shared.size(), 5u);
}

TEST_F(Pack, TooManyTemporaryTablesAreLeftWithAMessage) {
  // Empty files are enough here, named D1000000 to D1001000 so that all fit the pattern.
  for (int i = 0; i < 1001; ++i) std::ofstream(path("own") + "/D" + std::to_string(1000000 + i) + ".tmp");
  for (int i = 0; i < 1001; ++i) std::ofstream(path("own") + "/D" + std::to_string(1000000 + i) + ".cdx");
  pack();
  // One message for the run, although there are too many files of both kinds, and the index files
  // are left too.
  EXPECT_EQ(host.messages, (std::vector<int>{1214}));
  EXPECT_TRUE(fs::exists(path("own") + "/D1000000.cdx"));
}

// Day 15 is still kept and day 16 is not. The age is that of the last change, not the date in the
// name, and a name beginning with PRD is not touched even after 40 days.
TEST_F(Pack, DailyLogsOlderThanFifteenDaysGo) {
  fs::create_directory(path("HISTORY"));
  aged(path("HISTORY/LOG202401010.DBF"), 15);
  aged(path("HISTORY/LOG202401020.DBF"), 16);
  aged(path("HISTORY/PRD202401020.DBF"), 40);
  pack();
  EXPECT_TRUE(fs::exists(path("HISTORY/LOG202401010.DBF")));
  EXPECT_FALSE(fs::exists(path("HISTORY/LOG202401020.DBF")));
  EXPECT_TRUE(fs::exists(path("HISTORY/PRD202401020.DBF")));
}

TEST_F(Pack, TheDrawingLogIsSetAsideOncePastItsLimit) {
  std::ofstream(path("DXFConvert.txt"), std::ios::binary) << std::string(1'000'000, 'x');
  pack();
  EXPECT_TRUE(fs::exists(path("DXFConvert.txt")));  // at the limit it stays
  // An older copy is already there and must be replaced, not block the move.
  std::ofstream(path("DXFConvert.old"), std::ios::binary) << "older";
  // Adds exactly one byte, which takes the file from the limit of 1,000,000 to one past it.
  std::ofstream(path("DXFConvert.txt"), std::ios::binary | std::ios::app) << "\r";
  pack();
  EXPECT_FALSE(fs::exists(path("DXFConvert.txt")));
  EXPECT_EQ(fs::file_size(path("DXFConvert.old")), 1'000'001u);
}

TEST_F(Pack, SavedImportCopiesFollowTheirAgeLimitAndAtMost250APattern) {
  ini("SaveImportFiles", "T");
  ini("SaveImportDays", "30");
  aged(path("own/D0000001.ord"), 30);
  aged(path("own/D0000002.ord"), 31);
  // All 400 are past the limit, but one pack removes at most 250 of a pattern, so 150 are left for
  // later packs. Which ones is not checked.
  for (int i = 0; i < 400; ++i) aged(path("own/D" + std::to_string(2000000 + i) + ".coi"), 60);
  pack();
  EXPECT_TRUE(fs::exists(path("own/D0000001.ord")));
  EXPECT_FALSE(fs::exists(path("own/D0000002.ord")));
  int left = 0;
  for (const auto& e : fs::directory_iterator(path("own"))) left += e.path().extension() == ".coi";
  EXPECT_EQ(left, 150);
}

// The pack ends before the purges: this .bak has a name that is otherwise removed, and here it
// stays.
TEST_F(Pack, AnUnreadableDictionaryStopsEverything) {
  std::ofstream(path("std_win.dbf"), std::ios::trunc) << "not a table";
  aged(path("own/D1111111.bak"), 1);
  EXPECT_FALSE(pack());
  EXPECT_EQ(host.messages, (std::vector<int>{304}));
  EXPECT_TRUE(fs::exists(path("own/D1111111.bak")));
}

}  // namespace
}  // namespace vy::settings
