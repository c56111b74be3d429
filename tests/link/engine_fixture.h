// An engine on a data folder made from the delivered dictionary, with a clock that stands
// still and a job registry that records every job the engine runs.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "frame/folder.h"
#include "frame/messages.h"
#include "frame/program.h"
#include "link/vycomm.h"
#include "platform/clock/clock.h"
#include "platform/expr/format.h"
#include "platform/text/text.h"
#include "platform/table/session.h"
#include "settings/datadict.h"
#include "settings/settings.h"
#include "support/tempdir.h"

namespace vy::link::testing {

namespace fs = std::filesystem;

// A job run as "name" or "name(arg,arg)".
inline std::string call_text(const std::string& name, const JobArgs& args) {
  if (args.empty()) return name;
  std::string s = name + "(";
  for (size_t i = 0; i < args.size(); ++i) s += (i ? "," : "") + args[i];
  return s + ")";
}

inline DateTime at(int y, int mo, int d, int h, int mi, int s = 0) {
  return {Date::fromYmd(y, mo, d).jd, ((h * 60 + mi) * 60 + s) * 1000};
}

// Messages in the engine's message list: one block each, ended by its separator.
inline size_t messages_listed(const vycomm& e) {
  return static_cast<size_t>(std::count(e.lstErrors().begin(), e.lstErrors().end(), std::string(45, '~')));
}

// The text of the last message listed (its lines joined by blanks).
inline std::string last_message(const vycomm& e) {
  const std::vector<std::string>& list = e.lstErrors();
  std::string text;
  if (list.empty()) return text;
  for (size_t i = list.size() - 1; i-- > 0 && list[i].rfind("     ", 0) == 0;)
    text = list[i].substr(5) + (text.empty() ? "" : " " + text);
  return text;
}

// The delivered message texts copied into a data folder and installed for the scope, so that
// the messages a test reads are the ones the user reads.
class DeliveredMessages {
 public:
  explicit DeliveredMessages(const std::string& data)
      : data_(copied(data)), messages_(texts_, data_ + "/", "ENGLISH", false) {
    messages_.install();
  }
  ~DeliveredMessages() { frame::set_text_provider({}); }

 private:
  static std::string copied(const std::string& data) {
    for (const char* f : {"mesgtext.dbf", "mesgtext.fpt", "mesgtext.cdx"})
      fs::copy_file(VY_BINARY_DIR "/data/" + std::string(f), data + "/" + f, fs::copy_options::overwrite_existing);
    return data;
  }
  std::string data_;
  table::Session texts_;
  frame::MessageTables messages_;
};

class EngineTest : public ::testing::Test {
 protected:
  EngineTest() {
    old_dir_ = fs::current_path();
    fs::create_directories(data_);
    fs::create_directories(prog_);
    fs::current_path(data_);
    ::setenv("XDG_CONFIG_HOME", (tmp_.path() + "/config").c_str(), 1);
    ::setenv("CORVANE_MACHINE_DIR", (tmp_.path() + "/machine").c_str(), 1);
    fs::copy_file(VY_BINARY_DIR "/data/std_win.dbf", data_ + "/std_win.dbf");
    if (fs::exists(VY_BINARY_DIR "/data/std_win.fpt")) fs::copy_file(VY_BINARY_DIR "/data/std_win.fpt", data_ + "/std_win.fpt");
    settings::datadict({"MAKE", data_ + "/std_win.dbf", ""}, {.dataDir = data_});
    ini("");
    program.datadir = data_ + "/";
    program.progdir = prog_ + "/";
    program.commgroup = "0";
    program.clock = &clock;
    clock.set(at(2026, 3, 10, 8, 0));
  }
  ~EngineTest() override {
    engine.reset();
    session.closeAll();
    fs::current_path(old_dir_);
  }

  void ini(const std::string& text) const { std::ofstream(data_ + "/vywin.ini", std::ios::binary) << text; }
  std::string read(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  // Appends a row to a table of the data folder.
  void row(const std::string& table, const std::vector<std::pair<std::string, Value>>& values) {
    table::Session s;
    s.use(data_ + "/" + table + ".dbf").append(values);
  }
  void controller(double machine, bool active = true, std::vector<std::pair<std::string, Value>> more = {}) {
    more.insert(more.begin(), {{"machine", Value::number(machine)}, {"active", Value::logical(active)}});
    row("poll", more);
  }

  // A fresh engine whose jobs are all recorded (its own housekeeping included).
  vycomm& make_engine(const std::string& group = "0") {
    program.commgroup = group;
    jobs = JobRegistry{};
    engine = std::make_unique<vycomm>(EngineEnv{program, settings, session, jobs});
    jobs.remove("update_footage_left_in_poll");
    jobs.remove("mark_unneeded_patterns");
    for (const char* own : {"check_offline_controllers", "echoresponsetest", "get_status", "open_logs"}) jobs.remove(own);
    jobs.observer = [this](const std::string& n, const JobArgs& a) { calls.push_back(call_text(n, a)); };
    return *engine;
  }
  // Loaded and started, with the record of its start cleared.
  vycomm& started(const std::string& group = "0") {
    vycomm& e = make_engine(group);
    EXPECT_TRUE(e.Load());
    e.Init();
    calls.clear();
    return e;
  }

  test_support::TempDir tmp_{"vy-link"};
  std::string data_ = tmp_.path() + "/data";
  std::string prog_ = tmp_.path() + "/prog";
  fs::path old_dir_;
  FakeClock clock;
  frame::Program program;
  Settings settings;
  table::Session session;
  JobRegistry jobs;
  std::unique_ptr<vycomm> engine;
  std::vector<std::string> calls;
};

}  // namespace vy::link::testing
