// The communication log: keys, the ring, and the day's copy in HISTORY.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "link/port_fixture.h"

namespace vy::link::testing {
namespace {

TEST(LogKey, SecondsAndSequence) {
  const DateTime t = at(2026, 3, 10, 8, 0, 5);
  const LogKey first = next_log_key(std::nullopt, t);
  EXPECT_DOUBLE_EQ(first.dtime, 310080005.002);
  EXPECT_EQ(first.dyear, 2026);
  const LogKey second = next_log_key(first, t);
  EXPECT_DOUBLE_EQ(second.dtime, 310080005.003);
  EXPECT_DOUBLE_EQ(next_log_key(second, at(2026, 3, 10, 8, 0, 6)).dtime, 310080006.001);
}

TEST(LogKey, AClockSetBackOrTheYearTurningNeverWaits) {
  const LogKey last{1231235959.004, 2026};
  // An hour back: the keys go on from the last one.
  const LogKey back = next_log_key(last, at(2026, 12, 31, 22, 59, 59));
  EXPECT_DOUBLE_EQ(back.dtime, 1231235959.005);
  EXPECT_EQ(back.dyear, 2026);
  // The new year starts its own keys; the year orders them after the old ones.
  const LogKey turned = next_log_key(last, at(2027, 1, 1, 0, 0, 1));
  EXPECT_DOUBLE_EQ(turned.dtime, 101000001.001);
  EXPECT_EQ(turned.dyear, 2027);
  // A thousand keys in one second run on past it.
  LogKey k{310080005.998, 2026};
  for (int i = 0; i < 3; ++i) k = next_log_key(k, at(2026, 3, 10, 8, 0, 5));
  EXPECT_DOUBLE_EQ(k.dtime, 310080006.001);
}

class CommLog : public PortTest {
 protected:
  void write_rows(int n) {
    for (int i = 0; i < n; ++i) port().commlog_special("Row " + std::to_string(++written_), 0, {}, 0, true);
  }
  std::string history(int y, int m, int d) const {
    char name[32];
    std::snprintf(name, sizeof name, "LOG%04d%02d%02d0.DBF", y, m, d);
    return data_ + "/HISTORY/" + name;
  }
  int written_ = 0;
};

TEST_F(CommLog, TheRingReusesItsOldestRow) {
  ini("[Vy_Comm]\r\nLog Size=5\r\n");
  start();
  write_rows(7);
  const auto rows = log_rows();
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows.front().output, "Row 3");
  EXPECT_EQ(rows.back().output, "Row 7");
  for (size_t i = 1; i < rows.size(); ++i) EXPECT_GT(rows[i].dtime, rows[i - 1].dtime);
}

TEST_F(CommLog, ALoweredSizeShrinksTheRingOneRowPerWrite) {
  ini("[Vy_Comm]\r\nLog Size=8\r\n");
  start();
  write_rows(7);
  ASSERT_EQ(log_rows().size(), 8u);
  engine->Destroy();
  engine.reset();
  session.closeAll();
  ini("[Vy_Comm]\r\nLog Size=5\r\n");
  start();
  // The start row itself reused the oldest; each write now sheds one row.
  EXPECT_EQ(log_rows().size(), 8u);
  write_rows(1);
  EXPECT_EQ(log_rows().size(), 7u);
  write_rows(2);
  EXPECT_EQ(log_rows().size(), 5u);
  write_rows(1);
  EXPECT_EQ(log_rows().size(), 5u);
  EXPECT_EQ(log_rows().back().output, "Row 11");
}

TEST_F(CommLog, KeysOfOneSecondAndTheStartRow) {
  start();
  write_rows(2);
  const auto rows = log_rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].output, "Started Logging");
  EXPECT_NE(rows[0].input.find(" STD Ver = "), std::string::npos);
  EXPECT_DOUBLE_EQ(rows[0].dtime, 310080000.002);
  EXPECT_DOUBLE_EQ(rows[1].dtime, 310080000.003);
  EXPECT_DOUBLE_EQ(rows[2].dtime, 310080000.004);
  clock.set(at(2026, 3, 10, 8, 0, 1));
  write_rows(1);
  EXPECT_DOUBLE_EQ(log_rows().back().dtime, 310080001.001);
}

