/*
 * Carries out the recalls marked in `schedule` and writes their outcome back to the tables.
 * recall_orders picks the controllers that can be called, recall_at passes each marked row to
 * recall_order_now, and settle with settle_items updates the order and its items afterwards. A row
 * is settled only after a successful answer, so a failed one keeps its mark. `Recalls_To_Process`
 * carries that failure to a later pass.
 */
#include "orders/recall.h"

#include <cstdlib>
#include <vector>

#include "frame/tables.h"
#include "frame/texts.h"
#include "link/vycomm.h"
#include "orders/activity.h"
#include "orders/fields.h"
#include "platform/text/text.h"

namespace vy::orders {
namespace {

using table::WorkArea;

// settle writes machine 0, so a settled row fails this test whatever its action then is.
bool marked(WorkArea& s) {
  const std::string action = text::trim(s.field("action").asText());
  return s.field("machine").asNumber() > 0 && (action == "X" || action == "Z");
}

// The machine's marked rows in order of order, material and product code.
std::vector<uint32_t> recalls_of(WorkArea& s, double machine) {
  // Record numbers are collected before the first recall, because recall_at then moves the area
  // and rewrites these rows.
  std::vector<uint32_t> rows;
  s.setOrder("ordmatpc");
  for (s.goTop(); !s.eof(); s.skip())
    if (s.field("machine").asNumber() == machine && marked(s)) rows.push_back(s.recno());
  return rows;
}

// Items ready to be sent again; the footage they used.
double settle_items(link::vycomm& e, double ordid) {
  const bool hvac = e.program.mvarver.find("HVAC") != std::string::npos;
  frame::TableUse items(e.program, e.session, "items", std::string("ordid"));
  double feet = 0;
  // An order without items, or an items table that does not open, gives 0 feet, and settle still
  // completes the order row.
  if (!items.ok() || !items->seek(Value::number(ordid))) return feet;
  for (; !items->eof() && items->field("ordid").asNumber() == ordid; items->skip()) {
    feet += used_footage({items->field("qty").asNumber(), items->field("qdone").asNumber(),
                          items->field("length").asNumber(), items->field("option").asText(),
                          items->field("msg_text").asText()},
                         hvac);
    items->replace({{"pattern", Value::number(0)},
                    {"action", Value::text("*")},
                    {"completed", Value::logical(true)},
                    {"address", Value::text("")},
                    {"transerr", Value::logical(false)}});
  }
  return feet;
}

// The current row recalled: no longer at a controller.
void settle(link::vycomm& e, WorkArea& s) {
  const double feet = settle_items(e, s.field("ordid").asNumber());
  std::vector<std::pair<std::string, Value>> values;
  // The old action decides the case, so it is read before the replace: "Z" also loses status, date
  // and time, while "X" keeps them and gets action "A".
  if (text::trim(s.field("action").asText()) == "Z")
    values = {{"status", Value::text("UNSCHED")}, {"action", Value::text("*")}, {"date", Value::date({})},
              {"time", Value::text("")},          {"machstatus", Value::text("")}};
  else
    values = {{"action", Value::text("A")}};
  // Common to both cases. foots_used is overwritten with the sum from the items, not added to.
  values.insert(values.end(), {{"completed", Value::logical(true)},
                               {"address", Value::text("")},
                               {"foots_used", Value::number(feet)},
                               {"sequence", Value::number(0)},
                               {"lastdate", Value::dateTime(e.program.clock->now())},
                               {"machine", Value::number(0)},
                               {"requested", Value::number(0)}});
  s.replace(values);
}

// One controller's recalls; false when one failed (the rest wait).
bool recall_at(link::vycomm& e, WorkArea& s, double machine, double level, const OrderHooks& hooks) {
  for (uint32_t recno : recalls_of(s, machine)) {
    s.go(recno);
    // With an empty product code, recall_order_now takes the first row that matches order and
    // material.
    const std::string pcode = levelCode(level) > 203 ? s.field("pcode").asText() : std::string();
    const std::string result = recall_order_now(e, machine, s.field("order").asText(), s.field("material").asText(),
                                                pcode, s.field("address").asText(), hooks);
    // recall_order_now searches `schedule` itself, so the row is selected again before settle
    // writes to the current one.
    s.go(recno);
    const std::string up = text::upper(result);
    // Success is "T" plus the order type, blank or "H", and also covers an order the controller
    // did not have. Any other text is the reason for the failure.
    if (up != "T " && up != "TH") {
      e.display_message("Warning", false, true, machine, frame::translatemessage(11707) + "  " + result);
      return false;
    }
    settle(e, s);
  }
  return true;
}

}  // namespace

double used_footage(const UsedItem& item, bool hvac) {
  const std::string option = text::trim(item.option);
  const bool counts = item.qty != 0 || item.qdone != 0 || !text::trim(item.msg_text).empty();
  if (option == "P" || !counts) return 0;
  // Inches to feet: 10 pieces of 24 inches give 240 / 12 = 20 feet, and for option "A" outside
  // HVAC 240 / 6 = 40.
  return item.qdone * item.length / (option == "A" && !hvac ? 6 : 12);
}

void recall_orders(link::vycomm& e, const OrderHooks& hooks) {
  frame::TableUse schedule(e.program, e.session, "schedule", std::string(), std::string());
  frame::TableUse poll(e.program, e.session, "poll", std::string("machine"), std::string());
  if (!schedule.ok() || !poll.ok()) return;
  bool any = false;
  for (schedule->goTop(); !schedule->eof() && !any; schedule->skip())
    any = marked(schedule.area()) && in_comm_group(e, schedule->field("machine").asNumber());
  // Cleared before the work, so that a failure below can set it again. The return above leaves it
  // as it was when a table does not open.
  e.pending.Recalls_To_Process = false;
  if (!any) return;

  const ShownActivity shown(e, "Recalling Controller Orders");
  // The list is complete before the first exchange, so the seeks recall_order_now makes in `poll`
  // cannot disturb this walk.
  std::vector<std::pair<double, double>> controllers;  // machine, level
  for (poll->goTop(); !poll->eof(); poll->skip()) {
    const double machine = poll->field("machine").asNumber();
    const link::PollRow* live = e.poll_row(machine);
    if (poll->field("active").asLogical() && in_comm_group(e, machine) && live && live->Err_Count < e.Max_Err_Count)
      controllers.push_back({machine, poll->field("uart_ver").asNumber()});
  }
  // A failure ends only that controller's recalls; the remaining controllers still get their turn.
  for (const auto& [machine, level] : controllers)
    if (!recall_at(e, schedule.area(), machine, level, hooks)) e.pending.Recalls_To_Process = true;
}

void register_recall_jobs(link::JobRegistry& jobs, OrderHooks hooks) {
  // The hooks are captured by value, since the job runs after this function has returned. It
  // answers true even when a recall failed; the retry rests on the flag.
  jobs.add("recall_orders", [hooks](link::vycomm& e, const link::JobArgs&) {
    recall_orders(e, hooks);
    return true;
  });
  // Without an argument nothing is checked and the answer is false.
  jobs.add("check_orders", [hooks](link::vycomm& e, const link::JobArgs& args) {
    return !args.empty() && check_orders(e, std::atof(args[0].c_str()), hooks);
  });
}

}  // namespace vy::orders
