// The demo's scheduled operator message, an SPC sample and a material deletion, end to end:
// VyComm hidden over the demo's data folder and the plant's simulator process. The message
// row the demo delivers appears on every on-line controller's screen, a part measured at unit
// 1 reaches the shift's SPC file, and a control-table command clears unit 1's materials.
#include <gtest/gtest.h>

#include <filesystem>

#include "demo_folder.h"
#include "plant_checks.h"
#include "platform/expr/format.h"

namespace {

using vy::e2e::DemoFolder;
using vy::e2e::eventually;
using vy::e2e::lines_starting;
using vy::e2e::slurp;
using vy::Value;

const std::string kLink = "127.50.0.2:4000";
const std::string kMessage = "DEMO: check the coil ends and the shear blade";

// Rows of unit 1 in today's SPC files: "plength|mlength".
std::vector<std::string> spc_rows(const DemoFolder& demo) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& f : std::filesystem::directory_iterator(demo.dir() + "/HISTORY", ec)) {
    const std::string name = f.path().filename().string();
    if (!name.starts_with("SPC") || !name.ends_with(".DBF")) continue;
    try {
      vy::table::Session s;
      vy::table::WorkArea& h = s.use(f.path().string(), {.readOnly = true});
      for (h.goTop(); !h.eof(); h.skip())
        if (h.field("machine").asNumber() == 1)
          out.push_back(vy::expr::numberText(h.field("plength1").asNumber()) + "|" +
                        vy::expr::numberText(h.field("mlength1").asNumber()));
    } catch (const std::exception&) {
    }
  }
  return out;
}

int materials_of_unit1(const DemoFolder& demo) {
  vy::table::Session s;
  vy::table::WorkArea& m = s.use(demo.dir() + "/ctrlmatl.dbf", {.readOnly = true});
  int n = 0;
  for (m.goTop(); !m.eof(); m.skip()) n += m.field("machine").asNumber() == 1 && !m.isDeleted();
  return n;
}

// The answer of the control row holding `command`; empty while none.
std::string answer_to(const DemoFolder& demo, const std::string& command) {
  vy::table::Session s;
  vy::table::WorkArea& c = s.use(demo.dir() + "/controll.dbf", {.readOnly = true});
  for (c.goTop(); !c.eof(); c.skip())
    if (vy::text::trim(c.field("command").asText()) == command && vy::text::trim(c.field("processed").asText()) == "R")
      return vy::text::trim(c.field("response").asText());
  return "";
}

TEST(OperatorMessages, TheDemosMessageSpcSampleAndMaterialDeletionThroughTheRunningProgram) {
  DemoFolder demo("127.50.0.", "Poll_Interval=1000\r\n");
  ASSERT_TRUE(demo.made());
  ASSERT_TRUE(demo.start_simulator());
  demo.start_vycomm();
  // Its lines as a controller showed them: 60 characters a line from level 3.00, else 32.
  const auto shown = [&](const std::string& unit) {
    std::string text;
    for (const std::string& line : lines_starting(slurp(demo.dir() + "/controller-sim.out"), "message " + unit + " M "))
      text += (text.empty() || text.ends_with(" ") ? "" : " ") + line;
    return text.find(kMessage) != std::string::npos;
  };
  // The minute job puts it on the controllers on line by then (unit 1 answers at once).
  EXPECT_TRUE(eventually([&] { return shown("01"); })) << slurp(demo.dir() + "/controller-sim.out");
  vy::table::Session s;
  {
    vy::table::WorkArea& m = s.use(demo.dir() + "/opermesg.dbf", {.readOnly = true});
    m.goTop();
    EXPECT_TRUE(eventually([&] {
      m.refresh();
      return !m.field("lasttime").asDateTime().empty();
    }, 30)) << "the mark is set once every target took it";
    s.closeAll();
  }

  // A part measured at unit 1.
  ASSERT_EQ(std::system((VY_SOURCE_DIR "/tools/demo/operator " + demo.dir() + " 1 spc 0.25 -0.5 > /dev/null").c_str()), 0);
  EXPECT_TRUE(eventually([&] { return spc_rows(demo) == std::vector<std::string>{"0.25|-0.5"}; }));

  // Unit 1's materials, once uploaded, are deleted through the control table.
  ASSERT_TRUE(eventually([&] { return materials_of_unit1(demo) >= 4; }));
  const std::string command = "thisform.delete_all_materials(1)";
  s.use(demo.dir() + "/controll.dbf")
      .append({{"command", Value::memo(command)}, {"processed", Value::text("C")}, {"commgroup", Value::text("0")}});
  s.closeAll();
  EXPECT_TRUE(eventually([&] { return answer_to(demo, command) == "T"; }));
  const std::string output = demo.stop_simulator();
  for (const std::string& code : lines_starting(output, "material " + kLink + " "))
    EXPECT_FALSE(code.starts_with("COIL")) << code << " is still in the controller";
}

}  // namespace
