// The reset after a memory loss over real tables: the rows it puts back, the resends it asks
// for in the order the controller's level and model call for, and the rescheduling.
#include "orders/memoryloss.h"

#include <gmock/gmock.h>

#include "sched_fixture.h"

namespace vy::orders::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Runs memory_loss_reset on the fixture's tables. Some tests look at the jobs recorded in `calls`,
// others at the rows left behind.
class MemoryLoss : public SchedTest {
 protected:
  void SetUp() override { row("machine", {{"machine", N(1)}, {"pcode", T("PC1")}}); }
  // Every resend job answers `done`; the names and arguments run, the scheduler's aside.
  // With `print_answer`, the print defaults answer it.
  std::vector<std::string> resends(double level, const std::string& model, bool done = true,
                                   std::optional<std::string> print_answer = std::nullopt) {
    unit(1, level, true, {{"model", T(model)}});
    link::vycomm& e = engine_up();
    for (const char* job : {"reset_controller_print_defaults", "reset_controller_user_captions", "reset_plc_messages",
                            "reset_downtime_codes", "reset_scrap_codes", "reset_employee_id_codes", "reset_custom_list",
                            "reset_query_list", "reset_setup_list", "reset_tool_list", "reset_lock_list", "update_tools",
                            "update_locks", "update_setups", "update_axis", "update_pcodes", "update_tile_kerf"})
      jobs.add(job, [done](link::vycomm&, const link::JobArgs&) { return done; });
    // The loop has already registered this job with a plain answer; the text added here is what
    // the operator is expected to see.
    if (print_answer)
      jobs.add_answer("reset_controller_print_defaults",
                      [print_answer](link::vycomm&, const link::JobArgs&) { return *print_answer; });
    memory_loss_reset(e, 1);
    std::vector<std::string> out;
    // Scheduling adds its own return_notify calls. Dropping those that begin with that name lets
    // the tests compare the resends exactly, in order.
    for (const std::string& c : calls)
      if (c.rfind("return_notify", 0) != 0) out.push_back(c);
    return out;
  }
};

TEST_F(MemoryLoss, ResendsFollowTheLevelAndTheModel) {
  // Character 248 lies outside ASCII. Building it from its number keeps the expected text
  // independent of the encoding of the source.
  const std::string setup = "update_setups(1," + std::string(1, static_cast<char>(248)) + ",T)";
  // ElementsAre fixes the whole sequence. It therefore also proves that reset_lock_list and
  // update_locks, though registered above, are not asked for with this level and model.
  EXPECT_THAT(resends(3.29, "VY270X"),
              ElementsAre("reset_controller_print_defaults(1,T)", "reset_controller_user_captions(1)",
                          "reset_plc_messages(1,T)", "reset_downtime_codes(1,T)", "reset_scrap_codes(1,T)",
                          "reset_employee_id_codes(1,T)", "reset_custom_list(1,T)", "reset_query_list(1,T)",
                          "reset_setup_list(1,T)", "reset_tool_list(1,T)", "update_tools(1, )", setup,
                          "update_axis(1, )", "update_pcodes(1)", "update_tile_kerf(1, )"));
}

// At 1.99 the print defaults, captions, messages, codes and lists all fall away, and the model's X
// brings no axis resend.
TEST_F(MemoryLoss, AnOldControllerGetsToolsAndSetupsOnly) {
  const std::string setup = "update_setups(1," + std::string(1, static_cast<char>(248)) + ",T)";
  EXPECT_THAT(resends(1.99, "VY100X"), ElementsAre("update_tools(1, )", setup));
}

// An X model at 3.16 gets its axis and product codes, but not the tile kerf that the 3.29 run on a
// VY270X includes. Contains is enough here, since the full order is checked above.
TEST_F(MemoryLoss, AxisAndProductCodesOnlyForAMultiAxisModel) {
  const auto with = resends(3.16, "VY250X");
  EXPECT_THAT(with, ::testing::Contains("update_axis(1, )"));
  EXPECT_THAT(with, ::testing::Contains("update_pcodes(1)"));
  EXPECT_THAT(with, ::testing::Not(::testing::Contains("update_tile_kerf(1, )")));
}

