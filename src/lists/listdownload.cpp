/*
 * Provides the steps a list download runs for each controller: choose the targets, lock the list,
 * send the rows as a tree, warn on failure, then unlock and record whether the list is still owed.
 * A successful lock must be followed by finish_list, which also decides the owed flag in the poll
 * row. The result letter of the last command links the steps, since it picks the warning and tells
 * whether an unlock may be sent.
 */
#include "lists/listdownload.h"

#include "frame/tables.h"
#include "link/vycomm.h"
#include "machinedata/machinelink.h"
#include "orders/downloads.h"
#include "orders/exchange.h"
#include "platform/text/text.h"

namespace vy::lists {

namespace {

// Levels are compared as doubles, so a stored 2.0299999999 still meets a minimum of 2.03 while
// 2.02 does not.
constexpr double kEps = 1e-9;

}  // namespace

std::vector<ListTarget> list_controllers(link::vycomm& e, double min_level, std::optional<double> machine,
                                         bool skip_offline) {
  std::vector<ListTarget> out;
  frame::TableUse poll(e.program, e.session, "poll", std::string("machine"));
  if (!poll.ok()) return out;
  for (poll->goTop(); !poll->eof(); poll->skip()) {
    if (poll->isDeleted() || !poll->field("active").asLogical()) continue;
    ListTarget t{.machine = poll->field("machine").asNumber(), .level = poll->field("uart_ver").asNumber()};
    if (t.level + kEps < min_level || !machinedata::in_group(t.machine, e.commgroup)) continue;
    if (machine && *machine != t.machine) continue;
    // A controller without a poll row counts as off line when `skip_offline` is set.
    const link::PollRow* row = e.poll_row(t.machine);
    if (skip_offline && (!row || row->Err_Count >= e.Max_Err_Count)) continue;
    t.desc = text::trim(poll->field("machdesc").asText());
    t.wrkgroup = text::rtrim(poll->field("wrkgroup").asText());
    t.model = text::trim(poll->field("model").asText());
    t.version = text::trim(poll->field("version").asText());
    out.push_back(std::move(t));
  }
  return out;
}

// The cursor must stand on the level above the first row's, so rows of level 1 are created at
// cursor level 0. For levels 1, 2, 2, 1 the first row is created, the cursor goes to 1, the
// recursive call sends both sub-elements, the cursor returns to 0 and the last row follows. Each
// call has its own `count`, so the outer one is still right after the return: that last create
// expects 1 element and must see 2.
std::string send_tree(ListCommands& c, const std::string& kind, const std::vector<ListRow>& rows, size_t& start) {
  if (start >= rows.size()) return "";
  const int level = rows[start].level;
  long count = 0;  // a freshly entered level is empty
  std::string result = "0";
  while (start < rows.size() && rows[start].level >= level) {
    const ListRow& row = rows[start];
    if (row.level > level) {  // below an element whose walk ended: not reached
      ++start;
      continue;
    }
    if ((result = c.create_list_element(kind, row.id, row.text, row.value, count)) != "0") return result;
    if (!row.trigger.empty() && (result = c.create_list_trigger(row.trigger, count)) != "0") return result;
    ++start;
    if (start < rows.size() && rows[start].level > level) {
      if ((result = c.index_list_level(kind, level, level - 1)) != "0") return result;
      if ((result = send_tree(c, kind, rows, start)) != "0") return result;
      if ((result = c.index_list_level(kind, level - 1, level)) != "0") return result;
    }
  }
  return result;
}

bool zap_failed(const std::string& r) { return r.empty() || r == "1" || r == "4" || r == "5" || r == "9"; }

void warn_by_result(link::vycomm& e, const ListTarget& t, const std::string& r, const ResultMessages& m) {
  auto warn = [&](int number, std::vector<std::string> params) {
    e.display_message("Warning", false, true, t.machine, number, params);
  };
  if (r == "1") return warn(m.unlocked, {t.desc});
  if (r == "4" || r == "5") {
    // The mark stored is one below the percentage shown: "19" with the text "20", and " 9", padded
    // to two characters, with "10".
    orders::set_memory_prc(e, t.machine, r == "4" ? "19" : " 9");
    return warn(r == "5" && m.memory_10 ? m.memory_10 : m.memory, {t.desc, r == "4" ? "20" : "10"});
  }
  if (r == "9" && m.bad_reply) return warn(m.bad_reply, {t.desc});
  warn(m.other, {t.desc});
}

namespace {

// A lock acts on the controller of the current `poll` row: the list downloads run from the
// control table too, where no caller has positioned it.
class OnPollRow {
 public:
  // Must stay alive across the lock or unlock call, because the table use it holds is what keeps
  // the row positioned.
  OnPollRow(link::vycomm& e, double machine) : poll_(e.program, e.session, "poll", std::string("machine")) {
    if (poll_.ok()) poll_->seek(Value::number(machine));
  }

 private:
  frame::TableUse poll_;
};

}  // namespace

bool lock_list(link::vycomm& e, const ListTarget& t, const std::string& area, LockMessages m, bool no_warning,
               std::string& result) {
  const OnPollRow on(e, t.machine);
  orders::Controller c(e, t.machine, t.level);
  const orders::LockReply r = c.lock_controller("Lock", area);
  if (r.wellFormed && r.success) return true;
  result = frame::translatemessage(m.result, {t.desc});
  if (!no_warning) e.display_message("Warning", false, true, t.machine, m.warning, {t.desc});
  return false;
}

namespace {

// The member pointer picks which list's flag is set, so one function serves every list. The flag
// is set before keep_owed gets the row; without a poll row nothing is kept.
void keep_list_owed(link::vycomm& e, double machine, bool link::PollRow::*owed, bool is_owed) {
  link::PollRow* row = e.poll_row(machine);
  if (!row) return;
  row->*owed = is_owed;
  e.keep_owed(*row);
}

}  // namespace

void owe_list(link::vycomm& e, const ListTarget& t, bool link::PollRow::*owed) { keep_list_owed(e, t.machine, owed, true); }

void finish_list(link::vycomm& e, const ListTarget& t, const std::string& area, const std::string& last,
                 bool link::PollRow::*owed, bool sent) {
  // Stays false when the last result was "1", so the list remains owed even if all of it was sent.
  bool unlocked = false;
  if (last != "1") {
    const OnPollRow on(e, t.machine);
    orders::Controller c(e, t.machine, t.level);
    unlocked = c.lock_controller("UnLock", area).wellFormed;
  }
  keep_list_owed(e, t.machine, owed, !(sent && unlocked));
}

// The old text is read in the initializer list, before updatevalue replaces it, so nested
// activities restore in reverse order.
Activity::Activity(link::vycomm& e, const std::string& text) : engine_(e), saved_(e.activity()) {
  e.updatevalue(text);
}
Activity::~Activity() { engine_.restorevalue(saved_); }

}  // namespace vy::lists
