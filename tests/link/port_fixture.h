// An engine whose port object is the real one: libcorvanelink.so and libpinglet.so in the
// program folder, ports from `commport`, and simulated controllers on loopback TCP or a
// pseudo-terminal.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "controller-sim/controller_sim.h"
#include "link/engineport.h"
#include "link/engine_fixture.h"

namespace vy::link::testing {

class PortTest : public EngineTest {
 protected:
  PortTest() {
    for (const char* lib : {"corvanelink/libcorvanelink.so", "pinglet/libpinglet.so"})
      fs::copy_file(fs::path(VY_BINARY_DIR "/src/transport") / lib, fs::path(prog_) / fs::path(lib).filename());
    ::unsetenv("CORVANE_TCP_PORT");
  }
  ~PortTest() override {
    engine.reset();
    for (const std::string& name : env_) ::unsetenv(name.c_str());
  }

  // A port of the set-up table.
  void commport(const std::string& name, const std::string& address, const std::string& serial, bool config,
                bool echo = false, const std::string& group = "0", bool active = true) {
    row("commport", {{"name", Value::text(name)},
                     {"ip_address", Value::text(address)},
                     {"port", Value::text(serial)},
                     {"setting", Value::text("9600,E,8,1")},
                     {"echoon", Value::logical(echo)},
                     {"configport", Value::logical(config)},
                     {"commgrp", Value::text(group)},
                     {"active", Value::logical(active)}});
  }
  // Machine `machine` on the port named `commname`, at interface level `level`.
  void unit_on(double machine, const std::string& commname, double level = 3.29) {
    controller(machine, true, {{"commname", Value::text(commname)}, {"uart_ver", Value::number(level)}});
  }
  // Maps a serial port name onto a device for the library.
  void map_serial(const std::string& name, const std::string& device) {
    ::setenv(("CORVANE_" + name).c_str(), device.c_str(), 1);
    env_.push_back("CORVANE_" + name);
  }

  // Started with the real port object and its port list filled; every controller on line.
  vycomm& start(const std::string& group = "0") {
    program.commgroup = group;
    jobs = JobRegistry{};
    // No activity log: its rows would take keys of the communication log's sequence.
    jobs.add("open_logs", [](vycomm&, const JobArgs&) { return true; });
    engine = std::make_unique<vycomm>(EngineEnv{program, settings, session, jobs},
                                      [](vycomm& e) { return std::make_unique<EnginePort>(e); });
    EXPECT_TRUE(engine->Load());
    engine->Init();
    engine->initportarray();
    for (PollRow& r : engine->aPoll) r.Err_Count = 0;
    return *engine;
  }
  EnginePort& port() { return static_cast<EnginePort&>(*engine->Rs485); }
  PollRow& unit(double machine) { return *engine->poll_row(machine); }

  // The communication log, oldest row first: output, input and error text.
  struct LogRow {
    std::string output, input, errtext;
    double dtime = 0, lasterr = 0, portid = 0;
  };
  std::vector<LogRow> log_rows() {
    std::vector<LogRow> rows;
    table::WorkArea* log = session.find("commlog");
    if (!log) log = &session.use(data_ + "/commlog.dbf");
    log->setOrder("datetime");
    for (log->goTop(); !log->eof(); log->skip())
      rows.push_back({text::rtrim(log->field("output").asText()), text::rtrim(log->field("input").asText()),
                      text::rtrim(log->field("errtext").asText()), log->field("dtime").asNumber(),
                      log->field("lasterr").asNumber(), log->field("portid").asNumber()});
    return rows;
  }
  // Rows written since `before` rows were there, by output.
  std::vector<std::string> outputs_after(size_t before) {
    std::vector<std::string> out;
    const auto rows = log_rows();
    for (size_t i = before; i < rows.size(); ++i) out.push_back(rows[i].output);
    return out;
  }

  std::vector<std::string> env_;
};

// A status answer: the unit's data after the unit id.
inline sim::Handler answer(std::string data) {
  return [data](std::string_view, std::string_view) { return data; };
}

}  // namespace vy::link::testing
