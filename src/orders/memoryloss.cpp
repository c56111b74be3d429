/*
 * Brings the tables and the controller back in step after the controller has lost its memory. A
 * Reset is built from the controller's poll row and carries its level, its model and the orders it
 * held through the steps. The full run records the work as owed, rewrites the schedule, item,
 * pattern and material rows, sends lists and set-up data again, and then schedules. Two smaller
 * entry points do part of this: one only records what is owed, the other does the rows and the
 * scheduling without the sends. One step table drives both the owing and the sending.
 */
#include "orders/memoryloss.h"

#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <string>
#include <vector>

#include "frame/errorlog.h"
#include "frame/tables.h"
#include "frame/variant.h"
#include "link/owed.h"
#include "link/vycomm.h"
#include "orders/fields.h"
#include "orders/scheduler.h"
#include "platform/expr/format.h"
#include "platform/table/session.h"
#include "platform/text/text.h"

namespace vy::orders {

namespace {

using text::trim;
using text::upper;
using Values = std::vector<std::pair<std::string, Value>>;

// Operations of a pattern a controller below 3.24 cannot hold.
constexpr double kOffsetReach = 3500;
// Cut from the front of an activity text to name the failed part in a message: "Memory Lost,
// Resetting Tools" leaves "Tools".
constexpr std::string_view kActivityHead = "Memory Lost, Resetting ";

// Compares whole strings with regard to case, so the caller trims and upper-cases the status
// first.
bool among(const std::string& status, std::initializer_list<const char*> list) {
  for (const char* s : list)
    if (status == s) return true;
  return false;
}

// Keeps a reference to the communication object and must not outlive it. orders_ links two steps:
// note_orders() fills it and reset_items() reads it.
class Reset {
 public:
  // The level becomes a whole code, 324 for 3.24, so the thresholds below compare integers. The
  // model is upper-cased once, which lets the later search for "VY270" ignore case.
  Reset(link::vycomm& e, double machine, double level, const std::string& model)
      : e_(e), machine_(machine), level_(levelCode(level)), model_(upper(model)),
        hvac_(frame::hvac_build(e.program)) {}

  // Everything this reset does is owed from now on, kept in the controller's poll row: the
  // reset of its rows and each send. A kill or a lost link leaves it to the status poll.
  void owe() {
    // Without this row there is nowhere to record the debt. run() still goes on, and run_send()
    // then starts the jobs directly.
    link::PollRow* row = e_.poll_row(machine_);
    if (!row) return;
    row->ResetSend = true;
    // Steps that do not apply are left out, because resend() skips them too and would leave their
    // flags standing.
    for (const Send& s : sends())
      if (applies(s) && s.owed) row->*s.owed = true;
    e_.keep_owed(*row);
  }

  // Owing comes first so that a break in a later step leaves its flag set. Scheduling comes last,
  // when the order rows have their new status and the sends have been tried.
  void run() {
    owe();
    reset_rows();
    resend();
    schedule();
  }

  // The table steps; paid once they are all done.
  void reset_rows() {
    step("Memory Lost, Resetting Controller");
    // Must come before reset_orders(), which can set the machine of a row to 0. After that the
    // orders could no longer be found by controller, and their items would be missed.
    note_orders();
    step("Memory Lost, Resetting Orders");
    reset_orders();
    step("Memory Lost, Resetting Items");
    reset_items();
    step("Memory Lost, Resetting Patterns");
    reset_patterns();
    step("Memory Lost, Resetting Controller Materials");
    reset_materials();
    if (link::PollRow* row = e_.poll_row(machine_)) {
      // Clears the debt for the rows only. The flags of the sends stay until their own steps pay
      // them.
      row->ResetSend = false;
      e_.keep_owed(*row);
    }
  }

  void schedule() { setup_scheduled_orders(e_, {.machine = machine_, .memory_reset = true}); }

 private:
  void step(const char* activity) { e_.updatevalue(activity); }

  // Takes orders of any status, including those reset_orders() passes over. The set holds an order
  // once even when several schedule rows name it.
  void note_orders() {
    frame::TableUse s(e_.program, e_.session, "schedule", std::string(""), std::string(""));
    if (!s.ok()) return;
    for (s->goTop(); !s->eof(); s->skip())
      if (s->field("machine").asNumber() == machine_) orders_.insert(s->field("ordid").asNumber());
  }

