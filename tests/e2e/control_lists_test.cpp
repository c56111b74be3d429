// The plant's main program asks the running VyComm, through rows of the control table, to
// send the controllers' lists again (one controller, or every one of the comm group) and a
// setup library: the simulated controllers show each list as it arrives, hold the setups
// sent, and each row's answer is the operation's result text; the local service likewise.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "demo_folder.h"
#include "frame/control.h"
#include "frame/markers.h"
#include "plant_checks.h"

namespace {

using vy::Value;
using vy::e2e::DemoFolder;
using vy::e2e::eventually;
using vy::e2e::logged;
using vy::e2e::slurp;

// The answer of the control row holding `command`; empty while it waits.
std::string answer_to(const std::string& dir, const std::string& command) {
  vy::table::Session s;
  vy::table::WorkArea& c = s.use(dir + "/controll.dbf", {.readOnly = true});
  for (c.goTop(); !c.eof(); c.skip())
    if (vy::text::trim(c.field("command").asText()) == command && vy::text::trim(c.field("processed").asText()) == "R")
      return vy::text::trim(c.field("response").asText());
  return "";
}

// The units that showed the list `name` in `output` ("screen UU NAME:").
std::set<std::string> shown_by(const std::string& output, const std::string& name) {
  std::set<std::string> units;
  for (const std::string& line : vy::e2e::lines_starting(output, "screen "))
    if (line.size() > 3 && line.substr(3) == name + ":") units.insert(line.substr(0, 2));
  return units;
}

struct ListCase {
  std::string command, list;
  std::set<std::string> units;  // that show the list
};

TEST(ControlRows, ListResetsAndTheSetupDownloadReachTheControllersAndAnswerTheirResult) {
  DemoFolder demo("127.80.4.", "Poll_Interval=1000\r\n");  // units 1 to 3 on 127.80.4.2 to .4
  ASSERT_TRUE(demo.made());
  // Unit 1 makes nothing and leaves its query menu alone: its lists are not sent but on demand.
  for (const std::string extra : {"trickle=10,", ",unload=DEMO-C1", ",query=20"}) demo.edit_plant(extra, "");
  const std::string run = demo.dir() + "/run";
  ::mkdir(run.c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);  // VyComm's service and this client meet here
  ASSERT_TRUE(demo.start_simulator());
  demo.start_vycomm();
  for (double unit : {1, 2, 3})
    ASSERT_TRUE(eventually([&] { return vy::e2e::on_line(demo.dir(), unit); })) << unit;
  const std::string out = demo.dir() + "/controller-sim.out";
  // Every controller of the group from level 2.0 (units 1 to 3, not unit 4 at 1.99); PLC
  // messages from level 3.16 (unit 1 only).
  const std::vector<ListCase> cases = {
      {"thisform.reset_downtime_codes(1)", "downtime codes", {"01"}},
      {"thisform.reset_scrap_codes()", "scrap codes", {"01", "02", "03"}},
      {"thisform.reset_employee_id_codes(1, .T.)", "employees", {"01"}},
      {"thisform.reset_custom_list()", "custom menu", {"01", "02", "03"}},
      {"thisform.reset_setup_list(1)", "setup libraries", {"01"}},
      {"thisform.reset_tool_list()", "tool libraries", {"01", "02", "03"}},
      {"thisform.reset_plc_messages(1)", "PLC messages", {"01"}},
      {"thisform.reset_plc_messages()", "PLC messages", {"01"}},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.command);
    const size_t before = slurp(out).size();
    vy::e2e::control(demo.dir(), c.command);
    std::string answer;
    ASSERT_TRUE(eventually([&] { return !(answer = answer_to(demo.dir(), c.command)).empty(); }, 120));
    EXPECT_EQ(answer, "T");
    EXPECT_TRUE(eventually([&] { return shown_by(slurp(out).substr(before), c.list) == c.units; }, 30))
        << slurp(out).substr(before);
  }

  // The setup library WIDE (two of the controller's twelve values), with the warnings: its
  // answer is the new instance, and the message says the download left values out.
  const std::string library = "thisform.update_setups(1, 'WIDE')";
  vy::e2e::control(demo.dir(), library);
  std::string answer;
  ASSERT_TRUE(eventually([&] { return !(answer = answer_to(demo.dir(), library)).empty(); }, 120));
  EXPECT_TRUE(answer.size() > 1 && answer[0] == 'T' &&
              answer.find_first_not_of("0123456789", 1) == std::string::npos)
      << answer;
  EXPECT_TRUE(eventually(
      [&] { return logged(demo.dir(), "Some of the controller's setup parameters were not in the download list."); },
      30));
  // A machine the group does not have: the reason as the answer.
  const std::string none = "thisform.update_setups(9)";
  vy::e2e::control(demo.dir(), none);
  ASSERT_TRUE(eventually([&] { return !(answer = answer_to(demo.dir(), none)).empty(); }, 120));
  EXPECT_EQ(answer, "The machine is not active or does not exist.");

  // The local service takes them too, its result the answer.
  {
    const size_t before = slurp(out).size();
    const std::filesystem::path old = std::filesystem::current_path();
    std::filesystem::current_path(demo.dir());
    vy::frame::Program p;
    p.datadir = demo.dir() + "/";
    p.identity = vy::frame::machine_identity();
    EXPECT_EQ(vy::frame::dde_comm(p, "vycomm.DDE_Result = vycomm.reset_employee_id_codes()", false, 60000), "T");
    std::filesystem::current_path(old);
    EXPECT_TRUE(eventually([&] { return shown_by(slurp(out).substr(before), "employees") ==
                                        std::set<std::string>{"01", "02", "03"}; }, 30));
  }

  const std::string output = demo.stop_simulator();
  ::unsetenv("XDG_RUNTIME_DIR");
  const auto held = vy::e2e::lines_starting(output, "setup 127.80.4.2:4000 ");
  EXPECT_NE(std::find(held.begin(), held.end(), "PARAMETER 1=15"), held.end()) << output;
  EXPECT_NE(std::find(held.begin(), held.end(), "PARAMETER 2=25"), held.end()) << output;
}

}  // namespace
