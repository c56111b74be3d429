// The drawing conversion end to end: a DXF drawing put into the demo's drop folder (part type
// DEMO) is converted by the running VyComm into a part; an order of that part is scheduled
// with a pattern of the drawing's punches, and the pattern and the order go down into the
// simulated controller.
#include <gtest/gtest.h>

#include <filesystem>

#include "demo_folder.h"
#include "plant_checks.h"

namespace {

using vy::e2e::DemoFolder;
using vy::e2e::eventually;
using vy::e2e::lines_starting;
using vy::e2e::tools_of;

// Puts a file where a producer would: written under another name, then renamed.
void drop(const std::string& folder, const std::string& name, const std::string& text) {
  std::ofstream(folder + "/drop.tmp", std::ios::binary) << text;
  std::filesystem::rename(folder + "/drop.tmp", folder + "/" + name);
}

std::string part_hash(const DemoFolder& demo, const std::string& part) {
  vy::table::Session s;
  vy::table::WorkArea& parts = s.use(demo.dir() + "/parts.dbf", {.readOnly = true});
  for (parts.goTop(); !parts.eof(); parts.skip())
    if (vy::text::trim(parts.field("part_num").asText()) == part) return parts.field("hash").asText();
  return {};
}

TEST(DxfImport, ADrawingPutIntoTheDropFolderBecomesAPartAndItsOrderGoesDownWithThePattern) {
  // The demo's 127.0.0.2 .. 4 become 127.44.0.12 .. 14.
  DemoFolder demo("127.44.0.1", "Poll_Interval=1000\r\n[Activity Times]\r\nImport=1\r\nSchedule=1\r\nProcess DXF Files=1\r\n");
  ASSERT_TRUE(demo.made());
  ASSERT_TRUE(demo.start_simulator());
  demo.start_vycomm();
  ASSERT_TRUE(eventually([&] { return tools_of(demo.dir(), 1) >= 6; })) << vy::e2e::slurp(demo.dir() + "/messages.out");

  drop(demo.dir() + "/dxf", "PANEL-1.dxf", vy::e2e::slurp(VY_SOURCE_DIR "/tools/demo/drawings/PANEL-1.dxf"));
  ASSERT_TRUE(eventually([&] { return !part_hash(demo, "PANEL-1").empty(); }))
      << vy::e2e::slurp(demo.dir() + "/messages.out") << vy::e2e::slurp(demo.dir() + "/DXFConvert.txt");
  // Holes at 110, 60 and 20 from the right end, the square at 89.5, y by the centre line.
  EXPECT_EQ(part_hash(demo, "PANEL-1"), "   4 298.500  14.310");
  EXPECT_FALSE(std::filesystem::exists(demo.dir() + "/dxf/PANEL-1.dxf"));
  EXPECT_NE(vy::e2e::slurp(demo.dir() + "/DXFConvert.txt").find("Conversion complete with no errors."), std::string::npos);

  drop(demo.dir(), "OrderIn.Del",
       "\"E2E-44\",\"GALV26\",\"\",1,2,0,\"\",\"PANEL-1\",\"\",\"\",\"\",\"E2E-44-1\",\"A\",\"01/05/2026\",1\r\n");
  const bool down = eventually([&] {
    for (const auto& o : demo.orders())
      if (o.order == "E2E-44") return o.status == "MACHINE" && o.incontrlr && o.itemsSent == 1;
    return false;
  });
  const std::string simulator = demo.stop_simulator();
  ASSERT_TRUE(down) << vy::e2e::slurp(demo.dir() + "/messages.out") << simulator;
  EXPECT_NE(simulator.find("order 127.44.0.12:4000 E2E-44\n"), std::string::npos) << simulator;
  std::vector<std::string> operations;
  for (const std::string& l : lines_starting(simulator, "operation ")) operations.push_back(l.substr(l.find(' ') + 1));
  EXPECT_EQ(operations, (std::vector<std::string>{"2 1 110.000 3.310 2", "2 1 60.000 3.190 1", "3 1 20.000 0.000 2",
                                                  "4 1 89.500 0.810 2"}))
      << simulator;
}

}  // namespace
