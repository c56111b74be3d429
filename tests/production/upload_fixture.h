// An engine on a fresh data folder with one controller (machine 1) whose record store answers
// through a scripted port, and the upload of that engine.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "controller-sim/record_store.h"
#include "link/engine_fixture.h"
#include "link/fakeport.h"
#include "frame/timeutil.h"
#include "production/production.h"

namespace vy::production::testing {

using link::testing::at;

class UploadTest : public link::testing::EngineTest {
 protected:
  // Machine 1 at `level` in shift 1 of 10 March 2026 (07:00 to 15:00, 15:00 to 23:00, 23:00 to
  // 07:00 the next day), with `records` waiting.
  void start(double level = 3.29, std::vector<std::pair<std::string, Value>> more = {}) {
    std::vector<std::pair<std::string, Value>> values{
        {"uart_ver", Value::number(level)},      {"machdesc", Value::text("Line 1")},
        {"lastshdate", Value::date(Date::fromYmd(2026, 3, 10))}, {"last_shift", Value::text("1")},
        {"start1", Value::text("07:00:00")},     {"end1", Value::text("15:00:00")},
        {"start2", Value::text("15:00:00")},     {"end2", Value::text("23:00:00")},
        {"start3", Value::text("23:00:00")},     {"end3", Value::text("07:00:00+")},
        {"running", Value::text("Y")},           {"time_s", Value::number(0)}};
    values.insert(values.end(), more.begin(), more.end());
    controller(1, true, values);
    row("datelist", {{"proddate", Value::date(Date::fromYmd(2026, 3, 1))},
                     {"prodshift", Value::text("1")},
                     {"proddir", Value::text(data_ + "/HISTORY/PRD202603011.DBF")}});
    store = std::make_unique<sim::RecordStore>(level);
    started();
    port = new link::testing::FakePort;
    port->respond = [this](const std::string& command) -> std::optional<std::string> {
      std::string a = store->answer(command);
      if (a.empty()) return std::nullopt;
      return a;
    };
    engine->Rs485.reset(port);
    engine->comm_run_type = "HIDDEN";
    engine->Std_Timeout = 100;
    engine->aPoll.at(0).Err_Count = 0;
    up = std::make_unique<Production>(*engine, processing);
    up->initshifttime();
  }
  // Records waiting as the status poll would report them.
  void waiting() {
    const double n = static_cast<double>(store->size());
    engine->aPoll.at(0).MessLeft = n;
    table::Session s;
    table::WorkArea& a = s.use(data_ + "/poll.dbf");
    a.setOrder("machine");
    a.seek(Value::number(1));
    a.replace("messleft", Value::number(n));
  }
  void upload() {
    waiting();
    up->get_msgs(1);
  }

  struct HistRow {
    std::string type, date, time, reason, order;
    double qty = 0, footage = 0, duration = 0, code_val = 0;
  };
  std::vector<HistRow> history(const std::string& file = "PRD202603101.DBF") {
    std::vector<HistRow> rows;
    table::Session s;
    try {
      table::WorkArea& h = s.use(frame::resolve(data_ + "/HISTORY/", file));
      for (h.goTop(); !h.eof(); h.skip())
        rows.push_back({text::trim(h.field("type").asText()), vy::dateText(h.field("date").asDate()),
                        text::trim(h.field("time").asText()), text::trim(h.field("reason").asText()),
                        text::trim(h.field("order").asText()), h.field("qty").asNumber(), h.field("footage").asNumber(),
                        h.field("duration").asNumber(), h.field("code_val").asNumber()});
    } catch (const std::exception&) {
    }
    return rows;
  }
  std::string poll_text(const std::string& field) {
    table::Session s;
    table::WorkArea& a = s.use(data_ + "/poll.dbf");
    a.setOrder("machine");
    a.seek(Value::number(1));
    return text::rtrim(a.field(field).asText());
  }
  double poll_number(const std::string& field) {
    table::Session s;
    table::WorkArea& a = s.use(data_ + "/poll.dbf");
    a.setOrder("machine");
    a.seek(Value::number(1));
    return a.field(field).asNumber();
  }
  // A message listed in the engine's message list (by number when the tables have no text).
  bool listed(const std::string& words) const {
    for (const std::string& line : engine->lstErrors())
      if (line.find(words) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> errors() {
    std::vector<std::string> rows;
    table::Session s;
    table::WorkArea& e = s.use(data_ + "/error.dbf");
    for (e.goTop(); !e.eof(); e.skip())
      rows.push_back(text::trim(e.field("error").asText()) + "|" + text::rtrim(e.field("desc").asText()));
    return rows;
  }

  // A type 1 record of 10 March 2026 at `time` (records left and the "$" added by the store);
  // its footage as the controller writes it, by default the whole inches of the pieces.
  static std::string production(const std::string& time, const std::string& order = "ORD1", int qty = 1,
                                const std::string& reason = "M", double length = 120, const std::string& footage = "") {
    char l[16];
    std::snprintf(l, sizeof l, "%g", length);
    return "103/10/26" + time + "00100" + order + "$MAT1$PC1$1$" + std::to_string(qty) + "$" + l + "$7$NC1$" +
           (footage.empty() ? std::to_string(static_cast<int>(qty * length)) : footage) + "$0$" + reason + "$$";
  }

  std::unique_ptr<sim::RecordStore> store;
  link::testing::FakePort* port = nullptr;
  std::shared_ptr<RecordProcessing> processing;
  std::unique_ptr<Production> up;
};

}  // namespace vy::production::testing
