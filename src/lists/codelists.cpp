/*
 * Rebuilds a controller's downtime, scrap or employee list from its table. What differs between
 * the three stands in kKinds: table, columns, INI key, message numbers and the PollRow member by
 * which an unsent list is owed. reset_code_list takes each target through lock, zap, elements and
 * finish, in that order. A controller that fails does not stop the ones after it.
 */
#include "lists/codelists.h"

#include "frame/tables.h"
#include "labels/enginelink.h"
#include "labels/listclear.h"
#include "link/vycomm.h"
#include "lists/listdownload.h"
#include "platform/text/text.h"
#include "settings/settings.h"

namespace vy::lists {

namespace {

struct Kind {
  CodeList list;
  const char* job;
  const char* status;
  const char* word;
  const char* table;
  const char* order;  // empty: stored order
  const char* id;
  const char* text;
  bool by_group;
  const char* key;
  int lock_result, lock_warning, unlocked, memory, send_failed;
  bool link::PollRow::*owed;
};

constexpr Kind kKinds[] = {
    {CodeList::Downtime, "reset_downtime_codes", "Sending/Reseting Downtime Codes.", "DELAY", "delay", "", "del_code",
     "del_reason", true, "Send_Downtime", 10136, 10137, 10138, 10139, 10141, &link::PollRow::DelaySend},
    {CodeList::Scrap, "reset_scrap_codes", "Sending/Reseting Scrap Codes.", "SCRAP", "scrcode", "", "scrcode",
     "scrdesc", true, "Send_Scrap", 10142, 10143, 10144, 10145, 10146, &link::PollRow::ScrapSend},
    {CodeList::Employee, "reset_employee_id_codes", "Sending/Reseting Empoyee Id Codes.", "EMPLOYEE", "employee",
     "employ_id", "employ_id", "name", false, "Send_Employee", 10152, 10153, 10154, 10155, 10156, &link::PollRow::EmploySend},
};

const Kind& kind_of(CodeList list) {
  for (const Kind& k : kKinds)
    if (k.list == list) return k;
  // Reached only by a value outside the enum, since each CodeList has its entry in kKinds.
  return kKinds[0];
}

struct Code {
  double id;
  std::string text;
};

// The rows a controller of `group` gets: its own work group's, else the empty group's.
std::vector<Code> rows_for(table::WorkArea& t, const Kind& k, const std::string& group) {
  std::vector<Code> own, common;
  for (t.goTop(); !t.eof(); t.skip()) {
    if (t.isDeleted()) continue;
    Code c{t.field(k.id).asNumber(), t.field(k.text).asText()};
    // Employees are not split by work group: g is set to `group` itself, so each of their
    // undeleted rows lands in `own`.
    const std::string g = k.by_group ? text::rtrim(t.field("wrkgroup").asText()) : group;
    if (g == group) own.push_back(c);
    else if (g.empty()) common.push_back(c);
  }
  // The two sets are not merged: one row of the controller's own group is enough to leave out
  // those of the empty group.
  return own.empty() ? common : own;
}

}  // namespace

std::optional<CodeList> code_list_named(std::string_view job) {
  for (const Kind& k : kKinds)
    if (job == k.job) return k.list;
  return std::nullopt;
}

std::string reset_code_list(link::vycomm& e, CodeList list, std::optional<double> machine, bool no_warning) {
  const Kind& k = kind_of(list);
  Activity activity(e, k.status);
  std::string result = "T";
  const bool fill = e.settings.get("Custom_Lists", k.key, "TRUE", "ini") == "TRUE";
  const std::vector<ListTarget> targets = list_controllers(e, 2.0, machine);
  frame::TableUse codes(e.program, e.session, k.table, *k.order ? std::optional<std::string>(k.order) : std::nullopt);
  for (const ListTarget& t : targets) {
    // Without the lock nothing may be sent, so the list is marked as owed and the next controller
    // is tried.
    if (!lock_list(e, t, k.word, {k.lock_result, k.lock_warning}, no_warning, result)) {
      owe_list(e, t, k.owed);
      continue;
    }
    labels::EngineLink link(e, t.machine);
    ListCommands commands(link, t.level);
    std::string last = labels::zap_list(link, k.word, t.level);
    bool problem = zap_failed(last);
    // With filling switched off the zap alone counts as success, and the list stays empty.
    if (!problem && fill && codes.ok()) {
      long count = 0;  // the list's own count: each "0" adds one
      for (const Code& c : rows_for(codes.area(), k, t.wrkgroup)) {
        // The call gets a copy, so `count` moves only at the increment below, after a "0".
        long reply_count = count;
        last = commands.create_list_element(k.word, c.id, c.text, "", reply_count);
        if (last != "0") {
          problem = true;
          break;
        }
        ++count;
      }
    }
    if (problem) {
      warn_by_result(e, t, last, {k.unlocked, k.memory, 0});
      result = frame::translatemessage(k.send_failed);
    }
    finish_list(e, t, k.word, last, k.owed, !problem);
  }
  return result;
}

}  // namespace vy::lists
