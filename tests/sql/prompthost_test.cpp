// The push outside the engine window: progress window and message boxes through the prompt.
#include "sql/prompthost.h"

#include "fixture.h"
#include "frame/prompt.h"

namespace vy::sql {
namespace {

// Records the progress calls. Releases are counted and not just flagged, so closing the window
// twice would show.
class Bar : public ProgressWindow {
 public:
  void updatethermometer(double done, const std::string& text) override { updates.emplace_back(done, text); }
  void release() override { ++released; }
  std::vector<std::pair<double, std::string>> updates;
  int released = 0;
};

class WindowPush : public SqlTest {
 protected:
  void SetUp() override {
    SqlTest::SetUp();
    program.datadir = dir.path() + "/";
    c.emplace(connect(Servers::kSqlite));
    // The trigger makes SQLite refuse exactly the rows whose code_desc is 'BAD', which lets a test
    // fail one insert while its neighbours go through.
    exec(*c, {"CREATE TABLE prodout (type VARCHAR(1), machine INTEGER, code_desc VARCHAR(30), sqlstatus VARCHAR(1))",
              "CREATE TRIGGER no_bad BEFORE INSERT ON prodout WHEN NEW.code_desc = 'BAD' "
              "BEGIN SELECT RAISE(ABORT, 'bad row'); END"});
    // The window gets a bare pointer; bar remains the fixture's own and can be read after the push
    // has let go of it.
    window.cvstatusbar = &bar;
  }
  // Appends n new rows with machines 0 to n-1. A second call adds to the queue and starts again at
  // 0.
  void rows(int n, const std::string& desc = "") {
    auto t = table::Table::open(path("exptfile.dbf"), {});
    for (int i = 0; i < n; ++i)
      t->append({{t->fieldIndex("TYPE"), Value::text("P")}, {t->fieldIndex("MACHINE"), Value::number(i)},
                 {t->fieldIndex("CODE_DESC"), Value::text(desc)}, {t->fieldIndex("SQLSTATUS"), Value::text("N")}});
  }
  PushResult push(const std::string& table = "prodout") {
    // The scripted prompt is in force only for this one push; boxes keeps its questions across
    // pushes.
    frame::PromptScope scope(boxes);
    return pusher.exportsql(*c, table, path("exptfile.dbf"), false);
  }

  // These three come before window, which is constructed from them, and window before pusher.
  frame::Program program;
  Settings settings;
  link::Configuration cfg;
  PromptHost window{cfg, program, settings};
  SqlMethods pusher{window};
  frame::ScriptedPrompt boxes;
  Bar bar;
  std::optional<Connection> c;
};

// With 250 rows the reports fall at 100, 200 and 250, the last because the queue ends there.
TEST_F(WindowPush, ProgressAfterEveryHundredRowsAndTheLastThenTheWindowCloses) {
  rows(250);
  EXPECT_EQ(push().sent, 250);
  ASSERT_EQ(bar.updates.size(), 3u);
  EXPECT_EQ(bar.updates[0].first, 100);
  EXPECT_EQ(bar.updates[1].first, 200);
  EXPECT_EQ(bar.updates[2].first, 250);
  EXPECT_EQ(bar.updates[2].second, frame::translatemessage(15222, {"prodout"}));
  EXPECT_EQ(bar.released, 1);
  EXPECT_EQ(window.cvstatusbar, nullptr);
  EXPECT_TRUE(boxes.asked.empty());
}

TEST_F(WindowPush, ATableWithoutTheQueuesColumnsIsAnExclamationBox) {
  exec(*c, {"CREATE TABLE unrelated (foo INTEGER)"});
  rows(1);
  EXPECT_FALSE(push("unrelated").ran);
  // A table that does not exist gets the same box as one without matching columns.
  EXPECT_FALSE(push("missing").ran);
  ASSERT_EQ(boxes.asked.size(), 2u);
  for (const frame::Question& q : boxes.asked) {
    EXPECT_EQ(q.number(), 15209);
    EXPECT_EQ(q.icon, "exclaim");
    EXPECT_EQ(q.buttons, std::vector<std::string>{"Ok"});
  }
  EXPECT_EQ(boxes.asked[0].params, std::vector<std::string>{"unrelated"});
  // One release over two pushes: the second finds no progress window left to close.
  EXPECT_EQ(bar.released, 1);
}

TEST_F(WindowPush, AFailedInsertClosesTheProgressWindowBeforeItsStopBox) {
  rows(1);
  rows(1, "BAD");
  const PushResult r = push();
  EXPECT_EQ(r.sent, 1);
  EXPECT_GT(r.stuck, 0u);
  ASSERT_GE(boxes.asked.size(), 1u);
  EXPECT_EQ(boxes.asked[0].number(), 15221);
  EXPECT_EQ(boxes.asked[0].icon, "stop");
  EXPECT_EQ(bar.released, 1);
  // Two rows never reach a hundred, and the last one failed, so no progress was reported.
  EXPECT_TRUE(bar.updates.empty());
  EXPECT_NE(error_txt().find("The insert of export record was not successful"), std::string::npos);
}

}  // namespace
}  // namespace vy::sql
