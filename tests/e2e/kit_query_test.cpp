// The kit query end to end, on the demo's data folder: VyComm, running hidden, sends the query
// menu to unit 1, whose operator has loaded a coil of GALV26; the simulated operator there
// picks the menu's items in turn, "Kits to run" among them, and chooses the first row of each
// list; the kit chosen becomes a temporary order of unit 1, and the scheduling pass that
// follows sends it down to the controller.
#include <gtest/gtest.h>

#include "demo_folder.h"
#include "plant_checks.h"

namespace {

using vy::e2e::DemoFolder;
using vy::e2e::eventually;
using vy::e2e::slurp;

// The kit's order as "tempord status machine", or nothing while there is none.
std::string kit_order(const DemoFolder& demo) {
  vy::table::Session s;
  vy::table::WorkArea& schedule = s.use(demo.dir() + "/schedule.dbf");
  for (schedule.goTop(); !schedule.eof(); schedule.skip())
    if (vy::text::trim(schedule.field("order").asText()) == "KIT-1")
      return std::string(schedule.field("tempord").asLogical() ? "T " : "F ") +
             vy::text::trim(schedule.field("status").asText()) + " " +
             std::to_string(static_cast<int>(schedule.field("machine").asNumber()));
  return "";
}

TEST(DemoKits, AKitChosenFromTheQueryMenuBecomesAnOrderOfTheControllerAndGoesDown) {
  DemoFolder demo("127.51.0.1", "Poll_Interval=1000\r\n");  // units 1 to 3 on 127.51.0.12 to .14
  ASSERT_TRUE(demo.made());
  demo.edit_plant("query=20", "query=8");  // a quicker operator, slow enough to see each list
  // Unit 1 keeps the coil its operator loads: a coil taken off leaves no current material to
  // list kits by.
  demo.edit_plant(",unload=DEMO-C1", "");
  ASSERT_TRUE(demo.start_simulator());
  demo.start_vycomm();
  // Once unit 1 is on line, the control row that asks for the query menus.
  ASSERT_TRUE(eventually([&] { return vy::e2e::on_line(demo.dir(), 1); }));
  ASSERT_TRUE(demo.operate(1, "coil C1001 GALV26"));
  vy::e2e::control(demo.dir(), "THISFORM.reset_query_list(0)");
  const std::string out = demo.dir() + "/controller-sim.out";
  EXPECT_TRUE(eventually([&] { return slurp(out).find("operator 01 picks Kits to run") != std::string::npos; }))
      << slurp(out);
  EXPECT_TRUE(eventually([&] { return kit_order(demo) == "T MACHINE 1"; })) << kit_order(demo);
  const std::string output = demo.stop_simulator();
  EXPECT_NE(output.find("screen 01 result list: | Kit Number | Product Code | Footage\n"), std::string::npos) << output;
  // The kit number and product code at their full width of 20.
  EXPECT_NE(output.find("screen 01   1001 | KIT-1" + std::string(15, ' ') + " | PANEL" + std::string(15, ' ') + " |     40\n"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("order 127.51.0.12:4000 KIT-1\n"), std::string::npos) << output;
}

}  // namespace
