/*
 * Holds what the SQL operations share: opening a role's connection and recording a failed
 * statement. A role selects its configured source, and a connection failure comes back as an empty
 * optional without its details. Statement failures become a text block that is appended to the
 * error log once per flag.
 */
#include "sql/methods.h"

#include "platform/text/text.h"

namespace vy::sql {

namespace {

const link::SqlSource& source_of(const link::Configuration& cfg, Role role) {
  switch (role) {
    case Role::Import: return cfg.importsql;
    case Role::Export: return cfg.exportsql;
    case Role::Web: return cfg.webexportsql;
    case Role::Coil: break;
  }
  return cfg.coilsql;
}

}  // namespace

std::optional<Connection> SqlMethods::connect(Role role, const std::string& activity) {
  const link::SqlSource& s = source_of(host_.cfg(), role);
  // The kept coil connection is dropped before a new one is opened, so it is gone even if this
  // attempt fails.
  if (role == Role::Coil) coil_connection.reset();
  if (!activity.empty()) host_.activity(activity);
  auto c = Connection::connect(text::trim(s.systemdsn), s.userid, s.password);
  if (auto* ok = std::get_if<Connection>(&c)) return std::move(*ok);
  return std::nullopt;
}

// Each record gives two lines, message then native number, so two records give four.
frame::Lines diag_lines(const Failure& f) {
  frame::Lines out;
  for (const DiagRecord& r : f.records) {
    out.push_back(r.message);
    out.push_back(std::to_string(r.native));
  }
  return out;
}

frame::Lines SqlMethods::failure_lines(const std::string& what, const Failure& f) const {
  const DateTime now = host_.now();
  frame::Lines out = {"This Error Occurred on " + frame::date_text(now) + " at " + frame::time_text(now), what,
                      "tbresult = " + std::to_string(f.rc), "SQL error = "};
  for (std::string& l : diag_lines(f)) out.push_back(std::move(l));
  return out;
}

// The caller's flag is set before the write, so later failures under the same flag add nothing,
// even if this append fails.
void SqlMethods::log_failure(bool& written, const std::string& what, const Failure& f, const frame::Lines& extra) {
  if (written) return;
  written = true;
  frame::Lines lines = failure_lines(what, f);
  lines.insert(lines.end(), extra.begin(), extra.end());
  lines.push_back(frame::kDashes);
  lines.push_back("");
  frame::ErrorLog(host_.datadir()).append(lines);
}

}  // namespace vy::sql
