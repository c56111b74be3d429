// The tool upload and download against a simulated controller in each level band: the mirror
// replaced only by a complete read, libraries made current, the compatibility and offset
// checks, a lost create reply recovered by reading the tool back.
#include <gtest/gtest.h>

#include "frame/texts.h"
#include "machinedata/machine_fixture.h"
#include "machinedata/setups.h"
#include "machinedata/tools.h"

namespace vy::machinedata::testing {
namespace {

using link::testing::last_message;

// Hands the simulator all the values, whatever the level. A value missing after an upload was
// therefore left out by the read, not by the planting.
sim::MachineMemory::Tool held(const Tool& t) {
  return {t.tool, t.press, t.gag, t.axis, t.offset, t.yoff, t.kerf, t.name, ""};
}

class Tools : public MachineTest {
 protected:
  // Gathers the creates in the order they were sent, in both spellings: "TC" below 3.27 and "Tc"
  // from there on. The list covers the whole test, so a later count includes earlier downloads.
  std::vector<std::string> creates() {
    std::vector<std::string> out;
    for (const std::string& c : memory->commands())
      if (c.starts_with("TC") || c.starts_with("Tc")) out.push_back(c);
    return out;
  }
};

// No field of these two tools is zero, so a field that a frame drops or a reply leaves out shows
// up as a difference.
const Tool kPunch{12, 3, 4, 7, 25.5, 1.25, 0.125, "PUNCH"};
const Tool kShear{20, 1, 2, 3, 40, 2.5, 0.25, "SHEAR"};

class ToolBands : public Tools, public ::testing::WithParamInterface<double> {};

TEST_P(ToolBands, AnUploadReadsWhatTheBandCarries) {
  const double level = GetParam();
  // Gives each level an address of its own: 3.00 becomes 300, then 0, and the added 1 makes it
  // 127.39.2.1.
  line("127.39.2." + std::to_string(static_cast<int>(level * 100) % 100 + 1), level);
  memory->add_tool(held(kPunch));
  memory->add_tool(held(kShear));
  unit(1).ToolSend = true;
  EXPECT_EQ(get_tools(*engine, 1), "T");
  const auto rows = tool_rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(same_tool(rows[0].tool, kPunch, level));
  EXPECT_TRUE(same_tool(rows[1].tool, kShear, level));
  // same_tool ignores what the band does not carry, so the checks above would pass with stray
  // values there. These two lines require zeros instead.
  EXPECT_EQ(rows[0].tool.axis, level >= 3.01 ? 7 : 0);
  EXPECT_DOUBLE_EQ(rows[0].tool.kerf, level >= 3.15 ? 0.125 : 0);
  EXPECT_EQ(rows[0].model, "VY270X");
  EXPECT_DOUBLE_EQ(rows[0].uart_ver, level);
  EXPECT_EQ(rows[0].datetm, link::testing::at(2026, 3, 10, 8, 0));
  EXPECT_TRUE(unit(1).ToolSend);  // a pending download is not dropped by an upload
  // One read for each of the two tools held.
  EXPECT_EQ(count_exact(tl_frame(level)), 2u);
}

TEST_P(ToolBands, ALibraryDownloadBecomesTheCurrentRows) {
  const double level = GetParam();
  line("127.39.3." + std::to_string(static_cast<int>(level * 100) % 100 + 1), level);
  tool_row({1, 1, 1, 0, 5, 0, 0, "OLD"});
  tool_row(kPunch, "LIB");
  // This row was saved under another model and version. It still passes the compatibility check,
  // and the current rows must then show the connected controller's identity.
  tool_row(kShear, "LIB", "VY270Q", "7.01");
  memory->add_tool(held({1, 1, 1, 0, 5, 0, 0, "OLD"}));
  unit(1).ToolSend = true;
  // Moves the clock so that the stamps checked below can only come from this download.
  clock.set(link::testing::at(2026, 3, 10, 9, 30));
  EXPECT_EQ(update_tools(*engine, 1, "LIB"), "T");
  EXPECT_EQ(creates(), (std::vector<std::string>{create_tool_frame(kPunch, level), create_tool_frame(kShear, level)}));
  EXPECT_EQ(count_exact("TX"), 1u);
  ASSERT_EQ(memory->tools().size(), 2u);
  EXPECT_EQ(memory->tools()[1].name, "SHEAR");
  const auto rows = tool_rows();
  ASSERT_EQ(rows.size(), 2u);
  // The comparison is made at 3.29 and not at the tested level, so that every field counts. The
  // current rows keep the library's axis, y offset and kerf even when a controller at 3.00 could
  // not be sent them.
  EXPECT_TRUE(same_tool(rows[0].tool, kPunch, 3.29));
  EXPECT_TRUE(same_tool(rows[1].tool, kShear, 3.29));
  for (const ToolRow& r : rows) {
    EXPECT_EQ(r.model, "VY270X");  // the controller's identity, not the library's
    EXPECT_EQ(r.version, "7.12.03");
    EXPECT_EQ(r.datetm, link::testing::at(2026, 3, 10, 9, 30));
  }
  EXPECT_EQ(tool_rows("LIB").size(), 2u);
  EXPECT_FALSE(unit(1).ToolSend);
  // The unlock must come last, after the delete-all and the creates.
  EXPECT_EQ(memory->commands().back(), "TL-");
}

// One level from each band; the upper three are the first at which their form applies.
INSTANTIATE_TEST_SUITE_P(Levels, ToolBands, ::testing::Values(3.00, 3.01, 3.15, 3.27));

TEST_F(Tools, AnEightCharacterNameReadBackAfterALostReplyCountsAsCreated) {
  line("127.39.4.1", 3.10);
  // At 3.10 the controller keeps neither the kerf 0.5 nor the end of the name. A read-back that
  // compared the full row would find a difference and create the tool twice.
  tool_row({5, 1, 1, 0, 10, 0, 0.5, "LONGNAME123"}, "LIB");
  memory->lose_reply_after_change(1);
  EXPECT_EQ(update_tools(*engine, 1, "LIB"), "T");
  ASSERT_EQ(memory->tools().size(), 1u);
  EXPECT_EQ(memory->tools()[0].name, "LONGNAME");
  EXPECT_EQ(creates().size(), 1u);  // the kerf, not carried at 3.10, is not compared
  EXPECT_EQ(count_exact("TLE"), 1u);
}

TEST_F(Tools, ALostReplyAtTheDollarLevelIsComparedFieldByField) {
  line("127.39.4.3", 3.27);
  // At 3.27 the reply carries the axis, y offset and kerf, so all of them must match, while the
  // name is still compared by its first eight characters. One read settles it and no second create
  // follows.
  tool_row({5, 1, 1, 2, 10, 1.5, 0.5, "LONGNAME123"}, "LIB");
  memory->lose_reply_after_change(1);
  EXPECT_EQ(update_tools(*engine, 1, "LIB"), "T");
  ASSERT_EQ(memory->tools().size(), 1u);
  EXPECT_EQ(creates().size(), 1u);
  EXPECT_EQ(count_exact("Tl"), 1u);
}

// The limit itself is allowed: at 3.23 an offset of 3500 goes out and 3500.5 does not. One row out
// of reach holds back the whole library, although tool 1 would fit.
TEST_F(Tools, OffsetsBeyondReachBelow324AreAMismatch) {
  struct Case {
    double level, offset;
    bool sent;
  } cases[] = {{3.23, 3500.5, false}, {3.23, 3500, true}, {3.24, 3500.5, true}};
  line("127.39.4.4", 3.23);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    // The cases share one engine and one controller, so errors counted in one must not carry over
    // into the next.
    engine->poll_row(1)->Err_Count = 0;
    {
      // The level is changed in the poll table itself, which spares a second line. The braces end
      // this session before the rows are planted and the download runs.
      table::Session s;
      table::WorkArea& poll = s.use(data_ + "/poll.dbf");
      poll.goTop();
      poll.replace("uart_ver", Value::number(c.level));
      table::WorkArea& t = s.use(data_ + "/tools.dbf");
      // Removes the library rows of the case before. Otherwise the 3500.5 of the first case would
      // still be in LIB and make the second, with 3500, a mismatch too.
      for (t.goTop(); !t.eof(); t.skip()) t.deleteRecord();
    }
    tool_row({1, 1, 1, 0, 10, 0, 0, "A"}, "LIB");
    tool_row({2, 1, 1, 0, c.offset, 0, 0, "B"}, "LIB");
    unit(1).ToolSend = true;
    // The command list grows through all the cases, so only the growth since this point tells
    // whether anything was sent.
    const size_t before = memory->commands().size();
    const std::string r = update_tools(*engine, 1, "LIB");
    EXPECT_EQ(r, c.sent ? "T" : frame::translatemessage(10232, {"1"}));
    // A mismatch drops the pending download just as a finished one does; a download stopped by the
    // controller keeps it.
    EXPECT_FALSE(unit(1).ToolSend);
    EXPECT_EQ(memory->commands().size() > before, c.sent);  // a mismatch takes no lock
  }
}

TEST_F(Tools, AListPickOfTheMirrorSendsTheCurrentRows) {
  line("127.39.4.5");
  tool_row(kPunch);
  // Picking the newest instance means the rows with no library name, so the planted current row is
  // sent.
  EXPECT_EQ(update_tools(*engine, 1, kNewestInstance), "T");
  EXPECT_EQ(creates().size(), 1u);
  EXPECT_EQ(update_tools(*engine, 1, "NOSUCH"), frame::translatemessage(10393, {"1"}));
  // The count is still that of the first download: an unknown library sends no create and leaves
  // the controller's tools alone.
  EXPECT_EQ(creates().size(), 1u);
  unit(1).ToolSend = true;
  EXPECT_EQ(update_tools(*engine, 1, " "), "T");  // the mirror sent again
  EXPECT_FALSE(unit(1).ToolSend);
}

TEST_F(Tools, UnderSetExactAsTheProgramRunsLibrariesAndTheMirrorAreFoundByTheirKeys) {
  line("127.39.4.9");
  // With exact matching on, a key that is only the beginning of a stored one no longer finds it,
  // so the lookups must use keys that match in full.
  engine->session.settings().exact = true;
  tool_row(kPunch, "LIB");
  memory->add_tool(held(kShear));
  // Two uploads are needed to show the fault this guards against: if the second did not find the
  // rows of the first, SHEAR would stand in the table twice.
  for (int upload = 0; upload < 2; ++upload) EXPECT_EQ(get_tools(*engine, 1), "T");
  ASSERT_EQ(tool_rows().size(), 1u) << "the second upload replaced the first one's rows";
  EXPECT_EQ(update_tools(*engine, 1, "LIB"), "T");
  EXPECT_EQ(creates(), std::vector<std::string>{create_tool_frame(kPunch, 3.29)});
  ASSERT_EQ(tool_rows().size(), 1u);
  // The library row has taken the place of the uploaded SHEAR, so the download found both the
  // library and the old current rows.
  EXPECT_TRUE(same_tool(tool_rows()[0].tool, kPunch, 3.29));
}

TEST_F(Tools, AStoppedDownloadFailsAndKeepsThePendingFlag) {
  line("127.39.4.6");
  tool_row(kPunch);
  tool_row(kShear);
  unit(1).ToolSend = true;
  memory->results("02");  // the lock, then the first create: "2"
  EXPECT_EQ(update_tools(*engine, 1, " "), frame::translatemessage(10392, {"1"}));
  EXPECT_TRUE(unit(1).ToolSend);
  // The second tool is not tried after the "2", but the lock is still given back.
  EXPECT_EQ(creates().size(), 1u);
  EXPECT_EQ(memory->commands().back(), "TL-");
  // A controller that goes quiet in the middle: not complete either.
  memory->die_after(3);
  EXPECT_EQ(update_tools(*engine, 1, " "), frame::translatemessage(10392, {"1"}));
  EXPECT_TRUE(unit(1).ToolSend);
}

TEST_F(Tools, AControllerKilledInTheMiddleOfAnUploadLeavesTheStoredRows) {
  line("127.39.4.7");
  tool_row({1, 1, 1, 0, 5, 0, 0, "KEEP1"});
  tool_row({2, 1, 1, 0, 6, 0, 0, "KEEP2"});
  // Tools 1 and 2 are also in the stored rows under other names and offsets, so a partial write
  // over them would show.
  for (int i = 1; i <= 8; ++i) memory->add_tool(held({i, 1, 1, 0, 1.0 * i, 0, 0, "T" + std::to_string(i)}));
  // The controller goes silent before all eight tools are read. Those already read must not reach
  // the table.
  memory->die_after(9);
  EXPECT_EQ(get_tools(*engine, 1), frame::translatemessage(10179, {"Tools"}));
  const auto rows = tool_rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].tool.name, "KEEP1");
  EXPECT_EQ(rows[1].tool.name, "KEEP2");
}

