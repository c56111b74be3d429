// For the crash tests: the simulator as a process of its own (its standard output read through
// a pipe), a TCP controller's rows in a data folder, and the production rows the engine stored
// in the shift history files.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/table/session.h"
#include "platform/text/text.h"
#include "reading.h"
#include "support/freeport.h"

namespace vy::e2e {

class SimProcess {
 public:
  explicit SimProcess(const std::string& plant) {
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      const std::string sim = VY_BINARY_DIR "/tools/controller-sim/controller-sim";
      ::execl(sim.c_str(), sim.c_str(), "--plant", plant.c_str(), "--free-port", nullptr);
      ::_exit(98);
    }
    ::close(out[1]);
    out_ = ::fdopen(out[0], "r");
  }
  ~SimProcess() {
    if (pid_ > 0) stop();
    if (out_) std::fclose(out_);
  }
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  // Reads lines until one starts with `word`; the line, or empty at the end of the output. The
  // port its TCP links report is the one the programs started from then on use.
  std::string wait_for(const std::string& word) {
    char line[4096];
    while (out_ && std::fgets(line, sizeof line, out_)) {
      vy::test_support::use_reported_port(line);
      if (std::string(line).rfind(word, 0) == 0) return line;
    }
    return {};
  }
  // Every line still to come, to the end of the output (after stop()).
  std::vector<std::string> rest() {
    std::vector<std::string> lines;
    char line[4096];
    while (out_ && std::fgets(line, sizeof line, out_)) {
      std::string l = line;
      if (!l.empty() && l.back() == '\n') l.pop_back();
      lines.push_back(l);
    }
    return lines;
  }
  void stop() {
    ::kill(pid_, SIGTERM);
    pid_ = -1;
  }
  void signal(int number) const { ::kill(pid_, number); }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
};

// Waits for `done` under the deadline, looking every tenth of a second.
template <class Done>
bool wait_until(Done done, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

// A controller of today's shift 1 on its own TCP link `ip`, in comm group
// machine / 100, answering as `unit` when given (else as the machine's last two digits).
inline void add_tcp_controller(const std::string& data, double machine, const std::string& ip, double unit = 0) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const std::string name = "LINE" + std::to_string(static_cast<int>(machine));
  table::Session s;
  s.use(data + "/commport.dbf")
      .append({{"name", Value::text(name)},
               {"ip_address", Value::text(ip)},
               {"setting", Value::text("9600,E,8,1")},
               {"commgrp", Value::text(std::to_string(static_cast<int>(machine) / 100))},
               {"active", Value::logical(true)}});
  s.use(data + "/poll.dbf")
      .append({{"machine", Value::number(machine)},
               {"active", Value::logical(true)},
               {"machdesc", Value::text("Line " + std::to_string(static_cast<int>(machine)))},
               {"commname", Value::text(name)},
               {"uart_ver", Value::number(3.29)},
               {"lastshdate", Value::date(Date::fromYmd(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday))},
               {"last_shift", Value::text("1")},
               {"start1", Value::text("00:00:00")},
               {"end1", Value::text("23:59:59")},
               {"vy_ident", Value::number(unit)}});
}

// Status exchanges in CommLog: the unit id, a transmit id maybe, then the "?" of the status.
inline int status_polls(const std::string& dir, const std::string& unit = "01") {
  return reading([&] {
    table::Session s;
    table::WorkArea& log = s.use(dir + "/commlog.dbf", {.readOnly = true});
    int n = 0;
    for (log.goTop(); !log.eof(); log.skip()) {
      const std::string out = text::trim(log.field("output").asText());
      n += out.rfind(unit, 0) == 0 && out.substr(2, 2).find('?') != std::string::npos;
    }
    return n;
  });
}

// Every order of the production rows in the history files (of one machine, when given), with
// its count: one row a record (the share of a record before a shift end, row "I" in the old
// shift's file, is not counted again).
inline std::map<std::string, int> stored_orders(const std::string& data, double machine = 0) {
  std::map<std::string, int> orders;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(data + "/HISTORY", ec)) {
    const std::string name = text::upper(entry.path().filename().string());
    if (name.rfind("PRD", 0) != 0 || !name.ends_with(".DBF")) continue;
    try {
      // A file the nightly pack holds is waited for, not passed over.
      const std::map<std::string, int> in_file = reading([&] {
        std::map<std::string, int> rows;
        table::Session s;
        table::WorkArea& h = s.use(entry.path().string(), {.readOnly = true});
        for (h.goTop(); !h.eof(); h.skip())
          if (text::trim(h.field("type").asText()) == "1" && text::trim(h.field("reason").asText()) != "I" &&
              (machine == 0 || h.field("machine").asNumber() == machine))
            ++rows[text::trim(h.field("order").asText())];
        return rows;
      });
      for (const auto& [order, n] : in_file) orders[order] += n;
    } catch (const std::exception&) {  // a file being made
    }
  }
  return orders;
}

inline int total(const std::map<std::string, int>& orders) {
  int n = 0;
  for (const auto& [order, count] : orders) n += count;
  return n;
}

}  // namespace vy::e2e
