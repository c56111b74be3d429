// An engine with one simulated controller per line whose lists and PLC messages the tests
// fill and read back, and the rows of the list tables as the plant keeps them.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "controller-sim/list_memory.h"
#include "link/port_fixture.h"
#include "lists/listjobs.h"
#include "support/freeport.h"

namespace vy::lists::testing {

using link::testing::answer;

class ListTest : public link::testing::PortTest {
 protected:
  void SetUp() override { ini("[Vy_Comm]\r\nPing_Wait=99999\r\n"); }

  // One controller per line, machine `first` + i on 127.41.<block>.<i + 1>, work group
  // `groups[i]`, in comm group `commgroup`.
  void plant(int block, const std::vector<std::string>& groups, double level = 3.29, double first = 1,
             const std::string& commgroup = "0", const std::string& model = "VY270X") {
    const auto address = [&](size_t i) { return "127.41." + std::to_string(block) + "." + std::to_string(i + 1); };
    std::vector<std::pair<sim::ControllerSim*, std::string>> links;
    for (size_t i = 0; i < groups.size(); ++i) links.emplace_back(&sims[i], address(i));
    // All simulators get their addresses in one call, before the loop starts any of them.
    vy::test_support::serve_tcp(links);
    for (size_t i = 0; i < groups.size(); ++i) {
      const std::string line = "Line" + std::to_string(i + 1);
      // The memory and the answer to "8" are in place before start(), so a simulator never runs
      // without them.
      memories[i].attach(sims[i]);
      sims[i].on("8", answer("T"));
      sims[i].start();
      commport(line, address(i), "", false, false, commgroup);
      controller(first + static_cast<double>(i), true,
                 {{"commname", Value::text(line)}, {"uart_ver", Value::number(level)},
                  {"memory_prc", Value::text(" 50")}, {"wrkgroup", Value::text(groups[i])},
                  {"machdesc", Value::text("Line " + std::to_string(i + 1))}, {"model", Value::text(model)},
                  {"version", Value::text("7.12.03")}});
    }
    // Comes after the port and controller rows of every line are written; the engine is touched
    // only from here on.
    start(commgroup);
    engine->Std_Timeout = 1000;
    register_controller_list_jobs(jobs);
  }
  void delay(double code, const std::string& reason, const std::string& group) {
    row("delay", {{"del_code", Value::number(code)}, {"del_reason", Value::text(reason)},
                  {"wrkgroup", Value::text(group)}});
  }
  // The defaults 5 and 7 are the scrap and delay codes of the message; the three reference texts
  // are fixed, so tests can tell them apart as 1, 2 and 3.
  void plc(double id, const std::string& text, const std::string& group, double scrap = 5, double del = 7) {
    row("plcmessg", {{"mesg_id", Value::number(id)}, {"message", Value::text(text)}, {"mesgref", Value::text("1")},
                     {"scrcode", Value::number(scrap)}, {"scrapref", Value::text("2")},
                     {"del_code", Value::number(del)}, {"delayref", Value::text("3")},
                     {"wrkgroup", Value::text(group)}});
  }
  // Leaves out the level, which is enough for lists whose entries are told apart by id and text.
  static std::vector<std::string> texts(const std::vector<sim::ListMemory::Element>& elements) {
    std::vector<std::string> out;
    for (const auto& e : elements) out.push_back(e.id + ":" + e.text);
    return out;
  }
  static size_t sent(const sim::ListMemory& m, const std::string& command) {
    // Kept in a local so that begin and end belong to the same container.
    const auto all = m.commands();
    return static_cast<size_t>(std::count(all.begin(), all.end(), command));
  }

  // Members are destroyed in reverse order of declaration, so these must stay above sims.
  sim::ListMemory memories[2];  // outlive the simulators that call them
  sim::ControllerSim sims[2];
};

}  // namespace vy::lists::testing