  // Either puts the controller's open orders back to "SCHED" under the same machine or, without
  // ReschedOrders, takes them off the controller as "UNSCHED".
  void reset_orders() {
    const bool resched = e_.track.ReschedOrders;
    // Read once, so the rows changed in this pass carry the same date and time.
    const DateTime now = e_.program.clock->now();
    std::vector<double> unscheduled;
    {
      frame::TableUse s(e_.program, e_.session, "schedule", std::string(""), std::string(""));
      if (!s.ok()) return;
      for (s->goTop(); !s->eof(); s->skip()) {
        if (s->field("machine").asNumber() != machine_) continue;
        const std::string status = upper(trim(s->field("status").asText()));
        if (among(status, {"DONE", "SCHED", "SEQD", "UNSCHED", "RETURN"})) continue;
        // A recalled order is left alone only when rescheduling. Otherwise it is unscheduled like
        // the other open ones.
        if (resched && status == "RECALL") continue;
        Values v = {{"action", Value::text("*")},      {"completed", Value::logical(true)},
                    {"lastdate", Value::dateTime(now)}, {"address", Value::text("")},
                    {"machstatus", Value::text("")},    {"transerr", Value::logical(false)}};
        if (resched) {
          // The machine is not touched here, so the order still belongs to this controller when
          // schedule() runs.
          v.insert(v.end(), {{"status", Value::text("SCHED")},
                             {"date", Value::date(Date{now.jd})},
                             {"time", Value::text(frame::time_text(now))}});
        } else {
          unscheduled.push_back(s->field("ordid").asNumber());
          v.insert(v.end(), {{"status", Value::text("UNSCHED")},
                             {"date", Value::date({})},
                             {"time", Value::text("")},
                             {"sequence", Value::number(0)},
                             {"machine", Value::number(0)},
                             {"requested", Value::number(0)}});
        }
        // The notice goes while the row still names the controller.
        if (!resched && e_.track.returnorders && e_.track.Export && e_.exporthandle > 0)
          e_.jobs.run(e_, "return_notify", {"U", expr::numberText(s->field("ordid").asNumber())});
        s->replace(v);
      }
    }
  }

  void reset_items() {
    // Opened by ordid so that a seek lands on the first item of an order and the walk ends when
    // the number changes. The fields written do not include ordid, so the place in that order
    // holds. An order without items ends the loop at once.
    frame::TableUse items(e_.program, e_.session, "items", std::string("ordid"));
    if (!items.ok()) return;
    for (double ordid : orders_)
      for (items->seek(Value::number(ordid)); !items->eof() && items->field("ordid").asNumber() == ordid; items->skip())
        items->replace({{"pattern", Value::number(0)},
                        {"action", Value::text("*")},
                        {"completed", Value::logical(true)},
                        {"transerr", Value::logical(false)},
                        {"address", Value::text("")}});
  }

  // The largest operation offset of each of the controller's patterns.
  std::map<double, double> largest_offsets() {
    std::map<double, double> out;
    frame::TableUse ops(e_.program, e_.session, "operatio", std::string(""), std::string(""));
    if (!ops.ok()) return out;
    for (ops->goTop(); !ops->eof(); ops->skip())
      if (ops->field("machine").asNumber() == machine_) {
        // A pattern seen for the first time starts at 0, so the maximum needs no special case for
        // its first operation.
        double& m = out[ops->field("pattern").asNumber()];
        m = std::max(m, ops->field("offset").asNumber());
      }
    return out;
  }

  void reset_patterns() {
    // Gathered in one pass before the patterns are walked, instead of a search per pattern. From
    // 324 on the map stays empty and only dont_save removes a pattern.
    const std::map<double, double> offsets = level_ < 324 ? largest_offsets() : std::map<double, double>{};
    std::set<double> gone;
    {
      frame::TableUse p(e_.program, e_.session, "patterns", std::string(""), std::string(""));
      if (!p.ok()) return;
      for (p->goTop(); !p->eof(); p->skip()) {
        if (p->field("machine").asNumber() != machine_) continue;
        const double pattern = p->field("pattern").asNumber();
        const auto o = offsets.find(pattern);
        // Below 324 a largest offset of 3500 is kept and 3501 is removed. A pattern without
        // operations is not in the map and goes only by dont_save.
        if (p->field("dont_save").asLogical() || (o != offsets.end() && o->second > kOffsetReach)) {
          gone.insert(pattern);
          p->deleteRecord();
        } else {
          p->replace({{"action", Value::text("A")}, {"completed", Value::logical(false)}});
          // Raised only when a pattern stays, so a controller whose patterns were all deleted asks
          // for no update.
          e_.pending.Patterns_To_Update = true;
        }
      }
    }
    // Operations are deleted in a second pass, once the set is complete. The machine is tested
    // again there because another controller may use the same pattern number.
    if (gone.empty()) return;
    frame::TableUse ops(e_.program, e_.session, "operatio", std::string(""), std::string(""));
    if (!ops.ok()) return;
    for (ops->goTop(); !ops->eof(); ops->skip())
      if (ops->field("machine").asNumber() == machine_ && gone.count(ops->field("pattern").asNumber())) ops->deleteRecord();
  }