TEST_F(Tools, AMalformedReadTakesTheControllerOffLine) {
  line("127.39.4.8");
  tool_row({1, 1, 1, 0, 5, 0, 0, "KEEP"});
  memory->add_tool(held(kPunch));
  // At this level a read needs eight "$" and this reply has none. One such reply is enough to put
  // the controller off line, and the stored row stays.
  memory->reply_with("S000010", 1, "Tl");  // an index reply where the read belongs
  EXPECT_EQ(get_tools(*engine, 1), frame::translatemessage(10179, {"Tools"}));
  EXPECT_TRUE(offline());
  EXPECT_EQ(tool_rows().size(), 1u);
}

// Each case changes little from its neighbour. Versions 7.1 and 7.3 go together, as do majors 2
// and 3, but 3 and 4 do not, and VY270 rows never fit a VY230 even at equal versions. The offset
// limit is tried just above and exactly at 3500 for level 3.23, then far beyond it at 3.24, where
// it no longer applies.
TEST(ToolCompatibility, ModelsVersionsAndOffsets) {
  struct Case {
    const char *row_model, *row_version, *model, *version;
    double level, offset;
    bool compatible;
  } cases[] = {
      {"Vy100", "2.1", "Vy100", "3.0", 3.29, 10, true},  // both Vy1
      {"VY230", "2.1", "VY230", "3.0", 3.29, 10, true},  // majors 2 and 3
      {"VY230", "3.1", "VY230", "4.0", 3.29, 10, false},
      {"VY270", "7.1", "VY230", "7.1", 3.29, 10, false},
      {"VY270", "7.1", "VY270", "7.3", 3.23, 3500.001, false},
      {"VY270", "7.1", "VY270", "7.3", 3.23, 3500, true},
      {"VY270", "7.1", "VY270", "7.3", 3.24, 9000, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(tools_compatible(c.row_model, c.row_version, c.model, c.version, c.level,
                               {{1, 1, 1, 0, c.offset, 0, 0, "A"}}),
              c.compatible)
        << c.row_model << " " << c.row_version << " / " << c.model << " " << c.version << " at " << c.level;
}

}  // namespace
}  // namespace vy::machinedata::testing
