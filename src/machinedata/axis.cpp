// The axis download and upload.
#include "machinedata/axis.h"

#include <algorithm>
#include <vector>

#include "frame/tables.h"
#include "frame/texts.h"
#include "link/vycomm.h"
#include "machinedata/axislink.h"
#include "machinedata/machinelink.h"
#include "machinedata/materials.h"
#include "machinedata/mirror.h"
#include "orders/exchange.h"
#include "orders/fields.h"
#include "platform/text/text.h"

namespace vy::machinedata {

namespace {

constexpr int kNotServed = 10177, kCannotTake = 10182, kLowMemory = 10197, kHeld = 10216, kIncomplete = 10218,
              kTooNew = 10280, kStopped = 10404;
// Levels are compared as whole-number codes, 3.08 being 308, which avoids comparing fractions.
constexpr int kAxisLevel = 308;

// Reads the row the area stands on, so the caller must position it first. The type and driver data
// loses only its trailing blanks, because its fixed-width fields are read by position and a
// leading blank belongs to them.
AxisDef axis_of(table::WorkArea& a) {
  const auto n = [&](const char* f) { return static_cast<int>(a.field(f).asNumber()); };
  return {n("axisnbr"),
          n("type"),
          n("typever"),
          n("driver"),
          n("driverver"),
          text::trim(a.field("name").asText()),
          text::trim(a.field("networkid").asText()),
          text::rtrim(a.field("typedriver").asText())};
}

// The reverse of `axis_of`, keyed by the table's field names. Both directions use it to build
// mirror rows: from a library that was sent and from axes that were read.
RowValues values_of(const AxisDef& a) {
  return {{"axisnbr", Value::number(a.axis)},       {"type", Value::number(a.type)},
          {"typever", Value::number(a.typever)},    {"driver", Value::number(a.driver)},
          {"driverver", Value::number(a.driverver)}, {"name", Value::text(a.name)},
          {"networkid", Value::text(a.networkid)},  {"typedriver", Value::text(a.typedriver)}};
}

// Served, level 3.08 or more, a multi-axis model as stored; `poll` left on the machine's row.
bool axis_served(link::vycomm& e, table::WorkArea& poll, double machine) {
  return served(e, poll, machine) && orders::levelCode(poll.field("uart_ver").asNumber()) >= kAxisLevel &&
         multi_axis(poll.field("model").asText(), false);
}

// Rows made at a higher level from 3.16 may carry fields the controller's firmware lacks.
bool too_new(double made, double level, const std::vector<AxisDef>& set) {
  const int m = orders::levelCode(made), l = orders::levelCode(level);
  // Rows made at 3.15 or below pass at every level. Rows made at 3.16 are refused by a 3.15
  // controller only if some axis has type version 1; rows made at 3.17 are refused by a 3.16
  // controller only if some axis has driver version 1.
  if (m <= l || m < 316) return false;
  const bool typever = std::any_of(set.begin(), set.end(), [](const AxisDef& a) { return a.typever == 1; });
  const bool driverver = std::any_of(set.begin(), set.end(), [](const AxisDef& a) { return a.driverver == 1; });
  return (l < 316 && typever) || (l < 317 && driverver);
}

}  // namespace

// Everything that can be decided from the tables (served, rows present, level) is settled before
// the lock is asked for. The activity text is saved first and put back on both ways out.
std::string update_axis(link::vycomm& e, double machine, const std::string& library) {
  const std::string saved = e.activity();
  const std::string m = machine_text(machine), wanted = text::trim(library);
  e.updatevalue("Sending Controller Axis Data");
  std::string result = "T";
  {
    frame::TableUse poll(e.program, e.session, "poll", std::string("machine"));
    frame::TableUse ctrlaxis(e.program, e.session, "ctrlaxis", std::string());
    if (!poll.ok() || !ctrlaxis.ok() || !axis_served(e, poll.area(), machine)) {
      e.restorevalue(saved);
      return frame::translatemessage(kCannotTake, {m});
    }
    const double level = poll->field("uart_ver").asNumber();
    const std::vector<uint32_t> rows = library_rows(ctrlaxis.area(), machine, wanted);
    std::vector<AxisDef> set;
    // The rows are copied into memory before anything is sent, so the download no longer depends
    // on where `ctrlaxis` stands, and `replace_mirror` can later rewrite that table.
    for (uint32_t recno : rows) ctrlaxis->go(recno), set.push_back(axis_of(ctrlaxis.area()));
    // The machine may have no poll row in memory, so the pointer is tested before each use.
    link::PollRow* row = e.poll_row(machine);
    // The copying loop left the area on the last row. Going back to the first makes the level
    // check read that row's `uart_ver`, which stands for the whole set.
    if (!set.empty()) ctrlaxis->go(rows.front());
    if (set.empty()) {
      // nothing to send
    } else if (too_new(ctrlaxis->field("uart_ver").asNumber(), level, set)) {
      if (row) row->AxisBack = false;
      result = frame::translatemessage(kTooNew, {m});
    } else {
      orders::Controller c(e, machine, level);
      const orders::LockReply lock = c.lock_controller("Lock", "Axis");
      if (!granted(lock)) {
        result = frame::translatemessage(kHeld);
      } else {
        bool locked = true;
        std::string parameter = m;
        AxisLink link(e, machine);
        // `send_whole` gets the steps as callbacks: delete the controller's axes, create axis `i`
        // of the set, and note low memory. It returns 0 or the number of the message that explains
        // the stop.
        const int stop = send_whole(
            link, lock.count, set.size(), [&] { return link.delete_axis(); },
            [&](size_t i) { return link.create_axis(set[i], level); },
            [&](const std::string& r) { lower_memory(e, poll.area(), machine, r); }, locked, parameter, kHeld,
            kLowMemory, kStopped);
        if (stop) result = frame::translatemessage(stop, {parameter});
        // Once the lock is lost, the pending flag, the mirror and the unlock are all left alone.
        if (locked) {
          if (!stop) {
            // The pending download is cleared only after the whole set went out with the lock
            // still held; a stopped one stays due.
            if (row) row->AxisSend = false;
            // A blank library means the mirror itself was sent, so there is nothing to copy.
            if (!wanted.empty()) {
              std::vector<RowValues> copies;
              for (const AxisDef& a : set) copies.push_back(values_of(a));
              poll->seek(Value::number(machine));
              replace_mirror(e, ctrlaxis.area(), poll.area(), machine, copies);
            }
          }
          // Reached after a stop as well, so a lock still held is given back either way.
          c.lock_controller("UnLock", "Axis");
        }
      }
    }
  }
  e.restorevalue(saved);
  return result;
}

// `message` starts as "not completely read", and only a complete read with at least one axis sets
// it to 0, which becomes "T". The two early returns come before the activity text is changed, so
// they have nothing to restore.
std::string get_axis(link::vycomm& e, double machine) {
  const std::string saved = e.activity();
  int message = kIncomplete;
  {
    frame::TableUse poll(e.program, e.session, "poll", std::string("machine"));
    frame::TableUse ctrlaxis(e.program, e.session, "ctrlaxis", std::string());
    if (!poll.ok() || !ctrlaxis.ok() || !axis_served(e, poll.area(), machine))
      return frame::translatemessage(kNotServed);
    const double level = poll->field("uart_ver").asNumber();
    orders::Controller c(e, machine, level);
    const orders::LockReply lock = c.lock_controller("Lock", "Axis");
    if (!granted(lock)) return frame::translatemessage(kHeld);
    e.updatevalue("Getting Axis Data for Machine ", machine_text(machine));
    AxisLink link(e, machine);
    // The first callback moves the controller's current axis, the second reads the axis it stands
    // on. The rows collect in memory, so a read that breaks off leaves the old mirror untouched.
    const WholeRead w = read_whole(
        link, lock.count, [&](int i, int& current) { return link.index_axis(i, current).result; },
        [&] {
          const AxisRead r = link.gl_command(level);
          return std::pair{r.result, values_of(r.def)};
        });
    if (w.complete) {
      poll->seek(Value::number(machine));
      replace_mirror(e, ctrlaxis.area(), poll.area(), machine, w.rows);
      // A complete read of no axes still replaces the mirror, but the caller gets message 10218.
      if (!w.rows.empty()) message = 0;
    } else if (!w.locked) {
      message = kHeld;
    }
    const bool locked = w.locked;
    // Unlocks after an incomplete read too, as long as the lock was not lost on the way.
    if (locked) c.lock_controller("UnLock", "Axis");
  }
  e.restorevalue(saved);
  return message ? frame::translatemessage(message) : "T";
}

}  // namespace vy::machinedata
