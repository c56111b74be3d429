// The demo end to end for the multi-axis data areas: VyComm running hidden uploads the
// materials, product codes with their positions and axes that the simulated controller of unit
// 1 reports changed into ctrlmatl, ctrlpcde, ctrlposn and ctrlaxis, and downloads a pending
// material into the controller.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "demo_folder.h"

namespace {

using vy::e2e::DemoFolder;

struct Areas {
  std::set<std::string> materials, pcodes, axes;  // pcodes: "CODE POSITIONS"
  bool new_done = false;
};

Areas stored(const DemoFolder& demo) {
  Areas out;
  vy::table::Session s;
  vy::table::WorkArea& m = s.use(demo.dir() + "/ctrlmatl.dbf");
  for (m.goTop(); !m.eof(); m.skip())
    if (!m.isDeleted() && m.field("machine").asNumber() == 1) {
      const std::string code = vy::text::trim(m.field("material").asText());
      out.materials.insert(code);
      if (code == "NEWCOIL") out.new_done = m.field("completed").asLogical();
    }
  std::map<std::string, int> positions;
  vy::table::WorkArea& posn = s.use(demo.dir() + "/ctrlposn.dbf");
  for (posn.goTop(); !posn.eof(); posn.skip())
    if (!posn.isDeleted() && posn.field("machine").asNumber() == 1) ++positions[vy::text::trim(posn.field("pcode").asText())];
  vy::table::WorkArea& p = s.use(demo.dir() + "/ctrlpcde.dbf");
  for (p.goTop(); !p.eof(); p.skip())
    if (!p.isDeleted() && p.field("machine").asNumber() == 1) {
      const std::string code = vy::text::trim(p.field("pcode").asText());
      out.pcodes.insert(code + " " + std::to_string(positions[code]));
    }
  vy::table::WorkArea& a = s.use(demo.dir() + "/ctrlaxis.dbf");
  for (a.goTop(); !a.eof(); a.skip())
    if (!a.isDeleted() && a.field("machine").asNumber() == 1 && vy::text::trim(a.field("library").asText()).empty())
      out.axes.insert(std::to_string(static_cast<int>(a.field("axisnbr").asNumber())) + " " +
                      vy::text::trim(a.field("name").asText()));
  return out;
}

Areas held(const std::string& output, const std::string& link) {
  Areas out;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    for (const auto& [kind, set] : {std::pair<std::string, std::set<std::string>*>{"material ", &out.materials},
                                    {"pcode ", &out.pcodes},
                                    {"axis ", &out.axes}})
      if (line.starts_with(kind + link + " ")) set->insert(line.substr(kind.size() + link.size() + 1));
  }
  return out;
}

TEST(DemoAreas, MaterialsProductCodesAndAxesReachTheTables) {
  DemoFolder demo("127.40.0.1", "Poll_Interval=1000\r\n");
  ASSERT_TRUE(demo.made());
  // Unit 1 reports its material, axis and product code areas as not backed up (bits 5 to 7
  // clear) until they are uploaded; here with fewer of each than the demo's.
  std::string plant = vy::e2e::slurp(demo.dir() + "/plant.txt");
  const std::string from = "materials=4,pcodes=3,axes=2";
  ASSERT_NE(plant.find(from), std::string::npos);
  plant.replace(plant.find(from), from.size(), "materials=3,pcodes=2,axes=2");
  std::ofstream(demo.dir() + "/plant.txt", std::ios::binary) << plant;
  {
    vy::table::Session s;
    s.use(demo.dir() + "/ctrlmatl.dbf")
        .append({{"material", vy::Value::text("NEWCOIL")}, {"machine", vy::Value::number(1)},
                 {"width", vy::Value::number(48)}, {"thickness", vy::Value::number(0.024)},
                 {"action", vy::Value::text("A")}, {"completed", vy::Value::logical(false)}});
  }
  ASSERT_TRUE(demo.start_simulator());
  demo.start_vycomm();
  const auto complete = [](const Areas& a) {
    return a.new_done && a.materials.contains("COIL3") && a.pcodes.size() == 2 && a.axes.size() == 2 &&
           a.pcodes.contains("PANEL2 2");
  };
  for (int i = 0; i < 1500 && !complete(stored(demo)); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::string output = demo.stop_simulator();
  const Areas s = stored(demo), h = held(output, "127.40.0.12:4000");
  EXPECT_TRUE(s.new_done);
  EXPECT_TRUE(h.materials.contains("NEWCOIL"));
  EXPECT_EQ(s.materials, h.materials);
  EXPECT_EQ(s.pcodes, h.pcodes);
  EXPECT_EQ(s.axes, h.axes);
  EXPECT_EQ(h.axes, (std::set<std::string>{"1 AXIS1", "2 AXIS2"}));
}

}  // namespace