TEST_F(CommLog, AClockMovedBackAnHourDoesNotStopTheEngine) {
  start();
  write_rows(1);
  clock.set(at(2026, 3, 10, 7, 0));
  const DateTime before = clock.now();
  write_rows(3);
  EXPECT_EQ(clock.now(), before);  // nothing waited for the clock
  const auto rows = log_rows();
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows.back().output, "Row 4");
  EXPECT_DOUBLE_EQ(rows.back().dtime, 310080000.006);
}

TEST_F(CommLog, EveryRowIsCopiedIntoTheDaysHistoryFile) {
  start();
  write_rows(2);
  clock.set(at(2026, 3, 11, 0, 0, 1));
  write_rows(1);
  table::Session s;
  table::WorkArea& day = s.use(history(2026, 3, 10));
  EXPECT_EQ(day.recordCount(), 3u);
  day.go(3);
  EXPECT_EQ(text::rtrim(day.field("output").asText()), "Row 2");
  table::WorkArea& next = s.use(history(2026, 3, 11));
  EXPECT_EQ(next.recordCount(), 1u);
  EXPECT_EQ(next.table().fieldIndex("lasterr") >= 0, true);
  // Another reader sees the same rows.
  if (std::system("/usr/bin/python3 -c 'import dbf' 2>/dev/null") != 0) GTEST_SKIP() << "python3-dbf is not installed";
  const std::string cmd = "/usr/bin/python3 -c \"import dbf; t=dbf.Table('" + history(2026, 3, 10) +
                          "'); t.open(); print(len(t), t[2].output.strip())\"";
  FILE* in = popen(cmd.c_str(), "r");
  ASSERT_TRUE(in);
  char buf[128] = {};
  const bool got = fgets(buf, sizeof buf, in) != nullptr;
  pclose(in);
  ASSERT_TRUE(got);
  EXPECT_EQ(std::string(buf), "3 Row 2\n");
}

// A day's file that a full disk cut off before its header was whole holds no row: it is made
// again and takes the rows (every start would stop on it as no table otherwise); the next
// day's file with rows is kept and goes on.
TEST_F(CommLog, ADaysHistoryFileCutShortWhileMadeIsMadeAgain) {
  start();
  write_rows(1);
  clock.set(at(2026, 3, 11, 0, 0, 1));
  write_rows(1);
  engine->Destroy();
  engine.reset();
  session.closeAll();
  const uint32_t next_day = table::Session().use(history(2026, 3, 11)).recordCount();
  std::filesystem::resize_file(history(2026, 3, 10), 0);
  clock.set(at(2026, 3, 10, 8, 0));
  start();
  write_rows(2);
  clock.set(at(2026, 3, 11, 0, 0, 2));
  write_rows(1);
  table::Session s;
  EXPECT_EQ(s.use(history(2026, 3, 10)).recordCount(), 3u) << "the start row and two";
  EXPECT_EQ(s.use(history(2026, 3, 11)).recordCount(), next_day + 1);
}

TEST_F(CommLog, ALogSizeOfZeroWritesNoExchangeRows) {
  ini("[Vy_Comm]\r\nLog Size=0\r\n");
  start();
  write_rows(3);
  EXPECT_TRUE(log_rows().empty());
}

TEST_F(CommLog, TheStopRowClosesTheLog) {
  start();
  engine->Destroy();
  EXPECT_FALSE(session.isUsed("commlog"));
  const auto rows = log_rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows.back().output, "Stopped Logging");
}

}  // namespace
}  // namespace vy::link::testing
