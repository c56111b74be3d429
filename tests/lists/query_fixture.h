// An engine whose controllers (simulated, on <net><block>.<n>) keep a query menu and a
// query result list, with the tables a query reads: the query menu items and lists, orders
// with their items, the controllers' product codes and the materials.
#pragma once

#include <string>
#include <vector>

#include "controller-sim/list_memory.h"
#include "controller-sim/query_memory.h"
#include "frame/tables.h"
#include "link/port_fixture.h"
#include "lists/listjobs.h"
#include "orders/scheduler.h"
#include "platform/expr/format.h"
#include "support/freeport.h"

namespace vy::lists::testing {

using link::testing::answer;
using Row = std::vector<std::pair<std::string, Value>>;
inline Value T(const std::string& s) { return Value::text(s); }
inline Value N(double n) { return Value::number(n); }
inline Value L(bool b) { return Value::logical(b); }

class QueryTest : public link::testing::PortTest {
 protected:
  void SetUp() override { ini("[Vy_Comm]\r\nPing_Wait=99999\r\n"); }

  // `count` controllers, machine `first` + i on <net><block>.<i + 1>, in comm group `group`.
  void plant(int block, int count, double level = 3.29, double first = 1, const std::string& group = "0") {
    for (int i = 0; i < count; ++i) add_controller(i, block, first + i, group, level);
    row("material", {{"material", T("GALV26")}, {"gauge", N(26)}, {"width", N(41.5)}, {"thickness", N(0.0187)},
                     {"color", T("GALVANIZED")}, {"descript", T("Galvanized 26")}});
    row("material", {{"material", T("RED24")}, {"gauge", N(24)}, {"width", N(41.5)}, {"thickness", N(0.0239)},
                     {"color", T("RED")}, {"descript", T("Red 24")}});
  }
  // Simulator `i` as `machine` on <net><block>.<i + 1>, running the product code PANEL.
  void add_controller(int i, int block, double machine, const std::string& group, double level = 3.29) {
    const std::string address = net + std::to_string(block) + "." + std::to_string(i + 1);
    const std::string line = "Line" + std::to_string(i + 1);
    menus[i].attach(sims[i]);
    results[i].attach(sims[i]);
    sims[i].on("8", answer("T"));
    serving.emplace_back(&sims[i], address);  // listening from up() on, on one port
    commport(line, address, "", false, false, group);
    controller(machine, true,
               {{"commname", T(line)}, {"uart_ver", N(level)}, {"memory_prc", T(" 50")},
                {"machdesc", T("Line " + std::to_string(i + 1))}, {"model", T("VY270X")},
                {"version", T("7.12.03")}, {"curmater", T("GALV26")}, {"pcode", T("PANEL")}});
    row("machine", {{"machine", N(machine)}, {"pcode", T("PANEL")}, {"desc", T("Wall panel")}});
  }
  link::vycomm& up(const std::string& group = "0") {
    vy::test_support::serve_tcp(serving);
    for (auto& [sim, address] : serving) sim->start();
    serving.clear();
    start(group);
    engine->Std_Timeout = 100;
    register_controller_list_jobs(jobs);
    orders::register_scheduler_jobs(jobs);
    return *engine;
  }

  // A menu item of list `list`.
  void item(double id, const std::string& text, int level, const std::string& list, Row more = {}) {
    more.insert(more.begin(), {{"id", N(id)}, {"text", T(text)}, {"level", N(level)}, {"permanent", L(true)},
                               {"list", T(list)}, {"listtype", T("O")}});
    row("querymnu", more);
  }
  // A query list assigned to the units whose bits `bits` holds (units 1 to 30).
  void query_list(const std::string& list, unsigned long bits, const std::string& type = "Q") {
    char field[32];
    std::snprintf(field, sizeof field, "%30lu", bits);
    row("clists", {{"list", T(list)}, {"listtype", T(type)}, {"machine", T(field)}});
  }
  // An order of one item on `machine` (0: unscheduled).
  void order(double ordid, const std::string& name, const std::string& status, double machine, double footage,
             Row more = {}) {
    Row r{{"ordid", N(ordid)},   {"order", T(name)},       {"material", T("GALV26")}, {"pcode", T("PANEL")},
          {"machine", N(machine)}, {"status", T(status)},  {"action", T("*")},        {"completed", L(true)},
          {"footage", N(footage)}, {"sequence", N(ordid)}, {"custname", T("Brenol")}};
    for (auto& [k, v] : more) {
      auto it = std::find_if(r.begin(), r.end(), [&](const auto& p) { return p.first == k; });
      if (it != r.end()) it->second = v; else r.push_back({k, v});
    }
    row("schedule", r);
    row("items", {{"ordid", N(ordid)}, {"itmid", N(ordid * 10)}, {"action", T("*")}, {"completed", L(true)},
                  {"qty", N(1)}, {"length", N(120)}});
  }

  // A field of each `schedule` row whose order is `name`, as text.
  std::string order_field(const std::string& name, const std::string& field) {
    frame::TableUse s(program, session, "schedule");
    for (s->goTop(); !s->eof(); s->skip())
      if (text::trim(s->field("order").asText()) == name) return text::trim(expr::valueText(s->field(field)));
    return "?";
  }
  // The controller's rows of `querylst`: id, value text and keys.
  struct Stored {
    double id;
    std::string valstring, rowkeys;
    bool selected;
  };
  std::vector<Stored> stored(double machine) {
    std::vector<Stored> out;
    frame::TableUse q(program, session, "querylst");
    for (q->goTop(); !q->eof(); q->skip())
      if (!q->isDeleted() && q->field("machine").asNumber() == machine)
        out.push_back({q->field("id").asNumber(), text::rtrim(q->field("valstring").asText()),
                       q->field("rowkeys").asText(), q->field("selected").asLogical()});
    return out;
  }
  std::string listed() const {
    std::string all;
    for (const std::string& line : engine->lstErrors()) all += line + "\n";
    return all;
  }
  static std::vector<std::string> starting(const std::vector<std::string>& all, const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& c : all)
      if (c.starts_with(prefix)) out.push_back(c);
    return out;
  }

  std::string net = "127.42.";  // the loopback block of the test's addresses
  sim::ListMemory menus[2];  // outlive the simulators that call them
  sim::QueryMemory results[2];
  sim::ControllerSim sims[2];
  std::vector<std::pair<sim::ControllerSim*, std::string>> serving;
};

}  // namespace vy::lists::testing