  // Same choice as for patterns, without the offset limit: dont_save deletes the row, and any
  // other row is marked to be sent again.
  void reset_materials() {
    frame::TableUse m(e_.program, e_.session, "ctrlmatl", std::string(""), std::string(""));
    if (!m.ok()) return;
    for (m->goTop(); !m->eof(); m->skip()) {
      if (m->field("machine").asNumber() != machine_) continue;
      if (m->field("dont_save").asLogical()) {
        m->deleteRecord();
      } else {
        m->replace({{"action", Value::text("A")}, {"completed", Value::logical(false)}});
        e_.pending.Materials_To_Update = true;
      }
    }
  }

  // A failure told here as "could not reset" (kFailure) or as the step's own answer
  // (kAnswer, the text of the message when it is not "T"); other steps report their own (kOwn).
  enum class Told { kOwn, kFailure, kAnswer };

  // One row of the step table. The order of the rows is the order of sending.
  struct Send {
    int from;             // level code at and above which the step runs
    bool (*wanted)(const Reset&);
    const char* activity;  // empty: goes on under the previous text
    Told told;            // how a failure is told
    bool link::PollRow::*owed;  // the controller's flag while it is owed (link/owed.h), which pays it
    const char* unowed_job;     // without a flag: the list reset to run
  };

  // Asked by both owe() and resend(), so a flag is set only for a step that will also be tried.
  bool applies(const Send& s) const { return level_ >= s.from && s.wanted(*this); }

  void resend() {
    // A failed step does not end the loop; the later ones are still tried.
    for (const Send& s : sends()) {
      if (!applies(s)) continue;
      if (*s.activity) step(s.activity);
      if (s.told == Told::kAnswer) {
        // With no answer the step falls through to run_send(), and a failure there is told in the
        // same way as for kFailure.
        if (const std::optional<std::string> answer = answer_send(s)) {
          if (*answer != "T") e_.display_message("Warning", false, true, machine_, frame::Message{*answer});
          continue;
        }
      }
      // A step that is not kOwn needs an activity text beginning with kActivityHead, since substr
      // throws when the start lies past the end of the text.
      if (!run_send(s) && s.told != Told::kOwn)
        e_.display_message("Warning", false, true, machine_, 10490, {std::string(s.activity).substr(kActivityHead.size())});
    }
  }

  // The step's answer, the flag it pays kept; nothing when its job has none.
  std::optional<std::string> answer_send(const Send& s) {
    // Used without a test, so a kAnswer step must have a flag that owed_send() knows.
    const link::OwedSend* owed = link::owed_send(s.owed);
    link::JobArgs args{expr::numberText(machine_)};
    args.insert(args.end(), owed->args.begin(), owed->args.end());
    const std::optional<std::string> answer = e_.jobs.answer(e_, owed->job, args);
    e_.keep_owed(machine_);
    return answer;
  }

  bool run_send(const Send& s) {
    // Three ways to send: a step without an owed entry runs its own list job, one with a poll row
    // goes through pay_owed(), and one without a row runs the same job with the same arguments
    // directly.
    const link::OwedSend* owed = link::owed_send(s.owed);
    if (!owed) return e_.jobs.run(e_, s.unowed_job, {expr::numberText(machine_), "T"});
    if (link::PollRow* row = e_.poll_row(machine_)) return e_.pay_owed(*row, *owed, owed->args);
    link::JobArgs args{expr::numberText(machine_)};
    args.insert(args.end(), owed->args.begin(), owed->args.end());
    return e_.jobs.run(e_, owed->job, args);
  }

