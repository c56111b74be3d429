// The tool upload and download.
#include "machinedata/tools.h"

#include <algorithm>
#include <cstdio>

#include "frame/tables.h"
#include "frame/texts.h"
#include "link/vycomm.h"
#include "machinedata/machinelink.h"
#include "machinedata/patterns.h"
#include "machinedata/setups.h"
#include "orders/exchange.h"
#include "orders/fields.h"
#include "orders/prefixseek.h"
#include "platform/text/text.h"

namespace vy::machinedata {

namespace {

constexpr int kIncomplete = 10179, kNotServed = 10177, kHeld = 10180, kLowMemory = 10197, kMismatch = 10232,
              kStopped = 10392, kNothingSent = 10393;

// STR(machine,3) + the library padded to its width: the start of the `toolfind` keys.
std::string tool_key(double machine, const std::string& library) {
  // Machine 7 with library "LIB" gives "  7LIB" followed by seven blanks. The machine is
  // right-aligned in three places, and the library is padded or cut to ten.
  char text[48];
  std::snprintf(text, sizeof text, "%3.0f%-10.10s", machine, library.c_str());
  return text;
}

// The machine's rows of one library ("" the mirror) in stored order (`tools` on `toolfind`).
std::vector<uint32_t> rows_of(table::Session& session, table::WorkArea& tools, double machine,
                              const std::string& library) {
  const std::string k = tool_key(machine, library);
  const orders::PrefixSeek prefix(session);  // the key's leading part: machine and library
  std::vector<uint32_t> rows;
  // Seeks the first matching key and walks on until machine or library changes. The field is
  // trimmed before the comparison, so `library` must arrive trimmed too.
  for (bool on = tools.seek(Value::text(k)); on && !tools.eof(); tools.skip()) {
    if (tools.field("machine").asNumber() != machine || text::trim(tools.field("library").asText()) != library) break;
    if (!tools.isDeleted()) rows.push_back(tools.recno());
  }
  // The walk follows the index, so record numbers are sorted to get back the order in which the
  // rows were stored. That order is also the order of sending.
  std::sort(rows.begin(), rows.end());
  return rows;
}

// The values follow the member order of `Tool`, with axis ahead of offset. Only trailing blanks of
// the name go here; `sent_name` does the remaining trimming and the cut when the frame is built.
Tool tool_of(table::WorkArea& tools) {
  return {static_cast<int>(tools.field("tool").asNumber()),     static_cast<int>(tools.field("press").asNumber()),
          static_cast<int>(tools.field("gag").asNumber()),      static_cast<int>(tools.field("axis_nbr").asNumber()),
          tools.field("offset").asNumber(),                     tools.field("y_offset").asNumber(),
          tools.field("kerfadjst").asNumber(),                  text::rtrim(tools.field("tool_name").asText())};
}

// Replaces the machine's mirror rows by `set`, stamped once with the controller's identity.
void write_mirror(link::vycomm& e, table::WorkArea& tools, table::WorkArea& poll, double machine,
                  const std::vector<Tool>& set) {
  // The old rows must go before the new ones are appended, because both carry the empty library
  // name and a later search would pick up the new rows as well. The record numbers are collected
  // beforehand, so deleting doesn't disturb the index walk. An empty `set` leaves the machine
  // without a mirror.
  for (uint32_t recno : rows_of(e.session, tools, machine, "")) {
    tools.go(recno);
    tools.deleteRecord();
  }
  // Read once so that all rows of the set share one time. Model, version and level come from the
  // current `poll` row, so the caller has to place `poll` on the machine first.
  const Value now = Value::dateTime(e.program.clock->now());
  for (const Tool& t : set)
    tools.append({{"machine", Value::number(machine)},
                  {"library", Value::text("")},
                  {"lib_id", Value::number(0)},
                  {"auto_id", Value::number(0)},
                  {"tool", Value::number(t.tool)},
                  {"press", Value::number(t.press)},
                  {"gag", Value::number(t.gag)},
                  {"offset", Value::number(t.offset)},
                  {"tool_name", Value::text(t.name)},
                  {"y_offset", Value::number(t.yoff)},
                  {"axis_nbr", Value::number(t.axis)},
                  {"kerfadjst", Value::number(t.kerf)},
                  {"datetm", now},
                  {"model", poll.field("model")},
                  {"version", poll.field("version")},
                  {"uart_ver", poll.field("uart_ver")}});
}

}  // namespace

bool tools_compatible(const std::string& row_model, const std::string& row_version, const std::string& model,
                      const std::string& version, double level, const std::vector<Tool>& tools) {
  // Case is ignored, and only the first five characters count.
  if (text::upper(row_model.substr(0, 5)) != text::upper(model.substr(0, 5))) return false;
  const std::string a = major_version(row_version), b = major_version(version);
  const auto old_major = [](const std::string& v) { return v == "2" || v == "3"; };
  // Different majors pass in two cases: both models start with "VY1", or both majors are old ones.
  // So "2" against "3" passes for any matching model, while "3" against "4" needs the "VY1" pair.
  if (a != b && !(text::upper(row_model).starts_with("VY1") && text::upper(model).starts_with("VY1")) &&
      !(old_major(a) && old_major(b)))
    return false;
  if (orders::levelCode(level) >= 324) return true;
  // One offset above the limit rejects the whole set; an offset equal to the limit still passes.
  return std::none_of(tools.begin(), tools.end(), [](const Tool& t) { return t.offset > kOldOffsetLimit; });
}

// The lock reply gives the number of tools, and each is fetched by an index step followed by a
// read. Tools gather in `work`, and the stored mirror is touched only after the count, the lock
// and the connection have been checked.
std::string get_tools(link::vycomm& e, double machine) {
  const std::string saved = e.activity();
  int message = kIncomplete;
  {
    frame::TableUse poll(e.program, e.session, "poll", std::string("machine"));
    frame::TableUse tools(e.program, e.session, "tools", std::string("toolfind"));
    // The returns up to the granted lock come before the activity text is changed, so they have
    // nothing to restore.
    if (!poll.ok() || !tools.ok() || !served(e, poll.area(), machine)) return frame::translatemessage(kNotServed);
    const double level = poll->field("uart_ver").asNumber();
    orders::Controller c(e, machine, level);
    const orders::LockReply lock = c.lock_controller("Lock", "Tools");
    if (!granted(lock)) return frame::translatemessage(kHeld);
    e.updatevalue("Getting Tool Data for Machine ", machine_text(machine));
    MachineLink link(e, machine);
    std::vector<Tool> work;
    bool locked = true;
    int current = 1;
    for (int i = 1; i <= lock.count && locked && !link.offline(); ++i) {
      const IndexReply at = link.index_tools(i, current);
      if (at.result == "1") locked = false;
      // The controller has to stand on the tool asked for; otherwise the following read would
      // store another tool's data under this step.
      if (at.result != "0" || current != i) break;
      const ToolRead r = link.tl_command(level);
      if (r.result == "1") locked = false;
      if (r.result != "0") break;
      work.push_back(r.tool);
    }
    // Result "1" means the lock is gone, so there is nothing left to release. After any other stop
    // the lock is still held and must be given back.
    if (locked) c.lock_controller("UnLock", "Tools");
    // A break leaves `work` shorter than the count, so a partial read fails here. A count of 0
    // passes, and the mirror is then emptied to match the controller.
    if (static_cast<int>(work.size()) == lock.count && locked && !link.offline()) {
      poll->seek(Value::number(machine));
      write_mirror(e, tools.area(), poll.area(), machine, work);
      message = 0;
    }
  }
  e.restorevalue(saved);
  return message ? frame::translatemessage(message, {"Tools"}) : "T";
}

namespace {

// Sends the chosen tools under a granted lock: 0 when every one went in, else the message.
int send_tools(link::vycomm& e, table::WorkArea& poll, double machine, double level, int count,
               const std::vector<Tool>& set, bool& locked, std::string& parameter) {
  MachineLink link(e, machine);
  // The controller's table is cleared first, so a later stop can leave it with only part of the
  // set. The caller therefore keeps the download pending on any stop.
  if (count > 0) {
    const std::string r = link.delete_tools();
    if (r == "1") return locked = false, kHeld;
    if (r != "0" && r != "2") return kStopped;
  }
  for (const Tool& t : set) {
    const std::string r = link.create_tool(t, level);
    if (r == "1") return locked = false, kHeld;
    if (r == "4" || r == "5") {
      lower_memory(e, poll, machine, r);
      // The two low-memory results differ only in the figure shown: "4" gives 20 and "5" gives 10.
      parameter = r == "4" ? "20" : "10";
      return kLowMemory;
    }
    // A stop, a failed exchange or a controller gone off line: not complete.
    if (r == "2" || r == "6" || r.empty() || link.offline()) return kStopped;
  }
  return 0;
}

}  // namespace

// Rows are read and checked for compatibility before the lock is requested, so a set that can't be
// sent never reaches the controller. The activity text changes at the start, and each return has
// to restore it.
std::string update_tools(link::vycomm& e, double machine, const std::string& library) {
  const std::string saved = e.activity();
  const std::string m = machine_text(machine);
  // A list pick of the mirror names it by the newest-instance code.
  const std::string wanted = library == kNewestInstance ? "" : text::trim(library);
  std::string result = "T";
  e.updatevalue("Sending Controller Tool Data");
  {
    frame::TableUse poll(e.program, e.session, "poll", std::string("machine"));
    frame::TableUse tools(e.program, e.session, "tools", std::string("toolfind"));
    link::PollRow* row = e.poll_row(machine);
    if (!poll.ok() || !tools.ok() || !served(e, poll.area(), machine)) {
      e.restorevalue(saved);
      return frame::translatemessage(kNotServed);
    }
    const double level = poll->field("uart_ver").asNumber();
    const std::vector<uint32_t> rows = rows_of(e.session, tools.area(), machine, wanted);
    std::vector<Tool> set;
    for (uint32_t recno : rows) tools->go(recno), set.push_back(tool_of(tools.area()));
    if (set.empty()) {
      e.restorevalue(saved);
      // With no rows, a blank library counts as done, while a named one is reported, since the
      // user asked for something that isn't there.
      return library == " " || text::trim(library).empty() ? "T" : frame::translatemessage(kNothingSent, {m});
    }
    // The first stored row supplies model and version for the whole set; the offset limit is
    // checked on every tool.
    tools->go(rows.front());
    if (!tools_compatible(tools->field("model").asText(), tools->field("version").asText(),
                          poll->field("model").asText(), poll->field("version").asText(), level, set)) {
      e.display_message("Warning", false, true, machine, kMismatch, {m});
      // A mismatch would recur on each attempt, so the pending flag is cleared here. A refused
      // lock or a stopped transfer leaves it set.
      if (row) row->ToolSend = false;
      e.restorevalue(saved);
      return frame::translatemessage(kMismatch, {m});
    }
    orders::Controller c(e, machine, level);
    const orders::LockReply lock = c.lock_controller("Lock", "Tools");
    if (!granted(lock)) {
      e.restorevalue(saved);
      return frame::translatemessage(kHeld);
    }
    bool locked = true;
    std::string parameter = m;
    const int stop = send_tools(e, poll.area(), machine, level, lock.count, set, locked, parameter);
    if (stop) result = frame::translatemessage(stop, {parameter});
    // A lost lock skips both the bookkeeping and the unlock. With the lock held, the unlock runs
    // even after a stop.
    if (locked) {
      if (!stop) {
        if (row) row->ToolSend = false;
        // Sending the mirror itself needs no rewrite. After a library, its tools are copied into
        // new mirror rows, and the library's own rows stay as they are.
        if (!wanted.empty()) {
          poll->seek(Value::number(machine));
          write_mirror(e, tools.area(), poll.area(), machine, set);
        }
      }
      c.lock_controller("UnLock", "Tools");
    }
  }
  e.restorevalue(saved);
  return result;
}

}  // namespace vy::machinedata
