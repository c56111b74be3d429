// A data folder for the benchmarks that run an engine: the delivered dictionary made into
// every shared table, the transport libraries in a program folder beside it, the per-user and
// machine stores under the work folder, and `vywin.ini` with the given text; and the one
// controller most of them talk to.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/table/session.h"
#include "settings/datadict.h"

namespace vy::bench {

struct EngineFolder {
  std::filesystem::path data, prog;
};

inline EngineFolder make_engine_folder(const std::filesystem::path& work, const std::string& ini) {
  namespace fs = std::filesystem;
  const EngineFolder f{work / "data", work / "prog"};
  fs::create_directories(f.data);
  fs::create_directories(f.prog);
  fs::copy_file(VY_BINARY_DIR "/data/std_win.dbf", f.data / "std_win.dbf");
  if (fs::exists(VY_BINARY_DIR "/data/std_win.fpt"))
    fs::copy_file(VY_BINARY_DIR "/data/std_win.fpt", f.data / "std_win.fpt");
  for (const char* lib : {"corvanelink/libcorvanelink.so", "pinglet/libpinglet.so"})
    fs::copy_file(fs::path(VY_BINARY_DIR "/src/transport") / lib, f.prog / fs::path(lib).filename());
  ::setenv("XDG_CONFIG_HOME", (work / "config").c_str(), 1);
  ::setenv("CORVANE_MACHINE_DIR", (work / "machine").c_str(), 1);
  settings::datadict({"MAKE", (f.data / "std_win.dbf").string(), ""}, {.dataDir = f.data.string()});
  std::ofstream(f.data / "vywin.ini", std::ios::binary) << ini;
  return f;
}

// Machine 1 (level 3.29, model VY200) alone on the network link L1 at `address`, in `s`.
inline void add_line_controller(table::Session& s, const std::filesystem::path& data, const std::string& address) {
  s.use((data / "commport.dbf").string())
      .append({{"name", Value::text("L1")}, {"ip_address", Value::text(address)}, {"setting", Value::text("9600,E,8,1")},
               {"commgrp", Value::text("0")}, {"active", Value::logical(true)}});
  s.use((data / "poll.dbf").string())
      .append({{"machine", Value::number(1)}, {"active", Value::logical(true)}, {"commname", Value::text("L1")},
               {"uart_ver", Value::number(3.29)}, {"memory_prc", Value::text("80")}, {"model", Value::text("VY200")}});
}

}  // namespace vy::bench
