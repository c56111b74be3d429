// Tooling machines by the model name in `poll`.
#include <gtest/gtest.h>

#include "platform/table/session.h"
#include "ui/yestool.h"

namespace vy::ui {
namespace {

TEST(ToolingModel, ThreeCharactersAfterVy) {
  struct Case {
    const char* model;
    bool tooling;
  };
  const Case cases[] = {
      {"Vy230", true},  {"Vy100", false}, {"Vy101", true},   {"XVy230 punch", true},
      {"Vy", false},    {"", false},      {"V230", true},    {"V100", false},
      {"vy230", false}, {"Vy 99", false}, {"VyABC", false},  {"M", false},
  };
  for (const Case& c : cases) EXPECT_EQ(tooling_model(c.model), c.tooling) << c.model;
}

class YesTool : public testing::Test {
 protected:
  void SetUp() override {
    s_.createCursor("other", {{"K", 'C', 4}});
    table::WorkArea& poll = s_.createCursor("poll", {{"MACHINE", 'N', 3}, {"MODEL", 'C', 20}});
    poll.append({{"MACHINE", Value::number(1)}, {"MODEL", Value::text("Vy100")}});
    poll.append({{"MACHINE", Value::number(2)}, {"MODEL", Value::text("Vy230")}});
    poll.append({{"MACHINE", Value::number(3)}, {"MODEL", Value::text("M450")}});
  }
  table::Session s_;
};

TEST_F(YesTool, ReadsTheMachinesRowAndPutsThePointerBack) {
  table::WorkArea& poll = s_.select("poll");
  poll.go(3);
  s_.select("other");
  EXPECT_TRUE(yestool(s_, 2));
  EXPECT_EQ(s_.current()->alias(), "OTHER");
  EXPECT_EQ(s_.select("poll").recno(), 3u);
  EXPECT_FALSE(yestool(s_, 1));
  EXPECT_TRUE(yestool(s_, 3));
  EXPECT_FALSE(yestool(s_, 7));  // no row
  EXPECT_EQ(s_.select("poll").recno(), 3u);
}

TEST_F(YesTool, WithoutPollItIsNoToolingMachine) {
  s_.close("poll");
  EXPECT_FALSE(yestool(s_, 2));
}

}  // namespace
}  // namespace vy::ui
