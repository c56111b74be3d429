/*
 * Deletes aged rows from the order, coil and shipping tables. Each job goes through
 * `housekeeping`, which lets only group "0" work, then settles its day limits from the argument or
 * the settings and stops when there are none. The scan compares the dates of the rows with the
 * program clock's day, and a row is locked before it is deleted. A row that cannot be locked is
 * passed over, so a later run meets it again.
 */
#include "orders/autodelete.h"

#include <array>
#include <charconv>
#include <cmath>
#include <vector>

#include "frame/tables.h"
#include "link/config.h"
#include "link/vycomm.h"
#include "orders/activity.h"
#include "platform/text/text.h"

namespace vy::orders {
namespace {

constexpr int kNoDaysWarning = 10360, kDefaultDaysWarning = 10361;

// Statuses of orders placed or on their way to a controller: never deleted as unused or
// incomplete.
bool in_play(std::string_view status) {
  static constexpr std::array<std::string_view, 6> kInPlay = {"MACHINE", "SENDING", "SCHED", "SEQD", "RECALL", "RETURN"};
  const std::string s = text::trim(status);
  for (std::string_view w : kInPlay)
    if (s == w) return true;
  return false;
}

// Set and more than `days` days before today.
bool older(Date d, int days, Date today) { return !d.empty() && d.jd < today.jd - days; }

// `on` and `days` are keys of the "Vy_Comm" settings; the two defaults are the texts used when a
// key is absent.
struct Rule {
  const char* on;
  const char* onDefault;
  const char* days;
  const char* daysDefault;
};

// The rule's days when its switch is exactly "TRUE" and its count a number; a count that is
// not a number is warned about and leaves the rule off.
std::optional<int> rule_days(link::vycomm& e, const Rule& r) {
  const link::IniReader ini(e.settings);
  if (ini.text("Vy_Comm", r.on, r.onDefault) != "TRUE") return std::nullopt;
  const std::string text = ini.text("Vy_Comm", r.days, r.daysDefault);
  std::optional<int> days = day_count(text);
  if (!days) e.display_message("Warning", false, true, 0, kNoDaysWarning, {r.days, text::trim(text)});
  return days;
}

const Rule kDone{"Delete_Done_Orders", "TRUE", "Auto_Del_Orders_After", "30"};
const Rule kUnused{"Delete_Unused_Orders", "TRUE", "Auto_Del_Unused_Orders_After", "90"};
const Rule kIncomplete{"Delete_Incomplete_Orders", "FALSE", "Auto_Del_Incomplete_Orders_After", "120"};
const Rule kCoils{"Delete_Done_Coils", "FALSE", "Auto_Del_Coils_After", "120"};
const Rule kShipped{"Delete_Shipped_Orders", "TRUE", "Delete_Shipmt_After", "30"};

// The rule's days when its switch is exactly "TRUE"; a count that is not a number takes the
// default with a warning, rather than deleting everything before today.
std::optional<int> rule_days_or_default(link::vycomm& e, const Rule& r) {
  const link::IniReader ini(e.settings);
  if (ini.text("Vy_Comm", r.on, r.onDefault) != "TRUE") return std::nullopt;
  const std::string text = ini.text("Vy_Comm", r.days, r.daysDefault);
  if (std::optional<int> days = day_count(text)) return days;
  e.display_message("Warning", false, true, 0, kDefaultDaysWarning, {r.days, text::trim(text), r.daysDefault});
  // Dereferenced unchecked, so a rule passed here needs a default that `day_count` accepts, as the
  // "30" of `kShipped` is.
  return *day_count(r.daysDefault);
}

Date today(link::vycomm& e) { return Date{e.program.clock->now().jd}; }

// Deletes the rows of `name` that belong to order `ordid`: false when a row was held by
// another user, so the order stays for the next run instead of leaving its rows behind.
bool delete_rows_of(link::vycomm& e, const std::string& name, double ordid) {
  frame::TableUse rows(e.program, e.session, name, std::string("ordid"));
  if (!rows.ok()) return false;
  // Finding no rows counts as success, or an order without items or bundles could never be
  // deleted.
  if (!rows->seek(Value::number(ordid))) return true;
  bool all = true;
  for (; !rows->eof() && rows->field("ordid").asNumber() == ordid; rows->skip()) {
    // A held row does not end the loop: the rows after it still go, and the false result keeps the
    // order so that a later run can find the rest by its id.
    if (!frame::rlocker(e.program, e.session, name, true)) {
      all = false;
      continue;
    }
    rows->deleteRecord();
    rows->unlock();
  }
  return all;
}

// Runs `work` in group "0" only, with its activity text shown.
template <class Work>
void housekeeping(link::vycomm& e, const char* activity, Work work) {
  if (e.commgroup != "0") return;
  // Covers early returns inside `work` too, since the destructor restores the former text.
  const ShownActivity shown(e, activity);
  work();
}

}  // namespace

std::optional<int> day_count(std::string_view text) {
  const std::string t = text::trim(text);
  double v = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // "30.9" gives 30, while "30 days" fails because the parse must reach the end of the text. The
  // finite test is needed since from_chars also reads "inf" and "nan".
  if (t.empty() || ec != std::errc() || end != t.data() + t.size() || !std::isfinite(v) || v < 0)
    return std::nullopt;
  return static_cast<int>(std::floor(v));
}

bool order_due(const OrderAge& o, const OrderRules& r, Date today) {
  if (o.imported.empty()) return false;
  // Tested before the hold mark and the status, so these do not keep an order whose completion is
  // old enough. With 30 days and today at day 1000, completion on day 969 is due and on day 970 is
  // not.
  if (r.done && older(o.completed, *r.done, today)) return true;
  if (o.hold || in_play(o.status) || !o.completed.empty()) return false;
  if (r.unused && o.used.empty() && older(o.imported, *r.unused, today)) return true;
  // By now the order is neither held, in play nor completed. An empty `used` date fails `older`,
  // so never-used orders fall to the unused rule alone.
  return r.incomplete && older(o.used, *r.incomplete, today);
}

void auto_del_done_orders(link::vycomm& e, int days) {
  housekeeping(e, "Deleting Completed Orders", [&] {
    // An argument replaces the done rule only; the unused and incomplete limits still come from
    // the settings.
    OrderRules rules{days != 0 ? std::optional<int>(days) : rule_days(e, kDone), rule_days(e, kUnused),
                     rule_days(e, kIncomplete)};
    if (!rules.done && !rules.unused && !rules.incomplete) return;
    frame::TableUse schedule(e.program, e.session, "schedule", std::string(), std::string());
    if (!schedule.ok()) return;
    const Date now = today(e);
    // Record numbers are gathered first, so the scan is finished before the deletions start moving
    // the record position.
    std::vector<uint32_t> due;
    for (schedule->goTop(); !schedule->eof(); schedule->skip()) {
      const OrderAge age{schedule->field("imp_date").asDate(), schedule->field("comp_date").asDate(),
                         Date{schedule->field("usedate").asDateTime().jd}, schedule->field("status").asText(),
                         schedule->field("hold").asLogical()};
      if (order_due(age, rules, now)) due.push_back(schedule->recno());
    }
    for (uint32_t recno : due) {
      schedule->go(recno);
      if (!frame::rlocker(e.program, e.session, "schedule", true)) continue;  // next run
      const double ordid = schedule->field("ordid").asNumber();
      // Two separate calls, so the bundles are worked through even when an item row was held.
      const bool items = delete_rows_of(e, "items", ordid);
      const bool bundles = delete_rows_of(e, "bundles", ordid);
      // The delete and the unlock act on the current record, so the order's row is selected again
      // after the work on its child tables.
      schedule->go(recno);
      if (items && bundles) schedule->deleteRecord();
      schedule->unlock();
    }
  });
}

void auto_del_complete_coils(link::vycomm& e, int days) {
  housekeeping(e, "Deleting Completed Coils", [&] {
    const std::optional<int> after = days != 0 ? std::optional<int>(days) : rule_days(e, kCoils);
    if (!after) return;
    frame::TableUse coils(e.program, e.session, "coils", std::string(), std::string());
    if (!coils.ok()) return;
    const Date now = today(e);
    for (coils->goTop(); !coils->eof(); coils->skip()) {
      // A "C" coil with an empty `dateout` stays, since `older` is false for an empty date.
      if (text::trim(coils->field("status").asText()) != "C" || !older(coils->field("dateout").asDate(), *after, now))
        continue;
      if (!frame::rlocker(e.program, e.session, "coils", true)) continue;
      coils->deleteRecord();
      coils->unlock();
    }
  });
}

void auto_del_shipped_orders(link::vycomm& e, int days) {
  housekeeping(e, "Deleting Shipped Orders", [&] {
    const std::optional<int> after = days != 0 ? std::optional<int>(days) : rule_days_or_default(e, kShipped);
    if (!after) return;
    frame::TableUse shipinfo(e.program, e.session, "shipinfo", std::string("shipid"));
    if (!shipinfo.ok()) return;
    const Date now = today(e);
    for (shipinfo->goTop(); !shipinfo->eof(); shipinfo->skip()) {
      if (!older(Date{shipinfo->field("shipdate").asDateTime().jd}, *after, now)) continue;
      if (!frame::rlocker(e.program, e.session, "shipinfo", true)) continue;  // next run
      shipinfo->deleteRecord();
      shipinfo->unlock();
    }
  });
}

void register_deletion_jobs(link::JobRegistry& jobs) {
  jobs.add("auto_del_done_orders", [](link::vycomm& e, const link::JobArgs&) {
    auto_del_done_orders(e);
    return true;
  });
  jobs.add("auto_del_complete_coils", [](link::vycomm& e, const link::JobArgs&) {
    auto_del_complete_coils(e);
    return true;
  });
  jobs.add("auto_del_shipped_orders", [](link::vycomm& e, const link::JobArgs& args) {
    // A missing, unreadable or negative argument becomes 0, which leaves the decision to the
    // settings; "45" bypasses the switch and uses 45 days.
    auto_del_shipped_orders(e, args.empty() ? 0 : day_count(args[0]).value_or(0));
    return true;
  });
}

}  // namespace vy::orders
