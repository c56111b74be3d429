/*
 * Turns the state of the program into text lines for the error log. `errcomm` chooses the sections
 * by error code and by `force`, and returns the lines without writing them to a file itself. Table
 * rows go through `field_line` and `value_text`, window objects through `property_lines` and
 * `listproperties`. Variables and properties are both checked with `is_secret_name` before their
 * value is shown; table fields are not. The dump is not purely a reading one: for an overflow it
 * also repairs the current record.
 */
#include "frame/statedump.h"

#include <algorithm>
#include <cstdio>

#include "frame/tables.h"
#include "platform/text/text.h"

namespace vy::frame {

namespace {

const std::string kTen(10, ' ');

using text::rtrim;
using text::upper;

// Formats to the field's width and decimals, then strips the padding: 12.5 with width 8 and 2
// decimals is "   12.50" and comes back as "12.50". The width is a minimum, so a larger number is
// not shortened to it; only the 64-byte buffer limits the text.
std::string number_text(double v, int width, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%*.*f", width, decimals, v);
  std::string s = buf;
  const auto first = s.find_first_not_of(' ');
  return first == std::string::npos ? s : s.substr(first);
}

std::string value_text(const table::FieldDef& f, const Value& v) {
  // Null is tested before the type, so that no accessor below is asked for a value that is not
  // there.
  if (v.isNull()) return "NULL";
  switch (f.type) {
    case 'C': case 'M': case 'V': return rtrim(v.asText());
    case 'N': case 'F': return number_text(v.asNumber(), f.width, f.decimals);
    case 'L': return v.asLogical() ? ".T." : ".F.";
    case 'D': return date_text(DateTime{v.asDate().jd, 0});
    case 'T': return date_text(v.asDateTime()) + " " + time_text(v.asDateTime());
    default: return "Unable to convert value";
  }
}

// For a field AMOUNT of type N, width 8, 2 decimals and value 12.5 the line is "AMOUNT  N    8
// 2  12.50". The name is not padded, so the columns shift with its length.
std::string field_line(const table::FieldDef& f, const Value& v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "  %c  %3d  %3d  ", f.type, f.width, f.decimals);
  return f.name + buf + value_text(f, v);
}

std::string table_line(table::WorkArea& wa) {
  char buf[512];
  // `snprintf` cuts the line at 511 characters, so a very long path loses its end but cannot
  // overrun the buffer. An alias above 16 characters pushes the later columns to the right.
  std::snprintf(buf, sizeof buf, "%-16s %s   %s  %8u    %8u    %s", wa.alias().c_str(),
                wa.buffered() ? "T" : "F", wa.table().exclusive() ? "T" : "F", wa.recno(), wa.recordCount(), wa.table().path().c_str());
  return buf;
}

const std::string kTableHeader = "Table Alias     Buf Excl   Record       Count    Filename";

std::string deleted_line(const table::Session& s) {
  return std::string("Set Deleted is ") + (s.settings().deletedHidden ? "ON" : "OFF");
}

// Each other workspace with open tables, once.
void workspace_lines(Lines& out, table::Session& current, const std::vector<Workspace>& workspaces) {
  // Starts with the current session, whose tables `errcomm` has listed already. When two windows
  // share a session, it appears under the first one's number and name.
  std::vector<const table::Session*> listed{&current};
  for (const Workspace& w : workspaces) {
    if (!w.session || std::find(listed.begin(), listed.end(), w.session) != listed.end()) continue;
    listed.push_back(w.session);
    const auto areas = w.session->areas();
    if (areas.empty()) continue;
    out.insert(out.end(), {kTen, "Tables open in DataSession (" + std::to_string(w.number) + "): " + w.window,
                           deleted_line(*w.session), kTableHeader});
    for (table::WorkArea* wa : areas) out.push_back(table_line(*wa));
  }
}

void field_lines(Lines& out, table::WorkArea& wa) {
  for (const auto& f : wa.table().fields()) out.push_back(field_line(f, wa.field(f.name)));
}

// mm/dd/yyyy and the 12-hour time with AM or PM.
std::string date_time_12(DateTime t) {
  const int seconds = t.ms / 1000;
  // Hours 0 and 12 both show as 12. A time of 47109000 ms is 47109 seconds, so h is 13, the hour
  // 1, the minute 5 and the second 9: "01:05:09 PM".
  const int h = seconds / 3600, hour = h % 12 == 0 ? 12 : h % 12;
  char buf[32];
  std::snprintf(buf, sizeof buf, " %02d:%02d:%02d %s", hour, seconds / 60 % 60, seconds % 60, h < 12 ? "AM" : "PM");
  return date_text(t) + buf;
}

std::string property_value(const Value& v) {
  switch (v.type()) {
    case 'C': case 'M': case 'V': return rtrim(v.asText());
    case 'L': return v.asLogical() ? ".T." : ".F.";
    case 'D': return date_text(DateTime{v.asDate().jd, 0});
    case 'T': return date_time_12(v.asDateTime());
    // A property has no field definition to give a width, so numbers take fixed six decimals: 3
    // becomes "3.000000".
    default: return v.isNumeric() && !v.isNull() ? number_text(v.asNumber(), 20, 6) : "Unable to convert value";
  }
}

std::string property_line(const std::string& name, const std::string& value) {
  std::string n = name;
  // Pads to 30 characters; `max` keeps `resize` from cutting a longer name.
  n.resize(std::max<size_t>(n.size(), 30), ' ');
  return kTen + n + "   " + value;
}

std::string before_dot(const std::string& s) { return s.substr(0, s.find('.')); }

// The objects of the failing routine's path with their properties.
void property_lines(Lines& out, const Program& p, const DumpObjects& objects, const std::string& routine) {
  out.insert(out.end(), {kTen, "Property Variables: "});
  std::string window = before_dot(routine), name = routine;
  if (window == "RS485") {  // the port object is a member of the engine window
    window = "VYCOMM";
    name = "VYCOMM." + routine;
  }
  // Walks the path dot by dot and lists the object in front of each dot. "VYCOMM.RS485.SEND" gives
  // "VYCOMM" and then "VYCOMM.RS485"; the last part is the method and is not looked up. A path
  // without a dot lists nothing.
  auto prefixes = [&](const std::string& path, bool missing_lines) {
    for (size_t dot = path.find('.'); dot != std::string::npos; dot = path.find('.', dot + 1)) {
      const std::string prefix = path.substr(0, dot);
      if (objects.object(prefix)) {
        out.push_back(prefix);
        const Lines props = listproperties(objects, prefix);
        out.insert(out.end(), props.begin(), props.end());
      } else if (missing_lines) {
        out.push_back("   Form Object " + prefix + " does not exist");
      }
    }
  };
  // When the failing routine's window is gone, the call stack is searched from the innermost level
  // outwards for one whose window still exists. Levels of the error handlers and levels naming the
  // missing window are passed over.
  if (!objects.window_exists(window)) {
    const std::string before = name;
    for (const std::string& level : p.stack.innermost_first()) {
      if (level.empty() || level.find("ERRHAND") != std::string::npos || level.find("ERRCOMM") != std::string::npos ||
          level.find(window) != std::string::npos || !objects.window_exists(before_dot(level)))
        continue;
      window = before_dot(level);
      name = level;
      break;
    }
    // The original path may still denote objects even though its window is gone. They are listed
    // first, without lines for missing parts, and the path found on the stack follows below.
    if (name != before && objects.object(before_dot(before))) prefixes(before, false);
  }
  if (!objects.window_exists(window)) {
    out.push_back("   Window " + window + " does not exist");
  } else if (!objects.object(window)) {
    out.push_back("   Form Object " + window + " does not exist");
  } else {
    prefixes(name, true);
  }
}

}  // namespace

