/*
 * Rebuilds the query menu of each controller picked by `list_controllers`, one after the other.
 * Under the list lock it drops the old result rows, clears the menu, collects the lists assigned
 * to the unit, gathers their permanent items and sends them as one tree. The variable `last`
 * carries the result of the latest step through to the warning and to `finish_list`. A failure on
 * one controller does not stop the others.
 */
#include "lists/querymenu.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "frame/tables.h"
#include "labels/enginelink.h"
#include "link/vycomm.h"
#include "lists/customlists.h"
#include "lists/listdownload.h"
#include "lists/queries.h"
#include "platform/text/text.h"

namespace vy::lists {

namespace {

constexpr int kLockResult = 10251, kLockWarning = 10252, kUnlocked = 10253, kMemory20 = 10254, kMemory10 = 10255,
              kBadReply = 10256, kFailed = 10257, kNoLists = 10264;
constexpr double kMenuLevel = 3.15;

// The query lists whose bitmap of this comm group names the unit.
std::set<std::string> query_lists_of(link::vycomm& e, double machine) {
  std::set<std::string> out;
  frame::TableUse clists(e.program, e.session, "clists");
  if (!clists.ok()) return out;
  // Each comm group has its own bitmap column: group "2" reads `machine2`, while group "0" or a
  // blank one reads plain `machine`.
  const std::string field = e.commgroup == "0" || e.commgroup.empty() ? "machine" : "machine" + e.commgroup;
  // The unit is the machine number within its hundred, so machine 205 is unit 5. Rounding first
  // keeps a stored value just below a whole number from being cut to the one beneath.
  const int unit = static_cast<int>(std::lround(machine)) % 100;
  for (clists->goTop(); !clists->eof(); clists->skip())
    if (!clists->isDeleted() && text::upper(text::trim(clists->field("listtype").asText())) == "Q" &&
        bitmap_has_unit(clists->field(field).asText(), unit))
      out.insert(text::trim(clists->field("list").asText()));
  return out;
}

// The permanent items of those lists by ascending id.
std::vector<ListRow> menu_of(link::vycomm& e, const std::set<std::string>& lists) {
  std::vector<ListRow> rows;
  frame::TableUse menu(e.program, e.session, "querymnu");
  if (!menu.ok()) return rows;
  for (menu->goTop(); !menu->eof(); menu->skip())
    if (!menu->isDeleted() && menu->field("permanent").asLogical() &&
        lists.count(text::trim(menu->field("list").asText())))
      rows.push_back({menu->field("id").asNumber(), menu->field("text").asText(),
                      static_cast<int>(menu->field("level").asNumber())});
  // Rows with equal ids are all kept, and the stable sort leaves them in table order.
  std::stable_sort(rows.begin(), rows.end(), [](const ListRow& a, const ListRow& b) { return a.id < b.id; });
  return rows;
}

}  // namespace

std::string reset_query_list(link::vycomm& e, std::optional<double> machine, bool no_warning) {
  Activity activity(e, "Sending/Reseting Query list.");
  std::string result = "T";
  for (const ListTarget& t : list_controllers(e, kMenuLevel, machine, true)) {
    if (!lock_list(e, t, "QUERY", {kLockResult, kLockWarning}, no_warning, result)) {
      // A refused lock leaves the menu marked as still to be sent, and the loop goes on with the
      // next controller.
      owe_list(e, t, &link::PollRow::QuerySend);
      continue;
    }
    // The rows go once the lock is held and before the clear, so they are gone even when the clear
    // or the download then fails.
    delete_query_rows(e, t.machine);
    labels::EngineLink link(e, t.machine);
    ListCommands commands(link, t.level);
    std::string last = labels::zap_list(link, "QUERY", t.level);
    bool problem = zap_failed(last);
    if (!problem) {
      const std::set<std::string> lists = query_lists_of(e, t.machine);
      const std::vector<ListRow> rows = lists.empty() ? std::vector<ListRow>{} : menu_of(e, lists);
      if (lists.empty()) {
        // "99" is set here, not received from the controller: the menu has been cleared and the
        // unit has no lists to fill it. It picks its own warning below but still makes the
        // returned text a failure. When there are lists without permanent items, `last` keeps the
        // result of the clear.
        last = "99";
      } else if (!rows.empty()) {
        size_t start = 0;
        last = send_tree(commands, "QUERY", rows, start);
      }
      problem = last != "0";
    }
    if (problem) {
      if (last == "99")
        e.display_message("Warning", false, true, t.machine, kNoLists, {t.desc});
      else
        warn_by_result(e, t, last, {kUnlocked, kMemory20, kBadReply, 10140, kMemory10});
      result = frame::translatemessage(kFailed, {t.desc});
    }
    // A unit with no query lists is owed nothing.
    finish_list(e, t, "QUERY", last, &link::PollRow::QuerySend, !problem || last == "99");
  }
  return result;
}

}  // namespace vy::lists
