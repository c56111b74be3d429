// An engine with machine 1 alone on a simulated controller whose setup list and tool table
// the tests fill and read back, and the rows of `setup` and `tools` as stored.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "controller-sim/machine_memory.h"
#include "link/port_fixture.h"
#include "machinedata/toolcmd.h"
#include "support/freeport.h"

namespace vy::machinedata::testing {

// Puts machine 1 on a simulated controller over TCP, writes table rows for the engine to work on
// and reads the results back as plain structs. A test calls line() before anything that touches
// `memory`, because line() creates it, connects it to the simulator and starts the engine. The row
// writers and readers meet only in the tables under data_: each reader opens its own session and
// returns copies, so it has to be called again after a run. What was sent is judged from the
// command log in `memory`, through the counting helpers.
struct SetupRow {
  int instance = 0;
  std::string library, name, value, model, version, time;
  int sequence = 0;
  bool readonly = false, old = false;
  double uart_ver = 0, sw = 0;
};

// The Tool plus the columns kept beside it. The machine is not among them, so rows of two machines
// look alike here.
struct ToolRow {
  std::string library;
  Tool tool;
  std::string model, version;
  double uart_ver = 0;
  DateTime datetm;
};

class MachineTest : public link::testing::PortTest {
 protected:
  // The very long ping wait keeps pings from mixing with the commands that tests count.
  void SetUp() override { ini("[Vy_Comm]\r\nPing_Wait=99999\r\n"); }

  // Machine 1 on a controller of `level` at `address` (127.39.*), model and version as given.
  void line(const std::string& address, double level = 3.29, const std::string& model = "VY270X",
            const std::string& version = "7.12.03") {
    // Made anew with the level of this test, then attached and served before the engine starts, so
    // that the first connection finds a controller.
    memory.emplace(level);
    memory->attach(sim);
    vy::test_support::serve_tcp(sim, address);
    sim.start();
    commport("Line", address, "", false);
    // The same level goes into the simulator and into uart_ver, so the engine and the controller
    // agree on which commands apply.
    controller(1, true, {{"commname", Value::text("Line")}, {"uart_ver", Value::number(level)},
                         {"memory_prc", Value::text(" 50")}, {"model", Value::text(model)},
                         {"version", Value::text(version)}});
    start();
    // Short, so that tests with unanswered commands do not wait long.
    engine->Std_Timeout = 100;
  }

  // The default model and version equal those of line(), so a plain row belongs to the connected
  // controller. `include` is stored as inclwdwnld.
  void setup_row(int instance, const std::string& name, const std::string& value, const std::string& library = "",
                 bool readonly = false, bool include = false, const std::string& model = "VY270X",
                 const std::string& version = "7.12.03", double machine = 1) {
    row("setup", {{"machine", Value::number(machine)},   {"instance", Value::number(instance)},
                  {"library", Value::text(library)},     {"setname", Value::text(name)},
                  {"value", Value::text(value)},         {"readonly", Value::logical(readonly)},
                  {"inclwdwnld", Value::logical(include)}, {"model", Value::text(model)},
                  {"version", Value::text(version)}});
  }
  // Some members have other column names: yoff is y_offset, axis is axis_nbr, kerf is kerfadjst.
  // tool_rows() maps them back the same way.
  void tool_row(const Tool& t, const std::string& library = "", const std::string& model = "VY270X",
                const std::string& version = "7.12.03", double machine = 1) {
    row("tools", {{"machine", Value::number(machine)}, {"library", Value::text(library)},
                  {"tool", Value::number(t.tool)},     {"press", Value::number(t.press)},
                  {"gag", Value::number(t.gag)},       {"offset", Value::number(t.offset)},
                  {"tool_name", Value::text(t.name)},  {"y_offset", Value::number(t.yoff)},
                  {"axis_nbr", Value::number(t.axis)}, {"kerfadjst", Value::number(t.kerf)},
                  {"model", Value::text(model)},       {"version", Value::text(version)}});
  }