Lines listproperties(const DumpObjects& objects, const std::string& path) {
  Lines out;
  const auto props = objects.object(path);
  if (!props) return out;
  for (const Property& prop : *props) {
    const std::string name = upper(prop.name);
    const bool listed =
        prop.own || name.find("ACTIVEPAGE") != std::string::npos || name.find("VALUE") != std::string::npos;
    // Dropping properties without values here is what allows `value(0)` below to read the first
    // element unchecked.
    if (!listed || name == "AVAILMACROS" || prop.values.empty()) continue;
    auto value = [&](size_t i) {
      return is_secret_name(name) ? std::string("(hidden)") : property_value(prop.values[i]);
    };
    // An array whose dimensions are unknown is shown like a single value, by its first element.
    if (prop.rows == 0 || !prop.dims_known) {
      out.push_back(property_line(name, value(0)));
      continue;
    }
    const int cols = std::max(prop.cols, 1);
    for (int r = 1; r <= prop.rows; ++r)
      for (int c = 1; c <= cols; ++c) {
        // Elements lie row by row. With 2 rows and 3 columns, r = 2 and c = 1 give index 3, shown
        // as "(2,1)". A one-dimensional array has `cols` 0, counted as 1 here, so r = 2 gives
        // index 1, shown as "(2)".
        const size_t i = static_cast<size_t>((r - 1) * cols + (c - 1));
        // Ends the row when fewer values were delivered than the dimensions promise; later rows
        // then stop at their first element.
        if (i >= prop.values.size()) break;
        const std::string sub = std::to_string(r) + (prop.cols ? "," + std::to_string(c) : std::string());
        out.push_back(property_line(name + "(" + sub + ")", value(i)));
      }
  }
  return out;
}

// The words match anywhere in the name and in either case, so "sqlpwd" is hidden, and so is
// "GUIDE", because it contains UID.
bool is_secret_name(const std::string& name) {
  const std::string n = upper(name);
  for (const char* word : {"PASSWORD", "PASSWD", "PWD", "UID", "CONNECT", "SECRET", "TOKEN", "CREDENTIAL"})
    if (n.find(word) != std::string::npos) return true;
  return false;
}

