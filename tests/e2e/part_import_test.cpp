// The part import end to end: a PARTIN file dropped into the demo's data folder is imported
// by the running VyComm; an order whose item names the part is scheduled with a pattern built
// from the part's punches, and the pattern and the order go down into the simulated controller.
#include <gtest/gtest.h>

#include <filesystem>

#include "demo_folder.h"
#include "plant_checks.h"

namespace {

using vy::e2e::DemoFolder;
using vy::e2e::eventually;
using vy::e2e::item_pattern;
using vy::e2e::lines_starting;
using vy::e2e::tools_of;

// Drops a file the way producers hand one over: written under another name, then renamed.
void drop(const DemoFolder& demo, const std::string& name, const std::string& text) {
  std::ofstream(demo.dir() + "/drop.tmp", std::ios::binary) << text;
  std::filesystem::rename(demo.dir() + "/drop.tmp", demo.dir() + "/" + name);
}

struct PartState {
  std::string hash;
  int punches = 0;
};
std::optional<PartState> part_row(const DemoFolder& demo, const std::string& part) {
  vy::table::Session s;
  vy::table::WorkArea& parts = s.use(demo.dir() + "/parts.dbf", {.readOnly = true});
  vy::table::WorkArea& punches = s.use(demo.dir() + "/punches.dbf", {.readOnly = true});
  for (parts.goTop(); !parts.eof(); parts.skip())
    if (vy::text::trim(parts.field("part_num").asText()) == part) {
      PartState p{parts.field("hash").asText()};
      for (punches.goTop(); !punches.eof(); punches.skip())
        if (vy::text::trim(punches.field("part_num").asText()) == part) ++p.punches;
      return p;
    }
  return std::nullopt;
}

TEST(PartImport, APartFileDroppedIntoTheFolderIsImportedAndItsOrderGoesDownWithThePattern) {
  // The demo's 127.0.0.2 .. 4 become 127.43.0.12 .. 14.
  DemoFolder demo("127.43.0.1", "Poll_Interval=1000\r\n[Activity Times]\r\nImport=1\r\nSchedule=1\r\n");
  ASSERT_TRUE(demo.made());
  ASSERT_TRUE(demo.start_simulator());
  demo.start_vycomm();
  // Unit 1 holds tools 1 to 6; the scheduler checks a pattern's tools against them.
  ASSERT_TRUE(eventually([&] { return tools_of(demo.dir(), 1) >= 6; })) << vy::e2e::slurp(demo.dir() + "/messages.out");

  drop(demo, "PartIn.Del",
       "\"E2E-P\",120,\"\",2,0,10.5,F,\"\",1.25,0\r\n"
       "\"E2E-P\",120,\"\",3,0,60,F,\"\",2.5,0\r\n");
  ASSERT_TRUE(eventually([&] { return part_row(demo, "E2E-P").has_value(); }))
      << vy::e2e::slurp(demo.dir() + "/messages.out");
  const PartState part = *part_row(demo, "E2E-P");
  EXPECT_EQ(part.punches, 2);
  EXPECT_EQ(part.hash, "   2  77.500   3.750");  // 10.5 + 60 + tools 2 + 3 + references 1 + 1
  EXPECT_FALSE(std::filesystem::exists(demo.dir() + "/PartIn.Del"));

  drop(demo, "OrderIn.Del",
       "\"E2E-43\",\"GALV26\",\"\",1,2,0,\"\",\"E2E-P\",\"\",\"\",\"\",\"E2E-43-1\",\"A\",\"01/05/2026\",1\r\n");
  const bool down = eventually([&] {
    for (const auto& o : demo.orders())
      if (o.order == "E2E-43") return o.status == "MACHINE" && o.incontrlr && o.itemsSent == 1;
    return false;
  });
  const double pattern = item_pattern(demo.dir(), "E2E-43-1");
  const std::string simulator = demo.stop_simulator();
  ASSERT_TRUE(down) << vy::e2e::slurp(demo.dir() + "/messages.out") << simulator;
  EXPECT_GT(pattern, 0);
  EXPECT_NE(simulator.find("order 127.43.0.12:4000 E2E-43\n"), std::string::npos) << simulator;
  const std::string number = std::to_string(static_cast<int>(pattern));
  EXPECT_NE(simulator.find("pattern 127.43.0.12:4000 " + number + "\n"), std::string::npos) << simulator;
  EXPECT_EQ(lines_starting(simulator, "operation " + number + " "),
            (std::vector<std::string>{"2 0 10.500 1.250 0", "3 0 60.000 2.500 0"}))
      << simulator;
  // The item went down with the part's length (the file gave none) and the pattern.
  EXPECT_EQ(lines_starting(simulator, "item E2E-43 "), (std::vector<std::string>{"1$2$1.2000000E+02$" + number + "$RR0000"}))
      << simulator;
}

}  // namespace
