// An engine of comm group 0 on a data folder made from the delivered dictionary, with rows
// for controllers, orders, items, parts and patterns, and readers of what a pass wrote.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "link/engine_fixture.h"
#include "platform/expr/format.h"

namespace vy::orders::testing {

using Row = std::vector<std::pair<std::string, Value>>;
inline Value T(const std::string& s) { return Value::text(s); }
inline Value N(double n) { return Value::number(n); }
inline Value L(bool b) { return Value::logical(b); }

class SchedTest : public link::testing::EngineTest {
 protected:
  // A controller row; `online` controllers get an error count of 0 once the engine runs.
  void unit(double machine, double level, bool online = true, Row more = {}) {
    more.insert(more.begin(), {{"uart_ver", N(level)}, {"last_patt", N(974)}});
    controller(machine, true, more);
    if (online) online_.push_back(machine);
  }
  link::vycomm& engine_up() {
    link::vycomm& e = started();
    for (double m : online_)
      if (link::PollRow* r = e.poll_row(m)) r->Err_Count = 0;
    return e;
  }
  // An order due since yesterday, waiting on `machine`.
  void order(double ordid, double machine, const std::string& name, Row more = {}) {
    Row r{{"ordid", N(ordid)},       {"order", T(name)},           {"material", T("MAT")},
          {"pcode", T("PC1")},       {"machine", N(machine)},      {"status", T("SCHED")},
          {"action", T("*")},        {"completed", L(true)},       {"date", Value::date(Date::fromYmd(2026, 3, 9))},
          {"time", T("07:00:00")}};
    for (auto& [k, v] : more) {
      auto it = std::find_if(r.begin(), r.end(), [&](const auto& p) { return p.first == k; });
      if (it != r.end()) it->second = v; else r.push_back({k, v});
    }
    row("schedule", r);
  }
  void item(double ordid, double itmid, Row more = {}) {
    more.insert(more.begin(), {{"ordid", N(ordid)}, {"itmid", N(itmid)}, {"action", T("*")}, {"completed", L(true)}});
    row("items", more);
  }
  void pattern(double machine, double n, Row more = {}) {
    more.insert(more.begin(), {{"machine", N(machine)}, {"pattern", N(n)}, {"action", T("A")}, {"completed", L(true)}});
    row("patterns", more);
  }
  void op(double machine, double n, double tool, double ref, double offset, double yref = 0, double yoff = 0,
          double seq = 1) {
    row("operatio", {{"machine", N(machine)}, {"pattern", N(n)}, {"tool", N(tool)}, {"reference", N(ref)},
                     {"offset", N(offset)}, {"y_ref", N(yref)}, {"y_offset", N(yoff)}, {"sequence", N(seq)}});
  }
  void tool(double machine, double t) { row("tools", {{"machine", N(machine)}, {"tool", N(t)}}); }

  // The rows of a table whose `key` field equals `value`, each as field -> text.
  std::vector<std::map<std::string, std::string>> rows(const std::string& table, const std::string& key, double value) {
    session.closeAll();
    table::Session s;
    table::WorkArea& a = s.use(data_ + "/" + table + ".dbf");
    std::vector<std::map<std::string, std::string>> out;
    for (a.goTop(); !a.eof(); a.skip()) {
      if (a.field(key).asNumber() != value) continue;
      std::map<std::string, std::string> r;
      for (const table::FieldDef& f : a.table().fields())
        r[text::lower(f.name)] = text::trim(expr::valueText(a.field(f.name)));
      out.push_back(r);
    }
    return out;
  }
  std::string get(const std::string& table, const std::string& key, double value, const std::string& field) {
    const auto found = rows(table, key, value);
    return found.empty() ? "?" : found.front().at(field);
  }
  // Every message listed so far, one text.
  std::string listed() const {
    std::string all;
    for (const std::string& line : engine->lstErrors()) all += line + "\n";
    return all;
  }

  std::vector<double> online_;
};

}  // namespace vy::orders::testing
