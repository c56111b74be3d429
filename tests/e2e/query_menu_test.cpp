// The query menu end to end, on the demo's data folder: VyComm, running hidden, serves the
// control row that sends the query menu to unit 1; the simulated operator there picks a menu
// item, VyComm answers with the result list of the orders unit 1 may run (or their
// materials, then the orders of the one chosen), the operator chooses its first row, and
// that order is scheduled and goes down to unit 1.
#include <gtest/gtest.h>

#include <regex>

#include "demo_folder.h"
#include "plant_checks.h"

namespace {

using vy::e2e::DemoFolder;
using vy::e2e::slurp;
using vy::e2e::eventually;

std::string status_of(const DemoFolder& demo, const std::string& order) {
  for (const auto& o : demo.orders())
    if (o.order == order) return o.status;
  return "?";
}

TEST(DemoQueries, AnOrderChosenFromTheQueryMenuGoesDownToTheController) {
  DemoFolder demo("127.42.0.1", "Poll_Interval=1000\r\n");  // units 1 to 3 on 127.42.0.12 to .14
  ASSERT_TRUE(demo.made());
  {
    std::string plant = slurp(demo.dir() + "/plant.txt");
    plant = std::regex_replace(plant, std::regex("query=20"), "query=4");  // a quicker operator
    std::ofstream(demo.dir() + "/plant.txt", std::ios::binary) << plant;
  }
  ASSERT_TRUE(demo.start_simulator());
  demo.start_vycomm();
  // Once unit 1 is on line, the control row that asks for the query menus.
  ASSERT_TRUE(eventually([&] { return vy::e2e::on_line(demo.dir(), 1); }));
  vy::e2e::control(demo.dir(), "THISFORM.reset_query_list(0)");
  const std::string out = demo.dir() + "/controller-sim.out";
  EXPECT_TRUE(eventually([&] { return slurp(out).find("operator 01 chooses row 1001") != std::string::npos; }))
      << slurp(out);
  // The first row is the first order by number: QRY-1.
  EXPECT_TRUE(eventually([&] { return status_of(demo, "QRY-1") == "MACHINE"; })) << status_of(demo, "QRY-1");
  const std::string output = demo.stop_simulator();
  EXPECT_NE(output.find("screen 01 query menu: | Orders to run | Orders by material"), std::string::npos) << output;
  // "Orders to run" shows the orders; "Orders by material" the material, then its orders.
  EXPECT_TRUE(std::regex_search(output, std::regex("screen 01 result list: \\| (Order Number \\| Customer Name|Material) \\| Footage\n")))
      << output;
  EXPECT_TRUE(std::regex_search(output, std::regex("screen 01   1001 \\| QRY-1 +\\| (Customer 1 +\\| )?   100\n")))
      << output;
  EXPECT_NE(output.find("querymenu 127.42.0.12:4000 10 0 Orders to run\n"), std::string::npos) << output;
  EXPECT_NE(output.find("querymenu 127.42.0.12:4000 20 0 Orders by material\n"), std::string::npos) << output;
  EXPECT_NE(output.find("order 127.42.0.12:4000 QRY-1\n"), std::string::npos) << output;
}

}  // namespace