  static const std::vector<Send>& sends() {
    const auto always = [](const Reset&) { return true; };
    const auto standard = [](const Reset& r) { return !r.hvac_; };
    const auto hvac = [](const Reset& r) { return r.hvac_; };
    // An hvac build at 320 skips the tool list and the tools but still sends the lock list and the
    // locks; at 327 it sends both kinds.
    const auto hvac_tools = [](const Reset& r) { return !r.hvac_ || r.level_ >= 327; };
    const auto hvac_tool_list = [](const Reset& r) { return r.hvac_ && r.level_ >= 327; };
    const auto axis = [](const Reset& r) { return multi_axis(r.model_, true); };
    const auto kerf = [](const Reset& r) { return r.model_.find("VY270") != std::string::npos; };
    using R = link::PollRow;
    // Built on the first call and shared by later ones, so the tests take the Reset as an argument
    // and capture nothing. ToolListSend stands in two rows whose conditions exclude each other, so
    // it is sent at most once.
    static const std::vector<Send> steps = {
        {200, always, "Memory Lost, Resetting Print Defaults", Told::kAnswer, &R::PrintSend, nullptr},
        {311, always, "Memory Lost, Resetting User Field Captions", Told::kFailure, &R::UserSend, nullptr},
        {316, always, "Memory Lost, Resetting PLC Messages", Told::kOwn, &R::PLCMSend, nullptr},
        {200, always, "Memory Lost, Resetting Lists", Told::kOwn, &R::DelaySend, nullptr},
        {200, always, "", Told::kOwn, &R::ScrapSend, nullptr},
        {200, always, "", Told::kOwn, &R::EmploySend, nullptr},
        {200, always, "", Told::kOwn, &R::CustomSend, nullptr},
        {315, always, "", Told::kOwn, &R::QuerySend, nullptr},
        {203, always, "", Told::kOwn, &R::SetListSend, nullptr},
        {203, standard, "", Told::kOwn, &R::ToolListSend, nullptr},
        {203, hvac_tool_list, "", Told::kOwn, &R::ToolListSend, nullptr},
        {203, hvac, "", Told::kOwn, nullptr, "reset_lock_list"},
        {0, hvac_tools, "Memory Lost, Resetting Tools", Told::kFailure, &R::ToolSend, nullptr},
        {0, hvac, "Memory Lost, Resetting Locks", Told::kFailure, &R::locksend, nullptr},
        {0, always, "Memory Lost, Resetting Setups", Told::kFailure, &R::SetSend, nullptr},
        {308, axis, "Memory Lost, Resetting Axis Data", Told::kFailure, &R::AxisSend, nullptr},
        {316, axis, "Memory Lost, Resetting Product Code Data", Told::kOwn, &R::PcodeSend, nullptr},
        {329, kerf, "Memory Lost, Resetting Tile Kerf Data", Told::kOwn, &R::kerfsend, nullptr},
    };
    return steps;
  }

  link::vycomm& e_;
  double machine_;
  int level_;
  std::string model_;
  bool hvac_;
  std::set<double> orders_;
};

// The reset of the controller of its `poll` row; none without that row.
std::optional<Reset> reset_of(link::vycomm& e, double machine) {
  // The table is needed only while the level and model are read; the Reset keeps its own values
  // afterwards.
  frame::TableUse poll(e.program, e.session, "poll", std::string("machine"));
  if (!poll.ok() || !poll->seek(Value::number(machine))) return std::nullopt;
  return Reset(e, machine, poll->field("uart_ver").asNumber(), trim(poll->field("model").asText()));
}

// Runs `work` on the reset, under its activity texts, then puts back the text shown before.
template <typename Work>
void with_reset(link::vycomm& e, double machine, Work work) {
  std::optional<Reset> reset = reset_of(e, machine);
  if (!reset) return;
  // Taken before the work starts, because the first step already overwrites the text shown.
  const std::string kept = e.activity();
  work(*reset);
  e.restorevalue(kept);
}

}  // namespace

// The whole reset in one call, sends included. Does nothing when the controller has no poll row.
void memory_loss_reset(link::vycomm& e, double machine) {
  with_reset(e, machine, [](Reset& r) { r.run(); });
}

// Sets the flags and returns: no table step, no send and no change to the activity text.
void owe_memory_loss_reset(link::vycomm& e, double machine) {
  if (std::optional<Reset> reset = reset_of(e, machine)) reset->owe();
}

// Leaves the send flags as they are, neither setting nor paying them, but clears ResetSend once
// the rows are done.
void memory_loss_rows(link::vycomm& e, double machine) {
  with_reset(e, machine, [](Reset& r) {
    r.reset_rows();
    r.schedule();
  });
}

}  // namespace vy::orders
