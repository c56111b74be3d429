/*
 * Exercises index rebuilding in two stages: set_index_bld asks the user and records the request in
 * mbuild_idx, and index_build takes the lock, checks for other users and rebuilds. The snapshot
 * std_old.dbf is the main evidence, as it may take over dictionary changes only after a build that
 * left no table behind. Tests therefore count its rows before and after. Locks and sign-ons of
 * other programs are simulated by objects that hold them for as long as they live.
 */
#include "maintenance/rebuild.h"

#include <gtest/gtest.h>

#include "frame/markers.h"
#include "maint_fixture.h"
#include "platform/table/table.h"

namespace vy::maintenance::testing {
namespace {

class Rebuild : public ::testing::Test {
 protected:
  // A dictionary change that the snapshot does not know yet.
  void change_dictionary() {
    // Adds two dictionary rows, one for the table and one for its field, which is why a complete
    // build is expected to lengthen the snapshot by exactly 2.
    table::Session s;
    auto& w = s.use(d.dir() + "std_win.dbf");
    w.append({{"dbf_name", Value::text("NEWTBL")}, {"entry_type", Value::text("TABLE")}});
    w.append({{"dbf_name", Value::text("NEWTBL")}, {"entry_type", Value::text("FIELD")},
              {"field_name", Value::text("code")}, {"field_type", Value::text("C")},
              {"field_len", Value::number(4)}});
  }
  // Opens the snapshot read-only and closes it again on return, so that counting does not leave it
  // open while a rebuild runs.
  uint32_t std_old_rows() {
    auto t = table::Table::open(d.dir() + "std_old.dbf", {.readOnly = true, .withoutIndex = true});
    return t->recordCount();
  }