// Numbers and logicals are turned into text because the dump prints all variables as type C. The
// names matter too: `errcomm` decides by them whether a value is hidden.
NamedValues program_values(const Program& p) {
  return {{"PROGDIR", p.progdir},       {"DATADIR", p.datadir},        {"MQELSYSNAME", p.mqelsysname},
          {"MSTDVER", p.mstdver},       {"MSTDDATE", p.mstddate},      {"MCVER", p.mcver},
          {"MVARVER", p.mvarver},       {"COMMGROUP", p.commgroup},    {"ERRCOUNT", std::to_string(p.errcount)},
          {"ERRRETRY", p.errretry},     {"GLOCKCOUNT", std::to_string(p.glockcount)},
          {"MEXITMASTER", p.mexitmaster ? ".T." : ".F."}, {"MDISKFULL", p.mdiskfull ? ".T." : ".F."}};
}

Lines errcomm(const Program& p, table::Session& session, const DumpRequest& r, const NamedValues& extra,
              const std::vector<Workspace>& workspaces, const DumpObjects& objects) {
  Lines out;
  const DateTime now = p.clock->now();
  if (r.code == 0) out.push_back("This print occurred on " + date_text(now) + " at " + time_text(now));
  // Starts as requested and is raised below when a record has been dumped for code 39 or 9, so
  // that the full dump follows it.
  bool force = r.force;
  table::WorkArea* current = session.current();
  if (r.code == 39 && r.overflow && current) {
    out.push_back("Table Alias: " + current->alias());
    // Each field as it stands, then an overflowing one set to its largest value; every
    // repair is logged.
    const FieldList fields = current->table().fields();
    for (size_t i = 0; i < fields.size(); ++i) {
      // The value is written out before the repair, so the log keeps what the field held when the
      // error occurred.
      out.push_back(fields[i].name + ": " + AVal2String(session, fields, i));
      std::string repaired;
      if (FixAValFlow(session, fields, i, &repaired))
        out.push_back("Repaired record " + std::to_string(current->recno()) + " of " + current->alias() + ": " +
                      repaired);
    }
    out.push_back(kTen);
    force = true;
  }
  if (r.code == 9) {
    table::WorkArea* poll = session.find("POLL");
    // When POLL is itself the current table and its dump was asked for, this part is skipped and
    // the next one shows it, so its fields are not listed twice. In that case `force` stays as
    // requested.
    if (current && !(r.poll_dump && current == poll)) {
      out.push_back("Fields for Table: " + current->alias());
      field_lines(out, *current);
      char rec[32];
      std::snprintf(rec, sizeof rec, "%8u", current->recno());
      out.insert(out.end(), {kTen, std::string("Record Number = ") + rec, kTen});
      force = true;
    }
    if (r.poll_dump && poll) {
      out.push_back("Dump Fields for Table: POLL");
      field_lines(out, *poll);
      char rec[32];
      std::snprintf(rec, sizeof rec, "%8u", poll->recno());
      out.insert(out.end(), {kTen, std::string("Record Number = ") + rec, kTen});
    }
  }
  if (force) {
    out.push_back("Variables: ");
    NamedValues values = program_values(p);
    values.insert(values.end(), extra.begin(), extra.end());
    for (const auto& [name, value] : values)
      out.push_back(name + "  Pub  C  \"" + (is_secret_name(name) ? std::string("(hidden)") : value) + "\"");
    out.push_back(std::to_string(values.size()) + " variables defined");
    out.insert(out.end(), {kTen, "Window Definitions:"});
    const Lines windows = objects.window_definitions();
    out.insert(out.end(), windows.begin(), windows.end());
    // A qualified routine name leads to its own objects. A plain one names no window, so the
    // output window's properties are shown instead, if there is such a window.
    if (r.routine.find('.') != std::string::npos) {
      property_lines(out, p, objects, r.routine);
    } else if (const std::string w = objects.output_window(); !w.empty() && objects.object(w)) {
      out.insert(out.end(), {kTen, "Property Variables: ", w});
      const Lines props = listproperties(objects, w);
      out.insert(out.end(), props.begin(), props.end());
    }
    out.insert(out.end(), {kTen, "Tables open in current DataSession (1): ", deleted_line(session), kTableHeader});
    for (table::WorkArea* wa : session.areas()) out.push_back(table_line(*wa));
    if (r.code == 9) {
      // Every open table with its current row, for a mismatch that may lie in any of them.
      out.push_back(kTen);
      table::WorkArea* poll = session.find("POLL");
      for (table::WorkArea* wa : session.areas()) {
        out.push_back(table_line(*wa));
        // The fields of these tables were dumped above; here they get only their table line.
        if (wa == current || (r.poll_dump && wa == poll)) continue;
        out.push_back("Fields for Table: " + wa->alias());
        field_lines(out, *wa);
        out.push_back(kTen);
      }
    }
    workspace_lines(out, session, workspaces);
  }
  // The closing dashes end a full dump or an overflow report, even one without a current table. A
  // plain dump on request has only its one line and gets none.
  if (force || (r.code == 39 && r.overflow)) {
    out.push_back(kDashes);
    out.push_back("  ");
  }
  return out;
}

}  // namespace vy::frame