// Same level as the test before; only the X at the end of the model is gone, so that letter
// decides both resends.
TEST_F(MemoryLoss, WithoutTheAxisOption) {
  const auto without = resends(3.16, "VY250");
  EXPECT_THAT(without, ::testing::Not(::testing::Contains("update_axis(1, )")));
  EXPECT_THAT(without, ::testing::Not(::testing::Contains("update_pcodes(1)")));
}

TEST_F(MemoryLoss, AResendThatFailsIsToldAndTheResetGoesOn) {
  // A named object lives to the end of the test, whereas a temporary would be destroyed before the
  // reset runs.
  const link::testing::DeliveredMessages texts(data_);
  // Every job answers false. VY100 has no axis step, so the setups come last, and finding them at
  // the back shows that earlier failures did not stop the run.
  const auto run = resends(3.29, "VY100", false);
  EXPECT_EQ(run.back().rfind("update_setups", 0), 0u) << "every step ran";
  EXPECT_THAT(listed(), HasSubstr("After the memory loss, the Setups did not go to this"));
  EXPECT_THAT(listed(), ::testing::Not(HasSubstr("the Lists did not go"))) << "the lists tell their own failures";
}

// The print defaults answer with their result, which is shown as it is.
TEST_F(MemoryLoss, ThePrintDefaultsShowTheirOwnResult) {
  const link::testing::DeliveredMessages texts(data_);
  // The job is done and has a text as well. The text must reach the operator unchanged, without
  // the general failure message beside it.
  const auto run = resends(3.29, "VY270X", true, "The memory is down to 20");
  EXPECT_EQ(run.front(), "reset_controller_print_defaults(1,T)");
  EXPECT_THAT(listed(), HasSubstr("The memory is down to 20"));
  EXPECT_THAT(listed(), ::testing::Not(HasSubstr("Print Defaults did not go")));
}

// One reset over rows of two controllers. Those of controller 1 cover each outcome, and those of
// controller 2 must come through untouched. Order 1 is running, 2 is done and 3 is recalled, while
// order 4 belongs to the other controller.
TEST_F(MemoryLoss, OrdersItemsPatternsAndMaterialsAreReset) {
  order(1, 1, "RUNNING", {{"status", T("MACHINE")}, {"sequence", N(4)}, {"address", T("00101")},
                          {"completed", L(true)}, {"action", T("")}});
  order(2, 1, "DONE", {{"status", T("DONE")}, {"action", T("")}});
  order(3, 1, "RECALLED", {{"status", T("RECALL")}, {"action", T("X")}});
  order(4, 2, "ELSEWHERE", {{"status", T("MACHINE")}});
  item(1, 11, {{"pattern", N(9)}, {"address", T("00102")}, {"completed", L(true)}, {"action", T("")},
               {"qty", N(1)}, {"length", N(120)}});
  item(2, 21, {{"pattern", N(8)}, {"action", T("")}});
  item(4, 41, {{"pattern", N(7)}, {"action", T("")}});
  // A pattern marked dont_save is deleted by the reset, as is the TEMP material below with the
  // same mark.
  pattern(1, 900, {{"dont_save", L(true)}});
  pattern(1, 901);
  // The last value decides whether the pattern survives: 3500 is kept, and 3600 in pattern 902 is
  // too far for a level below 3.24.
  op(1, 901, 3, 1, 3500);
  pattern(1, 902);
  op(1, 902, 3, 1, 3600);
  pattern(2, 903);
  row("ctrlmatl", {{"material", T("TEMP")}, {"machine", N(1)}, {"dont_save", L(true)}});
  row("ctrlmatl", {{"material", T("KEEP")}, {"machine", N(1)}, {"action", T("")}, {"completed", L(true)}});
  // 3.23 is the last hundredth below 3.24, so the limit on reach applies.
  unit(1, 3.23);
  link::vycomm& e = engine_up();
  memory_loss_reset(e, 1);

  // The final status hides a step: the reset first puts the order back to SCHED, and rescheduling
  // then moves it on to SENDING. The old address 00101 must be gone by then.
  EXPECT_EQ(get("schedule", "ordid", 1, "status"), "SENDING") << "put back to SCHED and scheduled again";
  EXPECT_EQ(get("schedule", "ordid", 1, "machine"), "1");
  EXPECT_EQ(get("schedule", "ordid", 1, "address"), "");
  EXPECT_EQ(get("schedule", "ordid", 2, "status"), "DONE");
  EXPECT_EQ(get("schedule", "ordid", 3, "status"), "RECALL") << "kept while the orders are rescheduled";
  EXPECT_EQ(get("schedule", "ordid", 4, "status"), "MACHINE") << "another controller's";
  // Items lose their pattern number and get action "*" even when their order is done, although
  // that order's own status stays DONE.
  EXPECT_EQ(get("items", "itmid", 21, "action"), "*") << "a done order's items too";
  EXPECT_EQ(get("items", "itmid", 21, "pattern"), "0");
  EXPECT_EQ(get("items", "itmid", 41, "pattern"), "7");
  EXPECT_EQ(get("patterns", "pattern", 900, "action"), "?") << "temporary: gone";
  EXPECT_EQ(get("patterns", "pattern", 901, "action"), "A") << "3500 is within reach";
  EXPECT_EQ(get("patterns", "pattern", 902, "action"), "?") << "beyond reach below 3.24";
  // The operations go with their pattern, so no rows are left pointing at a deleted one.
  EXPECT_EQ(rows("operatio", "pattern", 902).size(), 0u);
  EXPECT_EQ(get("patterns", "pattern", 903, "action"), "A");
  EXPECT_EQ(get("patterns", "pattern", 903, "completed"), ".T.") << "another controller's";
  // One row left out of two means TEMP is gone. The kept material had a blank action and now has
  // A, to be sent again.
  EXPECT_EQ(rows("ctrlmatl", "machine", 1).size(), 1u);
  EXPECT_EQ(rows("ctrlmatl", "machine", 1).front().at("action"), "A");
  // The tables alone are not enough: these two flags must also be set for the patterns and
  // materials marked A.
  EXPECT_TRUE(e.pending.Patterns_To_Update);
  EXPECT_TRUE(e.pending.Materials_To_Update);
}