  MaintFolder d;
  Maintainer m{d.dir()};
};

// An answer is the position of the pressed button, counted from 1, so the same number means
// different things in different cases: 2 is Cancel in the plain question but Later in the
// editor's. Cancel in the plain question and Later both clear the cancel flag; the editor's own
// Cancel leaves it true. With others signed on, no case offers Now, and neither the build flag nor
// the end of the loop may follow.
TEST_F(Rebuild, RequestAnswersTable) {
  struct Case {
    const char* name;
    bool custom_fields, others_on;
    int answer;
    int message;
    std::vector<std::string> buttons;
    bool build, loop_ended;
    bool cancel;  // mcancel after the call; it comes in true
  } const cases[] = {
      {"now", false, false, 1, 321, {"Rebuild Now", "Cancel"}, true, true, true},
      {"cancel", false, false, 2, 321, {"Rebuild Now", "Cancel"}, false, false, false},
      {"editor now", true, false, 1, 321, {"Rebuild \\<Now", "Rebuild \\<Later", "Cancel"}, true, true, true},
      {"editor later", true, false, 2, 321, {"Rebuild \\<Now", "Rebuild \\<Later", "Cancel"}, false, false, false},
      {"editor cancel", true, false, 3, 321, {"Rebuild \\<Now", "Rebuild \\<Later", "Cancel"}, false, false, true},
      {"others on", false, true, 1, 320, {"Ok"}, false, false, true},
      {"others on, editor later", true, true, 1, 320, {"Rebuild \\<Later", "Cancel"}, false, false, false},
      {"others on, editor cancel", true, true, 2, 320, {"Rebuild \\<Later", "Cancel"}, false, false, true},
  };
  for (const Case& c : cases) {
    // The other sign-on lives for one pass of the loop, so a following case without others starts
    // with nobody else in the folder.
    std::optional<frame::testing::SignedOnElsewhere> other;
    if (c.others_on) other.emplace(d.dir(), "SHOP2 # bob", 'L');
    Maintainer local(d.dir());
    // A note on the signed-on programs comes first; no answer to it goes on over them.
    local.prompt = frame::ScriptedPrompt(c.others_on ? std::deque<int>{1, c.answer} : std::deque<int>{c.answer});
    // The flag starts as true so that a case expecting false proves that the call cleared it.
    bool ended = false, cancel = true;
    set_index_bld(local.env, {.from_custom_fields = c.custom_fields, .end_event_loop = [&] { ended = true; }}, cancel);
    ASSERT_FALSE(local.prompt.asked.empty()) << c.name;
    const frame::Question& q = local.prompt.asked.back();
    EXPECT_EQ(q.number(), c.message) << c.name;
    EXPECT_EQ(q.buttons, c.buttons) << c.name;
    EXPECT_EQ(local.p.mbuild_idx, c.build) << c.name;
    EXPECT_EQ(ended, c.loop_ended) << c.name;
    EXPECT_EQ(cancel, c.cancel) << c.name;
  }
}

TEST_F(Rebuild, RequestWhileAnotherProgramHoldsTheLockChangesNothing) {
  // Holds the lock until the test ends; the request must then give message 323 and leave the build
  // flag unset.
  auto lock = frame::StopRunOn(d.dir());
  bool cancel = false;
  m.prompt = frame::ScriptedPrompt({1});
  set_index_bld(m.env, {}, cancel);
  EXPECT_EQ(m.messages(), std::vector<int>{323});
  EXPECT_FALSE(m.p.mbuild_idx);
}

TEST_F(Rebuild, RebuildsAndWritesTheSnapshotAfterACompleteBuild) {
  change_dictionary();
  // Taken after the dictionary change but before the build, so the difference is what the build
  // itself recorded.
  const uint32_t before = std_old_rows();
  const RebuildOutcome r = index_build(m.env);
  EXPECT_EQ(r.ran, RebuildOutcome::Ran::Fully) << r.stop_line();
  EXPECT_EQ(r.stop_line(), "Rebuilt indexes");
  EXPECT_TRUE(fs::exists(d.dir() + "newtbl.dbf"));
  EXPECT_EQ(std_old_rows(), before + 2);
  EXPECT_TRUE(frame::OkToRun(d.dir()));
}

TEST_F(Rebuild, ATablePassedOverLeavesTheSnapshotAsItWas) {
  change_dictionary();
  const uint32_t before = std_old_rows();
  {
    // Another program has the table open: MAKE passes over it.
    auto held = table::Table::open(d.dir() + "delay.dbf", {});
    // The open DELAY table makes this build partial. It has to be released at the end of the
    // block, or the second rebuild below would pass over it again.
    const RebuildOutcome r = index_build(m.env);
    EXPECT_EQ(r.ran, RebuildOutcome::Ran::Partly);
    EXPECT_EQ(r.passed_over, std::vector<std::string>{"DELAY"});
    EXPECT_EQ(r.stop_line(), "Rebuilt indexes except: DELAY");
  }
  EXPECT_EQ(std_old_rows(), before) << "a build that left a table behind is not recorded as installed";
  EXPECT_NE(d.read("Error.txt").find("Table with error: DELAY"), std::string::npos);
  EXPECT_EQ(index_build(m.env).ran, RebuildOutcome::Ran::Fully) << "the next rebuild tries again";
  EXPECT_EQ(std_old_rows(), before + 2);
}

TEST_F(Rebuild, OtherUsersAreCheckedUnderTheLockAndTheLockIsReleasedOnRefusal) {
  frame::testing::SignedOnElsewhere other(d.dir(), "SHOP2 # bob", 'L');
  bool locked_while_checking = false;
  m.prompt = frame::ScriptedPrompt({1, 1});
  // Looks at the lock at the moment the note on other users is shown, then hands the question to
  // the scripted prompt. The answers and the list of asked questions therefore stay with m.prompt,
  // where m.messages() finds them.
  struct Watch : frame::Prompt {
    std::string dir;
    bool* locked;
    frame::ScriptedPrompt* inner;
    int ask(const frame::Question& q) override {
      if (q.number() == 0) *locked = !frame::OkToRun(dir);  // the note on the signed-on programs
      return inner->ask(q);
    }
  } watch;
  watch.dir = d.dir();
  watch.locked = &locked_while_checking;
  watch.inner = &m.prompt;
  frame::PromptScope scope(watch);
  bool ran = false;
  // The callback must not run on a refusal, and the lock must be free again afterwards, or other
  // programs would stay shut out by a rebuild that never took place.
  const RebuildOutcome r = index_build(m.env, [&] { ran = true; });
  EXPECT_EQ(r.ran, RebuildOutcome::Ran::No);
  EXPECT_EQ(r.stop_line(), "Indexes not rebuilt: other users are signed on");
  EXPECT_TRUE(locked_while_checking) << "the lock comes first";
  EXPECT_TRUE(frame::OkToRun(d.dir()));
  EXPECT_FALSE(ran);
  EXPECT_EQ(m.messages().back(), 320);
  const std::string log = d.read("Error.txt");
  EXPECT_NE(log.find(" from INDEX_BUILD\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Index rebuild was bypassed due to other users on the system.\r\n"), std::string::npos) << log;
}

TEST_F(Rebuild, NoLockNoRebuild) {
  // With the lock taken elsewhere the build stops with message 324, not the 323 that the request
  // gives in the same situation.
  auto other = frame::StopRunOn(d.dir());
  const RebuildOutcome r = index_build(m.env);
  EXPECT_EQ(r.ran, RebuildOutcome::Ran::No);
  EXPECT_EQ(m.messages(), std::vector<int>{324});
  EXPECT_NE(d.read("Error.txt").find("Could not lock system.  Indexes not rebuilt."), std::string::npos);
}

TEST_F(Rebuild, AMissingDictionaryIsReported) {
  fs::remove(d.dir() + "std_win.dbf");
  const RebuildOutcome r = index_build(m.env);
  EXPECT_EQ(r.ran, RebuildOutcome::Ran::No);
  EXPECT_EQ(m.messages(), std::vector<int>{325});
  EXPECT_NE(d.read("Error.txt").find(" File 'STD_WIN' is missing. "), std::string::npos);
}

TEST(SmallRoutines, MinsecAndLused) {
  // 61 minutes are 3660 seconds, and the 30 seconds of the time text bring them to 3690; the whole
  // time must not be added on top of the minutes.
  EXPECT_EQ(minsec(61, "01:01:30"), 3690);
  EXPECT_EQ(minsec(0, "00:00:07"), 7);
  EXPECT_TRUE(lused("/proc/self/status"));
  EXPECT_FALSE(lused("/nonexistent/file"));
  EXPECT_TRUE(prodfile("poll"));
}

}  // namespace
}  // namespace vy::maintenance::testing
