// A restore that the status poll could not finish, with the controller also asking for its
// areas' uploads (their backup bits clear, as after a memory loss): the copy the restore sends
// is never replaced by the state the controller lost it to, and the next poll's restore puts
// everything back. Setups, tools, axes and tile kerf, through the real status poll.
#include <gtest/gtest.h>

#include "controller-sim/controller_model.h"
#include "machinedata/jobs.h"
#include "machinedata/machine_fixture.h"

namespace vy::machinedata::testing {
namespace {

class Restore : public MachineTest {
 protected:
  // Machine 1, a Vy270X at 3.29 that lost its memory: its setup names hold 0, its other areas
  // nothing, and every area reports changes not backed up.
  void lost_controller(const std::string& address) {
    clock.set(systemClock().now());  // the simulated controller keeps the machine's time
    line(address, 3.29, "Vy270X");
    sim::Controller c;
    c.unit = "01";
    c.level = 3.29;
    c.model = "Vy270X";
    c.version = "7.12.03";
    c.backup = 0xFFFF & ~((1u << 0) | (1u << 3) | (1u << 6) | (1u << 8));
    plant.add(c);
    plant.attach(sim);
    for (const char* name : {"SPEED", "GAP"}) memory->add_setup({name, "0"});
    register_machinedata_jobs(jobs);
  }
  // The copy: one setup instance, four tools, two axes, two tile-kerf rows.
  void copy() {
    setup_row(1, "SPEED", "120", "", false, false, "Vy270X");
    setup_row(1, "GAP", "3", "", false, false, "Vy270X");
    for (int t = 1; t <= 4; ++t)
      tool_row({t, 1, t, 0, 10.0 * t, 0, 0, "P" + std::to_string(t)}, "", "Vy270X");
    for (int a = 1; a <= 2; ++a)
      row("ctrlaxis", {{"machine", Value::number(1)}, {"axisnbr", Value::number(a)},
                       {"name", Value::text("AX" + std::to_string(a))}, {"model", Value::text("Vy270X")},
                       {"version", Value::text("7.12.03")}});
    for (const char* m : {"GALV", "ALUM"})
      row("tilekerf", {{"machine", Value::number(1)}, {"material", Value::text(m)}, {"pcode", Value::text("PANEL")},
                       {"kerfpres1", Value::text("0.125")}, {"kerfpres2", Value::text("0.250")}});
  }
  int rows(const std::string& table) {
    table::Session s;
    table::WorkArea& t = s.use(data_ + "/" + table + ".dbf");
    int n = 0;
    for (t.goTop(); !t.eof(); t.skip()) n += !t.isDeleted() && t.field("machine").asNumber() == 1;
    return n;
  }
  std::string newest_setups() {
    int newest = 0;
    for (const SetupRow& r : setup_rows()) newest = std::max(newest, r.instance);
    std::string out = std::to_string(newest) + ":";
    for (const SetupRow& r : instance_rows(newest)) out += " " + r.name + "=" + r.value;
    return out;
  }

  sim::Controllers plant;
};

TEST_F(Restore, AStoppedRestoreKeepsTheCopyAndTheNextOnePutsItAllBack) {
  lost_controller("127.63.5.1");
  copy();
  link::PollRow& r = unit(1);
  r.SetSend = r.ToolSend = r.AxisSend = r.kerfsend = true;
  // Each restore is refused at its lock (the operator holds the area); the uploads then find
  // the areas free.
  memory->results("1111");
  engine->get_status(1);
  EXPECT_EQ(newest_setups(), "1: SPEED=120 GAP=3");
  EXPECT_EQ(rows("tools"), 4);
  EXPECT_EQ(rows("ctrlaxis"), 2);
  EXPECT_EQ(rows("tilekerf"), 2);
  EXPECT_TRUE(r.SetSend && r.ToolSend && r.AxisSend && r.kerfsend);
  EXPECT_TRUE(memory->tools().empty()) << "nothing went down yet";

  engine->get_status(1);
  EXPECT_FALSE(r.SetSend || r.ToolSend || r.AxisSend || r.kerfsend) << ::testing::PrintToString(memory->commands());
  EXPECT_EQ(memory->tools().size(), 4u);
  EXPECT_EQ(memory->axes().size(), 2u);
  EXPECT_EQ(memory->kerfs().size(), 2u);
  std::string held;
  for (const auto& s : memory->setups()) held += " " + s.name + "=" + s.value;
  EXPECT_EQ(held, " SPEED=120 GAP=3");
  EXPECT_EQ(rows("tools"), 4) << "the upload after the restore reads back the same four";
}

}  // namespace
}  // namespace vy::machinedata::testing