  std::vector<SetupRow> setup_rows(double machine = 1) {
    table::Session s;
    table::WorkArea& a = s.use(data_ + "/setup.dbf");
    std::vector<SetupRow> out;
    // Deleted rows stay in the table with a mark, so they have to be skipped. Name and value lose
    // only their trailing blanks, which lets a test see leading ones; time is not trimmed at all.
    for (a.goTop(); !a.eof(); a.skip())
      if (!a.isDeleted() && a.field("machine").asNumber() == machine)
        out.push_back({static_cast<int>(a.field("instance").asNumber()), text::trim(a.field("library").asText()),
                       text::rtrim(a.field("setname").asText()), text::rtrim(a.field("value").asText()),
                       text::trim(a.field("model").asText()), text::trim(a.field("version").asText()),
                       a.field("time").asText(), static_cast<int>(a.field("sequence").asNumber()),
                       a.field("readonly").asLogical(), a.field("old").asLogical(), a.field("uart_ver").asNumber(),
                       a.field("switch").asNumber()});
    return out;
  }
  // Leaves out the rows of a named library; setup_rows() has already limited the list to machine
  // 1.
  std::vector<SetupRow> instance_rows(int instance) {
    std::vector<SetupRow> out;
    for (const SetupRow& r : setup_rows())
      if (r.library.empty() && r.instance == instance) out.push_back(r);
    return out;
  }
  // Selects by library alone, not by machine. The braces below fill Tool by position, with the
  // axis ahead of the offsets, so the order must follow its members.
  std::vector<ToolRow> tool_rows(const std::string& library = "") {
    table::Session s;
    table::WorkArea& a = s.use(data_ + "/tools.dbf");
    std::vector<ToolRow> out;
    for (a.goTop(); !a.eof(); a.skip())
      if (!a.isDeleted() && text::trim(a.field("library").asText()) == library)
        out.push_back({library,
                       {static_cast<int>(a.field("tool").asNumber()), static_cast<int>(a.field("press").asNumber()),
                        static_cast<int>(a.field("gag").asNumber()), static_cast<int>(a.field("axis_nbr").asNumber()),
                        a.field("offset").asNumber(), a.field("y_offset").asNumber(), a.field("kerfadjst").asNumber(),
                        text::rtrim(a.field("tool_name").asText())},
                       text::trim(a.field("model").asText()), text::trim(a.field("version").asText()),
                       a.field("uart_ver").asNumber(), a.field("datetm").asDateTime()});
    return out;
  }
  // Reads the first row, which is enough with one machine. Blanks are trimmed: a stored " 50"
  // comes back as "50".
  std::string poll_text(const std::string& field) {
    table::Session s;
    table::WorkArea& a = s.use(data_ + "/poll.dbf");
    a.goTop();
    return text::trim(a.field(field).asText());
  }
  double poll_number(const std::string& field) {
    table::Session s;
    table::WorkArea& a = s.use(data_ + "/poll.dbf");
    a.goTop();
    return a.field(field).asNumber();
  }

  // Matches by beginning and by letter case: "nC" counts "nC+NEW 1$..." but not "NC+...".
  size_t count(const std::string& prefix) {
    const auto all = memory->commands();
    return static_cast<size_t>(
        std::count_if(all.begin(), all.end(), [&](const std::string& c) { return c.starts_with(prefix); }));
  }
  // For commands that are the beginning of others: "N" as a prefix would also count "ND" and "NX".
  size_t count_exact(const std::string& command) {
    const auto all = memory->commands();
    return static_cast<size_t>(std::count(all.begin(), all.end(), command));
  }
  // Compares with the engine's own limit, so it holds if a test changes Max_Err_Count.
  bool offline() { return unit(1).Err_Count >= engine->Max_Err_Count; }

  // Empty until line() supplies the level. It stands before `sim` because members are destroyed in
  // reverse order.
  std::optional<sim::MachineMemory> memory;  // outlives the simulator that calls it
  sim::ControllerSim sim;
};

}  // namespace vy::machinedata::testing