TEST_F(MemoryLoss, WithoutReschedulingTheOrdersAreUnscheduled) {
  // The setting is written before the engine comes up, and the check on ReschedOrders below
  // confirms it was read.
  ini("[VyComm]\r\nReschedOrders=F\r\n");
  order(1, 1, "SENT", {{"status", T("SENDING")}, {"sequence", N(2)}});
  order(3, 1, "RECALLED", {{"status", T("RECALL")}, {"action", T("X")}});
  item(1, 11, {{"pattern", N(9)}});
  unit(1, 3.29);
  link::vycomm& e = engine_up();
  EXPECT_FALSE(e.track.ReschedOrders);
  memory_loss_reset(e, 1);
  // Here the recalled order is unscheduled too, while with rescheduling on it keeps its RECALL
  // status. Machine and sequence go back to 0 along with the status.
  for (double ordid : {1.0, 3.0}) {
    EXPECT_EQ(get("schedule", "ordid", ordid, "status"), "UNSCHED");
    EXPECT_EQ(get("schedule", "ordid", ordid, "machine"), "0");
    EXPECT_EQ(get("schedule", "ordid", ordid, "sequence"), "0");
  }
  EXPECT_EQ(get("items", "itmid", 11, "pattern"), "0");
  EXPECT_THAT(calls, ::testing::Not(::testing::Contains(::testing::StartsWith("return_notify"))))
      << "no export file open: no notice";
}

// There is no unit() call here, so controller 1 has no poll row. The reset must then leave the
// running order alone instead of unscheduling it.
TEST_F(MemoryLoss, NoPollRowChangesNothing) {
  order(1, 1, "RUNNING", {{"status", T("MACHINE")}});
  link::vycomm& e = engine_up();
  memory_loss_reset(e, 1);
  EXPECT_EQ(get("schedule", "ordid", 1, "status"), "MACHINE");
}

}  // namespace
}  // namespace vy::orders::testing
