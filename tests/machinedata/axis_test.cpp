// The axis commands, download and upload against a simulated multi-axis controller: the type
// and driver data checked by axis type, driver and level, the level check of stored rows, a
// library made the mirror, a download cut short or low on memory, an upload written only when
// complete.
#include <gtest/gtest.h>

#include "frame/texts.h"
#include "machinedata/axis.h"
#include "machinedata/axislink.h"
#include "machinedata/machine_fixture.h"

namespace vy::machinedata::testing {
namespace {

// One row of `ctrlaxis` as read back: the axis itself, and beside it the columns that are not part
// of `AxisDef`.
struct AxisRow {
  std::string library;
  AxisDef def;
  std::string model;
  double uart_ver = 0, lib_id = 0;
};

class Axes : public MachineTest {
 protected:
  // An empty `library` makes the row part of the mirror, the table's picture of what the
  // controller holds. `made` is the level at which the row was made, which the level check
  // compares with the controller's.
  void axis_row(const AxisDef& a, const std::string& library = "", double made = 3.29, double lib_id = 0) {
    row("ctrlaxis", {{"machine", Value::number(1)},        {"library", Value::text(library)},
                     {"axisnbr", Value::number(a.axis)},    {"type", Value::number(a.type)},
                     {"typever", Value::number(a.typever)}, {"driver", Value::number(a.driver)},
                     {"driverver", Value::number(a.driverver)}, {"name", Value::text(a.name)},
                     {"networkid", Value::text(a.networkid)}, {"typedriver", Value::text(a.typedriver)},
                     {"uart_ver", Value::number(made)},     {"lib_id", Value::number(lib_id)},
                     {"model", Value::text("VY270X")}});
  }
  // Opens its own session to read the table apart from the engine's. Deleted rows are passed over
  // and the library must match exactly, so the default returns the mirror alone.
  std::vector<AxisRow> axis_rows(const std::string& library = "") {
    table::Session s;
    table::WorkArea& a = s.use(data_ + "/ctrlaxis.dbf");
    std::vector<AxisRow> out;
    for (a.goTop(); !a.eof(); a.skip()) {
      if (a.isDeleted() || text::trim(a.field("library").asText()) != library) continue;
      const auto n = [&](const char* f) { return static_cast<int>(a.field(f).asNumber()); };
      // The name and network id lose blanks on both sides, but the type and driver data on the
      // right alone, so that leading blanks in it would show up in a comparison.
      out.push_back({library,
                     {n("axisnbr"), n("type"), n("typever"), n("driver"), n("driverver"),
                      text::trim(a.field("name").asText()), text::trim(a.field("networkid").asText()),
                      text::rtrim(a.field("typedriver").asText())},
                     text::trim(a.field("model").asText()), a.field("uart_ver").asNumber(), a.field("lib_id").asNumber()});
    }
    return out;
  }
  static sim::MachineMemory::Axis held(const AxisDef& a) {
    return {a.axis, a.type, a.typever, a.driver, a.driverver, a.name, a.networkid, a.typedriver};
  }
};

// At 3.29 a display format, a position time and a brake flag close the data.
const AxisDef kWidth{1, 1, 1, 1, 0, "WIDTH", "N1", "1000$0$1$0$1F12$1"};
// Driver 0 adds two numbers, here 300 and 50, after the data of the type. Then come the display
// format F, the position time 10 and the brake flag 0.
const AxisDef kGauge{2, 2, 0, 0, 0, "GAUGE", "N2", "500$0$2$0$300$50$F10$0"};

TEST(AxisFrames, TypeAndDriverDataFollowTypeDriverAndLevel) {
  // Many cases come in pairs around one rule. At 3.10, type 1 needs a closing flag when `typever`
  // is 1; type 3 needs a display format at 3.16; at 3.24 the format alone is still enough, and at
  // 3.25 the time and brake flag must follow it.
  const struct {
    int type, typever, driver;
    double level;
    const char* data;
    bool ok;
  } cases[] = {
      {5, 0, 1, 3.10, "any text$", true},        {1, 0, 1, 3.10, "100$0$1$0$", true},
      {1, 0, 1, 3.10, "100$0$1$0$X", true},      {1, 1, 1, 3.10, "100$0$1$0$1", true},
      {1, 1, 1, 3.10, "100$0$1$0$", false},      {0, 0, 1, 3.10, "0025$100$0$", true},
      {0, 0, 1, 3.10, "0$25$100$0$", false},     {3, 0, 0, 3.10, "100$0$50$10$", true},
      {3, 0, 0, 3.10, "100$0$50$", false},       {3, 0, 1, 3.16, "100$0$F", true},
      {3, 0, 1, 3.16, "100$0$", false},          {3, 0, 1, 3.24, "100$0$$", true},
      {3, 0, 1, 3.25, "100$0$F12$1", true},      {3, 0, 1, 3.25, "100$0$F12", false},
      {3, 0, 1, 3.10, "1X0$0$", false},          {2, 0, 1, 3.10, "100$0$2$0$", true}};
  for (const auto& c : cases) {
    AxisDef a{1, c.type, c.typever, c.driver, 0, "A", "N", c.data};
    EXPECT_EQ(valid_typedriver(a, c.level), c.ok) << c.type << " " << c.level << " " << c.data;
  }
  // The axis number takes three characters and the four numbers after it two each, so driver 12
  // stands right against the type version: "  7", " 1", " 1", "12", " 0". Blanks around the names
  // and at the end of the data are cut.
  EXPECT_EQ(create_axis_frame({7, 1, 1, 12, 0, " WIDTH ", "N1 ", "100$0$1$0$1   "}), "GC+  7 1 112 0WIDTH$N1$100$0$1$0$1");
  // The last character is the result and not data: "F12$10" is format F, time 12, brake flag 1 and
  // result 0. Two lines down the flag is missing, and the closing 0 must not be taken for it.
  EXPECT_TRUE(parse_gl_reply("01  1 1 1 1 0WIDTH$N1$1000$0$1$0$1F12$10", 3.29).wellFormed);
  EXPECT_FALSE(parse_gl_reply("01  1 1 1 1$N1$1000$0$1$0$1F12$10", 3.29).wellFormed);  // "$" before 14
  EXPECT_FALSE(parse_gl_reply("01  1 1 1 1 0WIDTH$N1$1000$0$1$0$1F12$0", 3.29).wellFormed);
}

struct LevelCase {
  const char* address;
  double controller;
  int typever, driverver;
  bool refused;
};
class AxisLevels : public Axes, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(AxisLevels, RowsMadeAtAHigherLevelAreChecked) {
  const LevelCase c = GetParam();
  line(c.address, c.controller);
  // The row is made at 3.20, above every controller tested, so the check applies each time. The
  // data is fitted to the controller's level, so that a refusal comes from the versions and not
  // from a missing display format.
  axis_row({1, 3, c.typever, 1, c.driverver, "A", "N", c.controller >= 3.16 ? "100$0$1F" : "100$0$1"}, "LIB", 3.20);
  unit(1).AxisBack = true;
  const std::string r = update_axis(*engine, 1, "LIB");
  EXPECT_EQ(r, c.refused ? frame::translatemessage(10280, {"1"}) : "T");
  EXPECT_EQ(memory->axes().size(), c.refused ? 0u : 1u);
  // A refusal clears `AxisBack`, while a completed download leaves it set.
  EXPECT_EQ(unit(1).AxisBack, !c.refused);
}

// A type version of 1 is refused at 3.15 and taken at 3.16; a driver version of 1 is refused at
// 3.16 and taken at 3.17. With both at 0 even 3.15 takes the row made at 3.20.
INSTANTIATE_TEST_SUITE_P(Boundaries, AxisLevels,
                         ::testing::Values(LevelCase{"127.40.7.1", 3.15, 1, 0, true},
                                           LevelCase{"127.40.7.2", 3.16, 1, 0, false},
                                           LevelCase{"127.40.7.3", 3.16, 0, 1, true},
                                           LevelCase{"127.40.7.4", 3.17, 0, 1, false},
                                           LevelCase{"127.40.7.5", 3.15, 0, 0, false}),
                         [](const auto& i) { return "Case" + std::to_string(i.index); });

TEST_F(Axes, ALibraryDownloadBecomesTheMirror) {
  line("127.40.8.1", 3.29);
  // OLD is in the controller and in the mirror alike, and a library download must remove it from
  // both.
  memory->add_axis(held({9, 5, 0, 1, 0, "OLD", "N9", ""}));
  axis_row({9, 5, 0, 1, 0, "OLD", "N9", ""});
  axis_row(kWidth, "LIB", 3.29, 11);
  axis_row(kGauge, "LIB", 3.29, 12);
  unit(1).AxisSend = true;
  EXPECT_EQ(update_axis(*engine, 1, "LIB"), "T");
  // Everything is deleted with one command before the creates, not axis by axis.
  EXPECT_EQ(count_exact("GX"), 1u);
  ASSERT_EQ(memory->axes().size(), 2u);
  EXPECT_EQ(memory->axes()[1].typedriver, kGauge.typedriver);
  const auto mirror = axis_rows();
  ASSERT_EQ(mirror.size(), 2u);
  EXPECT_TRUE(same_axis(mirror[0].def, kWidth));
  // The mirror rows are copies without the library's ids 11 and 12. The library's own two rows
  // stay in the table.
  EXPECT_DOUBLE_EQ(mirror[0].lib_id, 0);
  EXPECT_DOUBLE_EQ(mirror[0].uart_ver, 3.29);
  EXPECT_EQ(axis_rows("LIB").size(), 2u);
  EXPECT_FALSE(unit(1).AxisSend);
  EXPECT_FALSE(memory->axes_locked());
}

TEST_F(Axes, AnEmptyControllerGetsNoDeleteAll) {
  line("127.40.8.2", 3.29);
  axis_row(kWidth);
  // A blank library name means the mirror, the same as an empty one.
  EXPECT_EQ(update_axis(*engine, 1, " "), "T");
  EXPECT_EQ(count_exact("GX"), 0u);
  EXPECT_EQ(memory->axes().size(), 1u);
}

TEST_F(Axes, LowMemoryOnTheSecondRowStopsAndUnlocks) {
  line("127.40.8.3", 3.29);
  axis_row(kWidth);
  axis_row(kGauge);
  unit(1).AxisSend = true;
  memory->results("004");  // lock, first create, second create
  EXPECT_EQ(update_axis(*engine, 1, ""), frame::translatemessage(10197, {"20"}));
  EXPECT_EQ(poll_text("memory_prc"), "19");
  // The flag stays set when a download stops half way, so it still shows that the axes are to be
  // sent. The lock is released even so.
  EXPECT_TRUE(unit(1).AxisSend);
  EXPECT_FALSE(memory->axes_locked());
}

TEST_F(Axes, AControllerLostMidDownloadIsNotComplete) {
  line("127.40.8.4", 3.29);
  axis_row(kWidth);
  axis_row(kGauge);
  unit(1).AxisSend = true;
  // The controller falls silent after two commands, before both axes can be in. The download must
  // report this rather than count what got through.
  memory->die_after(2);
  EXPECT_EQ(update_axis(*engine, 1, ""), frame::translatemessage(10404, {"1"}));
  EXPECT_TRUE(unit(1).AxisSend);
  EXPECT_TRUE(offline());
}

TEST_F(Axes, ALostCreateReplyIsReadBackNotResent) {
  line("127.40.8.5", 3.29);
  axis_row(kWidth);
  // The controller stores the axis but its answer is lost. Reading it back shows that it arrived,
  // so one create is all that is sent.
  memory->lose_reply_after_change(1);
  EXPECT_EQ(update_axis(*engine, 1, ""), "T");
  EXPECT_EQ(count("GC"), 1u);
  EXPECT_EQ(memory->axes().size(), 1u);
}

TEST_F(Axes, TheUploadReplacesTheMirrorOnlyWhenComplete) {
  line("127.40.8.6", 3.29);
  axis_row({9, 5, 0, 1, 0, "OLD", "N9", ""});
  memory->add_axis(held(kWidth));
  memory->add_axis(held(kGauge));
  // The upload breaks off after four commands, and the old mirror row must survive it: nothing is
  // replaced until all axes have been read.
  memory->die_after(4);
  EXPECT_EQ(get_axis(*engine, 1), frame::translatemessage(10218));
  ASSERT_EQ(axis_rows().size(), 1u);
  EXPECT_EQ(axis_rows()[0].def.name, "OLD");
}

TEST_F(Axes, TheUploadReadsEveryAxis) {
  line("127.40.8.7", 3.29);
  axis_row({9, 5, 0, 1, 0, "OLD", "N9", ""});
  memory->add_axis(held(kWidth));
  memory->add_axis(held(kGauge));
  EXPECT_EQ(get_axis(*engine, 1), "T");
  const auto mirror = axis_rows();
  ASSERT_EQ(mirror.size(), 2u);
  EXPECT_TRUE(same_axis(mirror[1].def, kGauge));
  // The model is no part of what `held()` gives the controller, so the upload has to fill it in
  // itself.
  EXPECT_EQ(mirror[0].model, "VY270X");
  EXPECT_EQ(count_exact("GL0"), 2u);
  EXPECT_FALSE(memory->axes_locked());
}

// The message is the same as for an upload cut short, but here the controller did answer, with no
// axes, and the mirror is emptied to match. The text alone does not tell the two outcomes apart.
TEST_F(Axes, AnUploadOfNoAxesEmptiesTheMirror) {
  line("127.40.8.8", 3.29);
  axis_row(kWidth);
  EXPECT_EQ(get_axis(*engine, 1), frame::translatemessage(10218));
  EXPECT_TRUE(axis_rows().empty());
}

// Both directions are refused from the level alone, before any command is sent, each with its own
// message.
TEST_F(Axes, Level307HasNoAxisArea) {
  line("127.40.8.9", 3.07);
  axis_row({1, 5, 0, 1, 0, "A", "N", ""});
  EXPECT_EQ(update_axis(*engine, 1, ""), frame::translatemessage(10182, {"1"}));
  EXPECT_EQ(get_axis(*engine, 1), frame::translatemessage(10177));
  EXPECT_TRUE(memory->commands().empty());
}

}  // namespace
}  // namespace vy::machinedata::testing
