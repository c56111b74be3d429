// The record-type router's table: which reader a record reaches, by level, type and SPC.
#include "machinedata/router.h"

#include <gtest/gtest.h>


namespace vy::machinedata {
namespace {

using R = RecordReader;

// Sends record texts through record_reader and checks which reader each one reaches. The header
// gives the number of records left and the type character, and its layout depends on the level.
// The level and the SPC setting then decide whether that type is read at all; R::None stands for a
// record that goes to no reader.
struct RouteCase {
  const char* reply;
  double level;
  bool spc;
  R reader;
};

TEST(RecordRouter, FollowsTheTypeLevelAndSpcRules) {
  // With "$", the count lies between the unit and the "$", and the type follows it. At the levels
  // below 2.0 there is no "$": "0100011" is unit 01, count 0001, type 1. Types 9, A and B reach
  // the SPC reader from 3.06 with SPC on, and E its own reader from 3.10 even with SPC off.
  const RouteCase cases[] = {
      {"0100012$1031020260800:00:00", 3.29, true, R::Production},
      {"0100012$C", 3.29, false, R::Production},
      {"0100012$F", 2.0, false, R::Production},
      {"01***$1", 3.29, true, R::Production},        // "*" counts 9999
      {"01*1$1", 3.29, true, R::Production},
      {"010$1", 3.29, true, R::None},                 // nothing left
      {"010000$E", 3.29, true, R::None},
      {"010000", 1.5, true, R::None},
      {"0100011031020260800:00:00", 1.5, true, R::Production},  // 3-6 count, 7 type
      {"0100019", 1.5, true, R::None},
      {"0100017", 1.11, true, R::Production},
      {"0100018", 1.11, false, R::Production},
      {"0100019", 1.11, true, R::Production},         // a list request there, SPC or not
      {"010001A", 1.11, true, R::Production},
      {"010001B", 1.11, true, R::None},
      {"010001E", 1.11, true, R::None},
      {"0100019", 1.99, true, R::None},
      {"01001$9", 3.05, true, R::None},
      {"01001$B", 3.05, true, R::None},
      {"01001$B", 3.06, true, R::Spc},
      {"01001$9", 3.06, true, R::Spc},
      {"01001$A", 3.29, true, R::Spc},
      {"01001$B", 3.06, false, R::None},
      {"01001$E", 3.09, true, R::None},
      {"01001$E", 3.10, false, R::ErrorMessage},
      {"01001$e", 3.29, true, R::None},               // compared as sent
      {"01001$c", 3.29, true, R::None},
      {"01001$Z", 3.29, true, R::None},
      {"0100001", 3.29, true, R::None},               // no "$" at all
  };
  for (const RouteCase& c : cases) {
    SCOPED_TRACE(std::string(c.reply) + " @ " + std::to_string(c.level));
    EXPECT_EQ(record_reader(c.reply, c.level, c.spc), c.reader);
  }
  EXPECT_EQ(record_header("01***$1", 3.29).left, 9999);
  EXPECT_EQ(record_header("0100012$7", 2.0).left, 12);
  // Characters 3 to 6 are "0012", which makes 12, and the 7 behind them is the type.
  EXPECT_EQ(record_header("0100127", 1.5).left, 12);
}

}  // namespace
}  // namespace vy::machinedata
