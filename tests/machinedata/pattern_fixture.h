// An engine with machine 1 alone on a simulated controller whose pattern memory the tests
// fill and read back, and the rows of `patterns` and `operatio` as stored.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "controller-sim/pattern_memory.h"
#include "link/port_fixture.h"
#include "machinedata/patternlink.h"
#include "orders/exchange.h"
#include "support/freeport.h"

namespace vy::machinedata::testing {

// Gives the pattern tests a controller to talk to and two views of the outcome, the simulated
// memory and the stored tables. A test calls line() first, which creates the memory, serves it
// over TCP, starts the engine and returns the link the commands go through. The row writers seed
// `patterns` and `operatio`, and the readers open a session of their own on each call, so they see
// the tables as they are at that moment. stored() builds what the controller itself holds, which a
// test adds to the memory directly.
struct PatternRow {
  int pattern = 0;
  std::string action;
  bool completed = false, found = false, dont_save = false;
  std::string status, hash, address;
  double minutes = 0;
};

class PatternTest : public link::testing::PortTest {
 protected:
  void SetUp() override { ini("[Vy_Comm]\r\nPing_Wait=99999\r\n"); }

  // Machine 1 on a controller of `level` at `address` (127.0.33.*), memory `memory` per cent.
  PatternLink& line(const std::string& address, double level = 3.29, const std::string& memory_prc = " 50") {
    // Replaces any memory left by an earlier call, and is attached before the simulator starts so
    // that the first frame already has something to answer it.
    memory.emplace(level);
    memory->attach(sim);
    vy::test_support::serve_tcp(sim, address);
    sim.start();
    commport("Line", address, "", false);
    // The row gets the same level as the simulated memory. A test may still pass another level to
    // a single link call.
    controller(1, true, {{"commname", Value::text("Line")}, {"uart_ver", Value::number(level)},
                         {"memory_prc", Value::text(memory_prc)}});
    start();
    engine->Std_Timeout = 100;
    // Built last because it needs the running engine. The returned reference is good until the
    // next call of line() or the end of the fixture.
    link.emplace(*engine, 1);
    return *link;
  }

  void pattern_row(int pattern, const std::string& action, bool completed, bool dont_save = false,
                   const std::string& status = "P", double minutes = 0, double machine = 1) {
    row("patterns", {{"pattern", Value::number(pattern)},
                     {"machine", Value::number(machine)},
                     {"action", Value::text(action)},
                     {"completed", Value::logical(completed)},
                     {"dont_save", Value::logical(dont_save)},
                     {"status", Value::text(status)},
                     {"minutes", Value::number(minutes)}});
  }
  void operation_row(int pattern, int sequence, const Operation& op, double machine = 1) {
    row("operatio", {{"pattern", Value::number(pattern)},
                     {"machine", Value::number(machine)},
                     {"sequence", Value::number(sequence)},
                     {"tool", Value::number(op.tool)},
                     {"reference", Value::number(op.xref)},
                     {"offset", Value::number(op.xoff)},
                     {"y_ref", Value::number(op.yref)},
                     {"y_offset", Value::number(op.yoff)}});
  }

  // Returns the rows of every machine, not just machine 1. The hash is the one text kept
  // untrimmed, so a comparison with it must allow for padding.
  std::vector<PatternRow> pattern_rows() {
    table::Session s;
    table::WorkArea& a = s.use(data_ + "/patterns.dbf");
    std::vector<PatternRow> out;
    for (a.goTop(); !a.eof(); a.skip()) {
      // A deleted dBASE record stays in the file with a mark on it, so the walk still meets it.
      if (a.isDeleted()) continue;
      out.push_back({static_cast<int>(a.field("pattern").asNumber()), text::trim(a.field("action").asText()),
                     a.field("completed").asLogical(), a.field("found").asLogical(), a.field("dont_save").asLogical(),
                     text::trim(a.field("status").asText()), a.field("hash").asText(),
                     text::trim(a.field("address").asText()), a.field("minutes").asNumber()});
    }
    return out;
  }
  // Takes the first live row with that number, whatever its machine, so a second row for the same
  // pattern goes unseen here.
  std::optional<PatternRow> pattern_row_of(int pattern) {
    for (const PatternRow& r : pattern_rows())
      if (r.pattern == pattern) return r;
    return std::nullopt;
  }
  // The stored operations of a pattern, in stored order.
  std::vector<Operation> operation_rows(int pattern) {
    // Order is that of the records, not of `sequence`, and the machine is not compared.
    table::Session s;
    table::WorkArea& a = s.use(data_ + "/operatio.dbf");
    std::vector<Operation> out;
    for (a.goTop(); !a.eof(); a.skip())
      if (!a.isDeleted() && a.field("pattern").asNumber() == pattern)
        out.push_back({static_cast<int>(a.field("tool").asNumber()), static_cast<int>(a.field("reference").asNumber()),
                       static_cast<int>(a.field("y_ref").asNumber()), a.field("offset").asNumber(),
                       a.field("y_offset").asNumber()});
    return out;
  }
  // Reads the first row only and does not trim the text.
  std::string poll_text(const std::string& field) {
    table::Session s;
    table::WorkArea& a = s.use(data_ + "/poll.dbf");
    a.goTop();
    return a.field(field).asText();
  }

  size_t count(const std::string& prefix) {
    const auto all = memory->commands();
    return static_cast<size_t>(
        std::count_if(all.begin(), all.end(), [&](const std::string& c) { return c.starts_with(prefix); }));
  }
  // Judged by the error count alone, so a test puts the machine back on line by setting Err_Count
  // to 0.
  bool offline() { return unit(1).Err_Count >= engine->Max_Err_Count; }

  std::optional<sim::PatternMemory> memory;  // outlives the simulator that calls it
  sim::ControllerSim sim;
  // Declared last so that it is destroyed first, before the simulator and the memory.
  std::optional<PatternLink> link;
};

// Gives no address: the memory assigns them in the order of adding, so after "10" the pattern "42"
// sits at 201.
inline sim::PatternMemory::Pattern stored(const std::string& number, std::vector<Operation> ops, char status = 'P') {
  sim::PatternMemory::Pattern p{number, status, {}, 0};
  for (const Operation& op : ops) p.operations.push_back({op.tool, op.xref, op.yref, op.xoff, op.yoff, ""});
  return p;
}

}  // namespace vy::machinedata::testing
