// The port list: the port array of the engine's port object from `commport` and the three
// configured ports, mirrored into the temporary table `portlist`; and the port reset and
// port check that build and reopen it.
#include <algorithm>
#include <cstring>
#include <map>

#include "frame/tables.h"
#include "frame/texts.h"
#include "link/vycomm.h"
#include "platform/serialmap/serialmap.h"
#include "platform/text/text.h"

namespace vy::link {

namespace {

std::string tf(bool on) { return on ? "T" : "F"; }

// Empty and "NONE" in any letter case both mean that no port is configured.
bool named(const std::string& port) { return !port.empty() && text::upper(port) != "NONE"; }

// The rows of `commport` this comm group uses, ordered by name.
std::vector<PortRow> commport_rows(frame::Program& program, table::Session& session, const std::string& group) {
  // The first of each pair is the sort key, the `name` field as stored; the port's own name goes
  // into the row.
  std::vector<std::pair<std::string, PortRow>> rows;
  {
    frame::TableUse commport(program, session, "commport");
    if (commport.ok()) {
      for (commport->goTop(); !commport->eof(); commport->skip()) {
        const std::string grp = text::trim(commport->field("commgrp").asText());
        const std::string address = text::trim(commport->field("ip_address").asText());
        const std::string serial = text::trim(commport->field("port").asText());
        // Rows of the engine's own group and of group "C" pass: with group "1", an active row of
        // "2" or "S" is left out.
        if (!commport->field("active").asLogical() || (grp != group && grp != "C")) continue;
        // A row needs an address or a named serial port. When it has both, the address wins and
        // the row becomes a network port.
        if (address.empty() && !named(serial)) continue;
        PortRow r;
        r.name = address.empty() ? serial : address;
        r.settings = text::trim(commport->field("setting").asText());
        r.echo = tf(commport->field("echoon").asLogical());
        r.configure = tf(commport->field("configport").asLogical());
        r.group = grp;
        r.commname = text::trim(commport->field("name").asText());
        rows.emplace_back(commport->field("name").asText(), r);
      }
    }
  }
  // The block above has ended its use of the table by now, so a work area still open under this
  // name can be closed.
  if (session.isUsed("commport")) session.close("commport");
  // Stable, so rows with equal names keep their table order, which decides their row numbers in
  // the port array.
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<PortRow> out;
  for (auto& [key, row] : rows) out.push_back(std::move(row));
  return out;
}

// A serial port's device and the system's reason for the last failure ("/dev/ttyUSB0: No such
// file or directory"); empty for a network port.
std::string device_reason(PortObject& po, int row) {
  const PortRow& p = po.port(row);
  if (p.network()) return {};
  const std::string device = serialmap::device_path(p.name);
  const long code = po.last_error_return;
  // Results from -4095 to -1 are taken as negated system error numbers, so -2 is looked up as
  // error 2. With any other code the device path stands alone.
  if (code < 0 && code > -4096) return device + ": " + std::strerror(static_cast<int>(-code));
  return device;
}

}  // namespace

// Replaces the whole array, and new rows start with handle 0. Open ports must therefore be closed
// before the call, or their handles are lost.
void vycomm::initportarray() {
  PortObject& po = *Rs485;
  std::vector<PortRow> rows = commport_rows(program, session, commgroup);
  auto add = [&rows](const std::string& name, const std::string& line, const std::string& echo, bool noconfig,
                     const std::string& group, const std::string& commname) {
    const std::string port = text::trim(name);
    if (!named(port)) return;
    // The first row of a name wins: a default port that `commport` already lists keeps the
    // settings, echo and group from the table.
    if (std::any_of(rows.begin(), rows.end(), [&](const PortRow& r) { return r.name == port; })) return;
    PortRow r;
    r.name = port;
    r.settings = line;
    r.echo = echo;
    r.configure = tf(!noconfig);
    r.group = group;
    r.commname = commname;
    rows.push_back(r);
  };
  add(po.CommPort, po.Settings, tf(po.CommEchoOn), po.commnoconfig, commgroup, "Default");
  add(po.coilport, po.coilsettings, "F", po.coilnoconfig, "C", "Default Coil");
  add(po.testport, po.testsettings, "F", po.testnoconfig, "S", "Default Sample");
  // The array is never left empty, because `port(1)` must stay valid for callers that test its
  // name to see whether any port exists.
  po.aports = rows.empty() ? std::vector<PortRow>(1) : rows;

  table::WorkArea* list = session.find("portlist");
  // Without the table only the mirror is skipped; the array has already been replaced.
  if (!list) return;
  list->zap();
  for (const PortRow& r : po.aports)
    list->append({{"portname", Value::text(r.name)},
                  {"porthandle", Value::number(r.handle)},
                  {"portrate", Value::text(r.settings)},
                  {"portecho", Value::text(r.echo)},
                  {"portconfig", Value::text(r.configure)},
                  {"portgroup", Value::text(r.group)},
                  {"machsoff1", Value::number(r.alloff)},
                  {"commname", Value::text(r.commname)},
                  {"portclosed", Value::logical(r.disabled)},
                  {"machsoff2", Value::number(r.spare1)},
                  {"machsoff3", Value::number(r.spare2)},
                  {"machsoff", Value::logical(false)}});
  list->goTop();
  window.activerecord = list->eof() ? 0 : static_cast<int>(list->recno());
  changed();
}

// Closes, rebuilds and reopens every port. Gives "T" on success, otherwise a translated message; a
// failing port other than the default one raises a warning but does not change the result.
std::string vycomm::reset_comm_port() {
  const std::string saved = activity_;
  updatevalue("Reseting Communication Port Settings");
  load_configuration(false);
  const table::WorkArea* selected = session.current();
  // The work area is remembered by number and looked up again at the end, since rebuilding the
  // array opens and closes tables in between.
  const int selected_number = selected ? selected->number() : 0;
  PortObject& po = *Rs485;
  // Closing has to come before `initportarray`, while the rows still hold the handles.
  if (!po.port(1).name.empty())
    for (int row = 1; row <= po.port_count(); ++row)
      if (!po.port(row).name.empty() && po.port(row).handle > 0) po.close_port(row, "reset_comm_port");
  initportarray();
  const std::string default_port = text::trim(po.CommPort);
  bool default_opened = false;
  std::map<std::string, std::string> reasons;  // of the ports that failed, by name
  if (!po.port(1).name.empty()) {
    for (int row = 1; row <= po.port_count(); ++row) {
      const long opened = po.open_port(row);
      const std::string name = po.port(row).name;
      // Only 1 to 999 is a handle; 0, negative and larger results count as failures.
      if (opened >= 1 && opened <= 999) {
        default_opened = default_opened || name == default_port;
        continue;
      }
      // Read straight after the open, as the reason and the error text both depend on the outcome
      // of the last port operation. An empty reason is stored too, for a network port.
      const std::string& reason = reasons[name] = device_reason(po, row);
      const std::string text = po.get_error_text(po.Last_Error);
      display_message("Warning",
                      frame::translatemessage(10236, {name, reason.empty() ? text : text + " (" + reason + ")"}));
    }
  }
  std::string result = "T";
  // Without a default port the reset still succeeds if the array has any named row; the message is
  // only for the single empty placeholder row.
  if (!named(default_port)) {
    if (po.port_count() == 1 && po.port(1).name.empty()) result = frame::translatemessage(10267);
  } else if (!default_opened) {
    result = frame::translatemessage(10237, {default_port});
    // A default port with no recorded reason yields an empty string here, and nothing is appended.
    if (!reasons[default_port].empty()) result += " " + reasons[default_port] + ".";
  }
  updatevalue(saved);
  if (selected_number && session.find(selected_number)) session.select(selected_number);
  return result;
}

// Leaves the list positioned on the row it returns, so the caller can use the fields directly.
// Gives null when the table is not open or the name is missing.
table::WorkArea* vycomm::portlist_row(const std::string& name) {
  table::WorkArea* list = session.find("portlist");
  if (!list) return nullptr;
  const std::string want = text::trim(name);
  // The row remembered for the name, while it still holds that name.
  if (const auto it = portlist_rows_.find(want); it != portlist_rows_.end() && it->second <= list->recordCount()) {
    list->go(it->second);
    if (!list->eof() && text::trim(list->field("portname").asText()) == want) return list;
  }
  // The list was built anew or changed: one walk learns every name's row (the first row of a name).
  portlist_rows_.clear();
  // `emplace` ignores a name it already has, which is what keeps the first row of a duplicate.
  for (list->goTop(); !list->eof(); list->skip())
    portlist_rows_.emplace(text::trim(list->field("portname").asText()), list->recno());
  const auto it = portlist_rows_.find(want);
  if (it == portlist_rows_.end()) return nullptr;
  list->go(it->second);
  return list;
}

// Tries again to open the ports that the table marks as closed. Rows are matched by name, so the
// table and the array need not be in the same order.
void vycomm::check_closed_ports() {
  const std::string saved = activity_;
  updatevalue("Checking Closed Ports");
  PortObject& po = *Rs485;
  // The names are collected before the first open, so the walk does not depend on where opening a
  // port leaves the list.
  std::vector<std::string> closed;
  if (table::WorkArea* list = session.find("portlist"))
    for (list->goTop(); !list->eof(); list->skip())
      if (list->field("portclosed").asLogical()) closed.push_back(text::trim(list->field("portname").asText()));
  for (const std::string& name : closed)
    for (int row = 1; row <= po.port_count() && !name.empty(); ++row)
      if (po.port(row).name == name) po.open_port(row, true);
  restorevalue(saved);
}

}  // namespace vy::link
