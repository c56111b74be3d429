// The controllers' lists end to end, VyComm hidden over the demo's data folder and the plant's
// simulator process: another program asks VyComm through its local service to clear a
// controller's message buffer and to add a line; and after a controller loses its memory it
// shows every list again (codes, custom menu, libraries, PLC messages) and its operator's
// picks from them load the libraries picked.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <optional>

#include "demo_folder.h"
#include "frame/control.h"
#include "frame/markers.h"
#include "plant_checks.h"
#include "platform/expr/format.h"

namespace {

using vy::Value;
using vy::e2e::DemoFolder;
using vy::e2e::eventually;
using vy::e2e::logged;
using vy::e2e::slurp;

TEST(DemoLists, TheMessageBufferCommandsReachTheController) {
  DemoFolder demo("127.56.0.1", "Poll_Interval=1000\r\n");  // machine 1 on 127.56.0.12
  ASSERT_TRUE(demo.made());
  const std::string run = demo.dir() + "/run";
  ::mkdir(run.c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);  // VyComm's service and this client meet here
  ASSERT_TRUE(demo.start_simulator());
  demo.start_vycomm();
  const std::filesystem::path old = std::filesystem::current_path();
  std::filesystem::current_path(demo.dir());
  vy::frame::Program p;
  p.datadir = demo.dir() + "/";
  p.identity = vy::frame::machine_identity();
  std::string cleared;
  for (int i = 0; i < 600 && cleared != "T"; ++i) {
    cleared = vy::frame::dde_comm(p, "vycomm.DDE_Result = vycomm.clear_message_buffer(1)", false, 2000);
    if (cleared != "T") std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(cleared, "T");
  EXPECT_EQ(vy::frame::dde_comm(p, "vycomm.DDE_Result = vycomm.add_msg_line(2, 'Check coil', 1)", false, 2000), "T");
  std::filesystem::current_path(old);
  const std::string output = demo.stop_simulator();
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_NE(output.find("msgbuf 127.56.0.12:4000 018C\n"), std::string::npos) << output;
  EXPECT_NE(output.find("msgbuf 127.56.0.12:4000 0182Check coil\n"), std::string::npos) << output;
}

}  // namespace

namespace {

// What the operator of unit 1 does, through the demo's own tool.
bool operate(const DemoFolder& demo, const std::string& what) {
  return std::system((VY_SOURCE_DIR "/tools/demo/operator " + demo.dir() + " 1 " + what + " > /dev/null").c_str()) == 0;
}

// The lines the simulator showed of the list `name` on unit 1's screen the last time it was
// given back, without the "screen 01 " head; none when it never was.
std::optional<std::vector<std::string>> shown(const std::string& output, const std::string& name) {
  const std::vector<std::string> lines = vy::e2e::lines_starting(output, "screen 01 ");
  std::optional<std::vector<std::string>> last;
  bool in = false;
  for (const std::string& line : lines) {
    if (!line.starts_with(" ")) {  // a heading
      in = line == name + ":";
      if (in) last.emplace();
    } else if (in) {
      last->push_back(line);
    }
  }
  return last;
}

// Unit 1's newest uploaded setups, name=value.
std::map<std::string, std::string> newest_setups(const std::string& dir) {
  std::map<std::string, std::string> out;
  vy::table::Session s;
  vy::table::WorkArea& setup = s.use(dir + "/setup.dbf", {.readOnly = true});
  double newest = 0;
  const auto mine = [&] {
    return !setup.isDeleted() && setup.field("machine").asNumber() == 1 &&
           vy::text::trim(setup.field("library").asText()).empty();
  };
  for (setup.goTop(); !setup.eof(); setup.skip())
    if (mine()) newest = std::max(newest, setup.field("instance").asNumber());
  for (setup.goTop(); !setup.eof(); setup.skip())
    if (mine() && newest > 0 && setup.field("instance").asNumber() == newest)
      out[vy::text::rtrim(setup.field("setname").asText())] = vy::text::rtrim(setup.field("value").asText());
  return out;
}

// Unit 1's current tools (no library), "number name".
std::vector<std::string> current_tools(const std::string& dir) {
  std::vector<std::string> out;
  vy::table::Session s;
  vy::table::WorkArea& tools = s.use(dir + "/tools.dbf", {.readOnly = true});
  for (tools.goTop(); !tools.eof(); tools.skip())
    if (!tools.isDeleted() && tools.field("machine").asNumber() == 1 &&
        vy::text::trim(tools.field("library").asText()).empty())
      out.push_back(vy::expr::numberText(tools.field("tool").asNumber()) + " " +
                    vy::text::rtrim(tools.field("tool_name").asText()));
  return out;
}

TEST(DemoLists, AfterAMemoryLossTheControllerShowsEveryListAndPicksLoadTheirLibraries) {
  DemoFolder demo("127.56.1.", "Poll_Interval=1000\r\n");  // unit 1 on 127.56.1.2
  ASSERT_TRUE(demo.made());
  // Unit 1 makes nothing and leaves its query menu alone: only what this test feeds comes up.
  for (const std::string extra : {"trickle=10,", ",unload=DEMO-C1", ",query=20"}) demo.edit_plant(extra, "");
  {
    vy::table::Session s;
    vy::table::WorkArea& poll = s.use(demo.dir() + "/poll.dbf");
    for (poll.goTop(); !poll.eof(); poll.skip())
      if (poll.field("machine").asNumber() == 1) poll.replace("wrkgroup", Value::text("A"));
    // Work group A has downtime codes of its own, but no scrap codes: it gets the common ones.
    s.use(demo.dir() + "/delay.dbf")
        .append({{"del_code", Value::number(9)}, {"del_reason", Value::text("Press check")},
                 {"wrkgroup", Value::text("A")}});
    vy::table::WorkArea& setup = s.use(demo.dir() + "/setup.dbf");
    const auto library = [&](double id, double lib_id, const char* name, const char* model, const char* value) {
      setup.append({{"machine", Value::number(1)}, {"auto_id", Value::number(id)}, {"lib_id", Value::number(lib_id)},
                    {"library", Value::text(name)}, {"setname", Value::text("PARAMETER 1")},
                    {"value", Value::text(value)}, {"model", Value::text(model)}, {"version", Value::text("7.12.03")}});
    };
    library(503, 23, "SLIM", "Vy270X", "5");
    library(502, 0, "PUNCHER", "VY100", "7");  // another model: left out of the list
  }
  ASSERT_TRUE(demo.start_simulator());
  demo.start_vycomm();
  ASSERT_TRUE(eventually([&] { return !newest_setups(demo.dir()).empty(); })) << slurp(demo.dir() + "/messages.out");
  const std::string out = demo.dir() + "/controller-sim.out";
  EXPECT_FALSE(shown(slurp(out), "downtime codes").has_value()) << "no list before the loss";

  ASSERT_TRUE(operate(demo, "memory-loss"));
  ASSERT_TRUE(eventually([&] { return slurp(out).find("memory-lost 01") != std::string::npos; }));
  const std::vector<std::string> names = {"downtime codes",  "scrap codes",    "employees",   "custom menu",
                                          "setup libraries", "tool libraries", "PLC messages"};
  std::string output;
  ASSERT_TRUE(eventually([&] {
    output = slurp(out);
    const std::string after = output.substr(output.find("memory-lost 01"));
    return std::all_of(names.begin(), names.end(), [&](const std::string& n) { return shown(after, n).has_value(); });
  })) << output;
  using Lines = std::vector<std::string>;
  EXPECT_EQ(shown(output, "downtime codes"), Lines{"  9 Press check"});
  EXPECT_EQ(shown(output, "scrap codes"), (Lines{"  1 Dented", "  2 Wrong length", "  3 Paint defect"}));
  EXPECT_EQ(shown(output, "employees"), (Lines{"  101 Ann Baker", "  102 Carl Diaz", "  103 Eve Fox"}));
  EXPECT_EQ(shown(output, "custom menu"),
            (Lines{"  10 Quality check", "    11 Width", "    12 Finish", "  21 Load the wide setup"}));
  EXPECT_EQ(shown(output, "setup libraries"), (Lines{"  0 Setup Libraries", "    501 WIDE", "    503 SLIM"}));
  EXPECT_EQ(shown(output, "tool libraries"), (Lines{"  0 Tool Libraries", "    601 ROUND"}));
  EXPECT_EQ(shown(output, "PLC messages"),
            (Lines{"  1 Low air pressure, scrap 0, downtime 2", "  2 Die not closed, scrap 0, downtime 2",
                   "  3 Coil end, scrap 0, downtime 1"}));
  EXPECT_TRUE(eventually([&] {
    return logged(demo.dir(), "Some Setup libraries were left out of the list for Roll former 1");
  }));
  {
    // The menu's answers wait in qcresult, each from its element's default.
    std::map<double, std::string> waiting;
    vy::table::Session s;
    vy::table::WorkArea& qc = s.use(demo.dir() + "/qcresult.dbf", {.readOnly = true});
    for (qc.goTop(); !qc.eof(); qc.skip())
      if (!qc.isDeleted() && qc.field("machine").asNumber() == 1 && qc.field("noresp").asLogical())
        waiting[qc.field("id").asNumber()] = vy::text::rtrim(qc.field("lastvalue").asText());
    EXPECT_EQ(waiting, (std::map<double, std::string>{{11, "41.50"}, {12, "Matte"}}));
  }

  // The operator picks from the lists: a setup library, a custom element standing for one, a
  // tool library.
  ASSERT_TRUE(operate(demo, "pick P 503"));
  EXPECT_TRUE(eventually([&] { return newest_setups(demo.dir())["PARAMETER 1"] == "5"; }));
  ASSERT_TRUE(operate(demo, "pick C 21"));
  EXPECT_TRUE(eventually([&] {
    std::map<std::string, std::string> s = newest_setups(demo.dir());
    return s["PARAMETER 1"] == "15" && s["PARAMETER 2"] == "25";
  }));
  ASSERT_TRUE(operate(demo, "pick T 601"));
  EXPECT_TRUE(eventually([&] { return current_tools(demo.dir()) == Lines{"1 ROUND1", "2 ROUND2"}; }))
      << testing::PrintToString(current_tools(demo.dir()));
  // The message follows the download's table writes: it may come a moment later.
  EXPECT_TRUE(eventually([&] { return logged(demo.dir(), "Setup library SLIM was sent."); }));
  EXPECT_TRUE(eventually([&] { return logged(demo.dir(), "Tool library ROUND was sent."); }));
  output = demo.stop_simulator();
  const Lines held = vy::e2e::lines_starting(output, "setup 127.56.1.2:4000 ");
  EXPECT_NE(std::find(held.begin(), held.end(), "PARAMETER 1=15"), held.end()) << output;
  EXPECT_NE(std::find(held.begin(), held.end(), "PARAMETER 2=25"), held.end()) << output;
  const Lines tools = vy::e2e::lines_starting(output, "tool 127.56.1.2:4000 ");
  EXPECT_EQ(tools, (Lines{"1 ROUND1", "2 ROUND2"})) << output;
}

}  // namespace
