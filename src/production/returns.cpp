#include "production/returns.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <vector>

#include "frame/folder.h"
#include "frame/tables.h"
#include "frame/timeutil.h"
#include "link/exportbuffer.h"
#include "link/vycomm.h"
#include "platform/expr/format.h"
#include "platform/nolink/nolink.h"
#include "platform/table/session.h"
#include "platform/text/text.h"
#include "production/exportqueue.h"
#include "production/exportupdate.h"
#include "production/newtable.h"
#include "settings/settings.h"

namespace vy::production {

namespace {

namespace fs = std::filesystem;
using Values = std::vector<std::pair<std::string, Value>>;
const char* const kAlias = "genhist";

const std::vector<std::string> kOrderQueueFields = {"type",     "date",     "time",     "reason",   "machine",
                                                     "machdesc", "wrkgroup", "order",    "material", "pcode",
                                                     "good",     "ordertype", "custname", "workorder", "proddate",
                                                     "shift",    "histdate", "plantname"};
const std::vector<std::string> kCoilQueueFields = {
    "type",     "reason",  "date",  "time",       "invcoil",    "coilmatl",  "matlwidth", "lb_ft",
    "cost_lb",  "heatnbr", "good",  "scrap",      "exmptscrap", "oth_adjst", "startlngth", "proddate",
    "shift",    "histdate", "plantname", "order", "material",   "pcode"};

// The day's file, open under its own alias for one operation.
class GeneralHistory {
 public:
  // The file of `day`, today's when empty.
  explicit GeneralHistory(link::vycomm& e, Date day = {}) : e_(e), day_(day.empty() ? Date{e.program.clock->now().jd} : day) {
    caller_ = e.session.current();
    if (e.session.find(kAlias)) e.session.close(kAlias);
    const std::string path = general_history_path(e, day_);
    if (!fs::exists(path)) {
      std::error_code ec;
      fs::create_directories(fs::path(path).parent_path(), ec);
      const auto fields = template_fields(e, "genlhist");
      if (!fields || !create_whole(path, *fields)) return;
    }
    try {
      area_ = &e.session.use(path, {.alias = text::upper(kAlias), .again = frame::isused(e.session, path)});
    } catch (const std::exception&) {
      area_ = nullptr;
    }
  }
  ~GeneralHistory() {
    if (area_) e_.session.close(kAlias);
    if (caller_ && e_.session.find(caller_->number())) e_.session.select(caller_->number());
  }
  GeneralHistory(const GeneralHistory&) = delete;
  GeneralHistory& operator=(const GeneralHistory&) = delete;

  // The row with the file's production date and shift, stamped now.
  Values whole(Values values) const {
    const DateTime now = e_.program.clock->now();
    values.insert(values.end(), {{"type", Value::text("G")},
                                 {"proddate", Value::date(day_)},
                                 {"shift", Value::text("0")},
                                 {"histdate", Value::dateTime(now)},
                                 {"plantname", Value::text(e_.settings.get("VyCommon", "CompanyName", "", "ini"))}});
    return values;
  }
  // Appends the row as it is; the new row is current.
  bool append(const Values& values) {
    if (!area_) return false;
    area_->append(values);
    return true;
  }
  bool write(Values values) { return append(whole(std::move(values))); }
  table::WorkArea* area() { return area_; }
  Date day() const { return day_; }

 private:
  link::vycomm& e_;
  Date day_;
  table::WorkArea* caller_ = nullptr;
  table::WorkArea* area_ = nullptr;
};

// ProdOut.buf for the operation: the record upload's handle, else opened here.
class ProdOut {
 public:
  explicit ProdOut(link::vycomm& e)
      : fd_(e.exporthandle > 0 ? e.exporthandle
                               : link::open_export_buffer(frame::resolve(e.program.datadir, "ProdOut.buf"))),
        own_(e.exporthandle <= 0) {}
  ~ProdOut() {
    if (own_) link::close_export_buffer(fd_);
  }
  ProdOut(const ProdOut&) = delete;
  ProdOut& operator=(const ProdOut&) = delete;
  int fd() const { return fd_; }
  bool ok() const { return fd_ > 0; }

 private:
  int fd_;
  bool own_;
};

std::string given_time(const link::vycomm& e, const std::string& time) {
  std::string t = text::trim(time);
  if (t.empty()) return DT2CT(e.program.clock->now());
  return t.size() < 8 ? std::string(8 - t.size(), '0') + t : t;
}

Date given_date(const link::vycomm& e, Date date) { return date.empty() ? Date{e.program.clock->now().jd} : date; }

// The history row of the current order.
Values order_row(link::vycomm& e, table::WorkArea& s, const std::string& reason, Date date, const std::string& time) {
  const double machine = s.field("machine").asNumber();
  std::string machdesc, wrkgroup;
  {
    frame::TableUse poll(e.program, e.session, "poll", std::string("machine"));
    if (poll.ok() && machine > 0 && poll->seek(Value::number(machine))) {
      machdesc = poll->field("machdesc").asText();
      wrkgroup = poll->field("wrkgroup").asText();
    }
  }
  Values v = {{"reason", Value::text(reason)},   {"date", Value::date(given_date(e, date))},
              {"time", Value::text(given_time(e, time))}, {"machine", Value::number(machine)},
              {"machdesc", Value::text(machdesc)}, {"wrkgroup", Value::text(wrkgroup)}};
  for (const char* f : {"order", "material", "pcode", "ordertype", "custname", "workorder"})
    v.emplace_back(f, s.field(f));
  v.emplace_back("good", s.field("foots_used"));
  return v;
}

void queue_row(link::vycomm& e, table::WorkArea& gen) {
  const bool coil = text::trim(gen.field("reason").asText()) == "C";
  if (queue_wanted(e)) append_queue_row(e, row_of(gen), coil ? kCoilQueueFields : kOrderQueueFields, false);
}

// True when a row of the general history of `day` or of today (the file a row goes to is the
// day it was written) is `same`.
bool history_holds(link::vycomm& e, Date day, const std::function<bool(table::WorkArea&)>& same) {
  const Date today{e.program.clock->now().jd};
  for (Date d : {day, today}) {
    const std::string path = general_history_path(e, d);
    if (fs::exists(path)) {
      table::Session s;
      table::WorkArea& gen = s.use(path, {.readOnly = true});
      for (gen.goTop(); !gen.eof(); gen.skip())
        if (same(gen)) return true;
    }
    if (d.jd == today.jd) break;
  }
  return false;
}

void prodout_failed(link::vycomm& e) { e.display_message("Warning", false, true, 0, 10198); }

// Deletes a returned order: the rows of its items, its bundles and itself.
void delete_order(link::vycomm& e, double ordid) {
  for (const char* table : {"items", "bundles", "schedule"}) {
    frame::TableUse use(e.program, e.session, table, std::string("ordid"));
    if (!use.ok()) continue;
    for (use->seek(Value::number(ordid)); !use->eof() && use->field("ordid").asNumber() == ordid; use->skip())
      use->deleteRecord();
  }
}

Values coil_values(link::vycomm& e, const CoilMove& m) {
  return {{"reason", Value::text("C")},
          {"date", Value::date(given_date(e, m.date))},
          {"time", Value::text(given_time(e, m.time))},
          {"machine", Value::number(0)},
          {"order", Value::text(m.order)},
          {"material", Value::text(m.material)},
          {"pcode", Value::text(m.pcode)},
          {"good", Value::number(m.used)},
          {"invcoil", Value::text(m.invcoil)},
          {"coilmatl", Value::text(m.coilmatl)},
          {"matlwidth", Value::number(m.matlwidth)},
          {"lb_ft", Value::number(m.lb_ft)},
          {"cost_lb", Value::number(m.cost_lb)},
          {"heatnbr", Value::text(m.heatnbr)},
          {"scrap", Value::number(m.scrap)},
          {"exmptscrap", Value::number(m.exmptscrap)},
          {"oth_adjst", Value::number(m.oth_adjst)},
          {"startlngth", Value::number(m.startlngth)},
          {"status", Value::text(m.status)}};
}

// The movement as the general-history row holds it (the amounts at its three decimals).
bool same_move(link::vycomm& e, table::WorkArea& gen, const CoilMove& m) {
  const auto same = [&](const char* f, double v) { return std::fabs(gen.field(f).asNumber() - v) < 0.0005; };
  return text::trim(gen.field("reason").asText()) == "C" && text::trim(gen.field("invcoil").asText()) == text::trim(m.invcoil) &&
         text::trim(gen.field("order").asText()) == text::trim(m.order) &&
         gen.field("date").asDate().jd == given_date(e, m.date).jd &&
         text::trim(gen.field("time").asText()) == given_time(e, m.time) &&
         text::trim(gen.field("status").asText()) == text::trim(m.status) && same("startlngth", m.startlngth) &&
         same("good", m.used) && same("scrap", m.scrap) && same("exmptscrap", m.exmptscrap) &&
         same("oth_adjst", m.oth_adjst);
}

std::string number_text(double d) {
  char b[40];
  std::snprintf(b, sizeof b, "%.17g", d);
  return b;
}

// A value as the journal keeps it (its type apart), and back.
std::string value_text(const Value& v) {
  if (v.isNull()) return "";
  switch (v.type()) {
    case 'C':
    case 'M': return v.asText();
    case 'D': return std::to_string(v.asDate().jd);
    case 'T': return std::to_string(v.asDateTime().jd) + " " + std::to_string(v.asDateTime().ms);
    case 'L': return v.asLogical() ? "T" : "F";
    case 'Y': return std::to_string(v.asCurrency());
    default: return number_text(v.asNumber());
  }
}
Value text_value(char type, const std::string& t) {
  switch (type) {
    case 'X': return Value();
    case 'C': return Value::text(t);
    case 'M': return Value::memo(t);
    case 'D': return Value::date(Date{std::atoi(t.c_str())});
    case 'T': {
      DateTime d;
      std::istringstream(t) >> d.jd >> d.ms;
      return Value::dateTime(d);
    }
    case 'L': return Value::logical(t == "T");
    case 'Y': return Value::currency(std::strtoll(t.c_str(), nullptr, 10));
    default: return Value::number(std::strtod(t.c_str(), nullptr), type);
  }
}

std::string one_line(std::string t) {
  std::replace_if(t.begin(), t.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  return t;
}

// The journals: coil movements and notices, returned orders (a return whose line ProdOut.buf
// did not take waits in its own for the next pass).
const char* const kNotices = "GENOUT";
const char* const kReturns = "RETURN";

// A general-history row in flight with its export, in HISTORY/<journal><comm group>.TXT: written
// before the row (the row whole, its stamp among it) and again before its lines (each line and
// where it goes), so that a kill anywhere leaves what the next start needs to finish it once.
struct RowJournal {
  struct Line {
    std::string buffer, text;      // the buffer, and the line without its line end
    uint64_t inode = 0, size = 0;  // the buffer before the line (0: there was none)
  };
  const char* name = kNotices;
  bool out = false;    // the row is written; its export follows
  Date day;            // of the general-history file
  uint32_t after = 0;  // the file's rows before the row
  double ordid = 0;    // a returned order, deleted once its export is done
  bool queue = false;  // a queue row follows the lines (out)
  std::vector<Line> lines;
  Values row;

  static std::string path(const link::vycomm& e, const char* name) {
    return frame::resolve(e.program.datadir + "HISTORY", name + e.commgroup + ".TXT");
  }
  void drop(link::vycomm& e) const { nolink::remove(path(e, name)); }
  Value value(std::string_view field) const {
    for (const auto& [f, v] : row)
      if (f == field) return v;
    return Value();
  }

  // 0 or the errno of the failed write.
  int save(link::vycomm& e) const {
    std::string text = std::string(out ? "out" : "row") + "\n" + std::to_string(day.jd) + "\n" + std::to_string(after) +
                       "\n" + number_text(ordid) + "\n" + (queue ? "1" : "0") + "\n" + std::to_string(lines.size()) + "\n";
    for (const Line& l : lines)
      text += l.buffer + "\t" + std::to_string(l.inode) + "\t" + std::to_string(l.size) + "\t" + one_line(l.text) + "\n";
    for (const auto& [f, v] : row) text += f + "\t" + (v.isNull() ? 'X' : v.type()) + "\t" + one_line(value_text(v)) + "\n";
    std::error_code ec;
    fs::create_directories(fs::path(path(e, name)).parent_path(), ec);
    return nolink::replace(path(e, name), text);
  }

  static std::optional<RowJournal> load(link::vycomm& e, const char* name) {
    std::string text;
    if (nolink::read(path(e, name), text) != 0) return std::nullopt;
    std::vector<std::string> v;
    std::istringstream in(text);
    for (std::string t; std::getline(in, t);) v.push_back(t);
    RowJournal j{.name = name};
    if (!j.parse(v)) {
      j.drop(e);  // not a journal of this program
      return std::nullopt;
    }
    return j;
  }

 private:
  bool parse(const std::vector<std::string>& v) {
    constexpr size_t kHead = 6;
    if (v.size() < kHead || (v[0] != "out" && v[0] != "row")) return false;
    out = v[0] == "out";
    day = Date{std::atoi(v[1].c_str())};
    after = static_cast<uint32_t>(std::strtoul(v[2].c_str(), nullptr, 10));
    ordid = std::strtod(v[3].c_str(), nullptr);
    queue = v[4] == "1";
    const size_t count = std::strtoul(v[5].c_str(), nullptr, 10);
    if (v.size() < kHead + count) return false;
    for (size_t i = kHead; i < v.size(); ++i) {
      const size_t a = v[i].find('\t'), b = a == std::string::npos ? a : v[i].find('\t', a + 1);
      if (b == std::string::npos) return false;
      if (i < kHead + count) {
        const size_t c = v[i].find('\t', b + 1);
        if (c == std::string::npos) return false;
        lines.push_back({v[i].substr(0, a), v[i].substr(c + 1), std::strtoull(v[i].c_str() + a + 1, nullptr, 10),
                         std::strtoull(v[i].c_str() + b + 1, nullptr, 10)});
      } else {
        if (b != a + 2) return false;
        row.emplace_back(v[i].substr(0, a), text_value(v[i][a + 1], v[i].substr(b + 1)));
      }
    }
    return !row.empty();
  }
};

// A journal that cannot be written (a full disk) holds its row back: told, with the cause when
// known, at most once per 300 seconds.
void journal_failed(link::vycomm& e, const char* name, const std::string& cause = "is the disk full?") {
  const DateTime now = e.program.clock->now(), last = e.lastjournalerror;
  const double since = (now.jd - last.jd) * 86400.0 + (now.ms - last.ms) / 1000.0;
  if (last.jd != 0 && since >= 0 && since < 300) return;
  e.lastjournalerror = now;
  e.display_message("Warning", RowJournal::path(e, name) + " cannot be written (" + cause +
                                   "); general-history rows and returns wait until it can.");
}

// The journal's row in `t` (the general history, or the export queue whose order field is
// `order_field`): its reason, its stamp and its coil or order.
bool stamped(table::WorkArea& t, const RowJournal& j, const char* order_field) {
  const std::string reason = text::trim(j.value("reason").asText());
  const bool coil = reason == "C";
  return text::trim(t.field("reason").asText()) == reason &&
         t.field("histdate").asDateTime() == j.value("histdate").asDateTime() &&
         text::trim(t.field(coil ? "invcoil" : order_field).asText()) == text::trim(j.value(coil ? "invcoil" : "order").asText());
}

// Positions the open general-history file on the journal's row, written after the rows it found;
// false when it is not there.
bool find_row(table::WorkArea& gen, const RowJournal& j) {
  for (uint32_t n = gen.recordCount(); n > j.after; --n) {
    gen.go(n);
    if (!gen.isDeleted() && stamped(gen, j, "order")) return true;
  }
  return false;
}

// The buffer holds the line past where it ended before the line. A buffer that is another file
// now was handed on by an export move, the line with it.
bool line_held(link::vycomm& e, const RowJournal::Line& l) {
  struct stat st {};
  const std::string path = frame::resolve(e.program.datadir, l.buffer);
  if (::stat(path.c_str(), &st) != 0) return l.inode != 0;
  if (l.inode != 0 && st.st_ino != l.inode) return true;
  std::string bytes;
  if (nolink::read(path, bytes) != 0) return false;
  const size_t from = l.inode != 0 ? std::min<size_t>(l.size, bytes.size()) : 0;
  const std::string line = l.text + "\r\n";
  for (size_t at = from; at < bytes.size();) {
    if (bytes.compare(at, line.size(), line) == 0) return true;
    const size_t end = bytes.find('\n', at);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return false;
}

// The export queue holds the journal's row.
bool queued(link::vycomm& e, const RowJournal& j) {
  const std::string path = frame::resolve(e.program.datadir, "exptfile.dbf");
  if (!fs::exists(path)) return false;
  table::Session s;
  table::WorkArea& q = s.use(path, {.readOnly = true, .withoutIndex = true});
  for (q.goTop(); !q.eof(); q.skip())
    if (stamped(q, j, "order_")) return true;
  return false;
}

// The lines of the row just written (current in `gen`), each with where it goes and how long that
// buffer was, its numbers written as asterisks logged; and whether a queue row follows. A coil
// row has only an extended line; "I" and "X" rows have none, and "I" rows only the SQL queue row.
void plan_exports(link::vycomm& e, table::WorkArea& gen, RowJournal& j) {
  const RowReader row = row_of(gen);
  const std::string reason = text::trim(gen.field("reason").asText());
  const bool coil = reason == "C", extended = extended_format(e), dual = dual_format(e);
  const auto add = [&](const char* buffer, const ExportLine& line) {
    for (const std::string& o : line.overflows) e.updateproclog("Export number too wide, written as asterisks: " + o);
    RowJournal::Line l{buffer, line.text.substr(0, line.text.size() - 2)};
    struct stat st {};
    if (::stat(frame::resolve(e.program.datadir, buffer).c_str(), &st) == 0) l.inode = st.st_ino, l.size = st.st_size;
    j.lines.push_back(l);
  };
  if (!e.cfg.sqlexport && coil && (extended || dual)) add(extended ? "ProdOut.buf" : "ExpProdOut.buf", general_extended_line(row, true));
  if (!e.cfg.sqlexport && !coil && reason != "I" && reason != "X") {
    add("ProdOut.buf", extended ? general_extended_line(row, false) : general_standard_line(row));
    if (!extended && dual) add("ExpProdOut.buf", general_extended_line(row, false));
  }
  j.queue = e.cfg.sqlexport || (e.cfg.websqlexport && reason != "I");
}

// The export of the journal's row (current in `gen`), each part unless (`settling`) a run cut
// short by a kill did it; then a returned order is deleted and the journal goes. A line
// ProdOut.buf does not take (10198) ends it, false: a return keeps its journal for the next pass.
bool finish_exports(link::vycomm& e, table::WorkArea& gen, const RowJournal& j, bool settling, int prodout) {
  for (const RowJournal::Line& l : j.lines) {
    if (settling && line_held(e, l)) continue;
    const bool to_prodout = l.buffer == "ProdOut.buf";
    if (write_export_line(e, l.buffer, to_prodout ? prodout : 0, ExportLine{l.text + "\r\n", {}})) continue;
    prodout_failed(e);
    if (!to_prodout) continue;
    if (j.ordid <= 0) j.drop(e);
    return false;
  }
  if (j.queue && !(settling && queued(e, j))) queue_row(e, gen);
  if (j.ordid > 0) delete_order(e, j.ordid);
  j.drop(e);
  return true;
}

// The export of the journal's row just written or found (current in `gen`): its lines are
// planned and journaled first, unless a run cut short by a kill did so.
bool export_row(link::vycomm& e, table::WorkArea& gen, RowJournal j, bool settling, int prodout) {
  if (!j.out) {
    plan_exports(e, gen, j);
    j.out = true;
    if (const int error = j.save(e); error != 0) {
      journal_failed(e, j.name, nolink::describe(error));  // the row's own journal stays, for settling
      return false;
    }
  }
  return finish_exports(e, gen, j, settling, prodout);
}

// Writes the journal's row (its stamp and file fields added) and its export once, though a kill
// come anywhere; false when the row or its journal could not be written or its ProdOut.buf line
// ended it.
bool write_exported(link::vycomm& e, GeneralHistory& gen, RowJournal j, int prodout) {
  if (!gen.area()) return false;
  j.day = gen.day();
  j.after = gen.area()->recordCount();
  j.row = gen.whole(std::move(j.row));
  if (const int error = j.save(e); error != 0) {
    journal_failed(e, j.name, nolink::describe(error));
    return false;
  }
  gen.append(j.row);
  return export_row(e, *gen.area(), std::move(j), false, prodout);
}

// Finishes the row a kill left in the journal `name`; false when it is kept for a later try.
bool settle(link::vycomm& e, const char* name, int prodout) {
  std::optional<RowJournal> j = RowJournal::load(e, name);
  if (!j) return true;
  GeneralHistory gen(e, j->day);
  if (!gen.area()) return false;
  const bool settling = j->out;
  if (!find_row(*gen.area(), *j)) {
    if (settling) {
      j->drop(e);  // its row is gone: nothing of it to finish
      return true;
    }
    gen.append(j->row);
  }
  return export_row(e, *gen.area(), std::move(*j), settling, prodout);
}

// Settles the notices' journal; false while it still holds a row (or cannot be written), which a
// new row's journal would replace.
bool notices_settled(link::vycomm& e) {
  settle(e, kNotices, e.exporthandle);
  if (!fs::exists(RowJournal::path(e, kNotices))) return true;
  journal_failed(e, kNotices);
  return false;
}

}  // namespace

std::string general_history_path(const link::vycomm& e, Date day) {
  return frame::resolve(e.program.datadir + "HISTORY", "GEN" + expr::dtos(day) + "0.DBF");
}

void return_orders(link::vycomm& e) {
  if (e.commgroup != "0") return;
  std::vector<uint32_t> returned;
  {
    frame::TableUse s(e.program, e.session, "schedule", std::string("ordmatpc"));
    if (!s.ok()) return;
    for (s->goTop(); !s->eof(); s->skip())
      if (text::trim(s->field("action").asText()) == "R") returned.push_back(s->recno());
  }
  if (returned.empty()) {
    e.pending.Returns_To_Process = false;
    return;
  }
  const std::string kept = e.activity();
  e.updatevalue("Returning orders");
  std::optional<ProdOut> out;
  if (!e.cfg.sqlexport) {
    out.emplace(e);
    if (!out->ok()) {
      prodout_failed(e);
      e.pending.Returns_To_Process = false;
      e.restorevalue(kept);
      return;
    }
  }
  const int prodout = out ? out->fd() : 0;
  // The return a kill or a refused line left goes first (before the day's file is open here).
  if (settle(e, kReturns, prodout)) {
    GeneralHistory gen(e);
    frame::TableUse s(e.program, e.session, "schedule");
    for (uint32_t recno : returned) {
      s->go(recno);
      if (s->isDeleted() || text::trim(s->field("action").asText()) != "R") continue;
      RowJournal j{.name = kReturns, .ordid = s->field("ordid").asNumber(), .row = order_row(e, s.area(), "R", {}, {})};
      if (!write_exported(e, gen, std::move(j), prodout)) break;  // the order stays for the next pass
    }
  }
  e.pending.Returns_To_Process = false;
  e.restorevalue(kept);
}

void return_notify(link::vycomm& e, const std::string& reason, Date date, const std::string& time) {
  if (!notices_settled(e)) return;
  table::WorkArea* s = e.session.find("schedule");
  if (!s || s->eof()) return;
  GeneralHistory gen(e);
  write_exported(e, gen, {.row = order_row(e, *s, reason, date, time)}, e.exporthandle);
}

void coil_history(link::vycomm& e, const CoilMove& m) {
  const bool settled = notices_settled(e);
  if (!m.export_wanted) {
    GeneralHistory(e).write(coil_values(e, m));
    return;
  }
  if (!settled) return;
  GeneralHistory gen(e);
  write_exported(e, gen, {.row = coil_values(e, m)}, e.exporthandle);
}

void settle_general_history(link::vycomm& e) {
  settle(e, kNotices, e.exporthandle);
  settle(e, kReturns, e.exporthandle);
}

bool coil_history_held(link::vycomm& e, const CoilMove& m) {
  return history_holds(e, given_date(e, m.date), [&](table::WorkArea& gen) { return same_move(e, gen, m); });
}

bool notice_held(link::vycomm& e, const std::string& reason, Date date, const std::string& time) {
  // A notice the kill left in flight is finished first, so the import does not write it again.
  settle(e, kNotices, e.exporthandle);
  table::WorkArea* s = e.session.find("schedule");
  if (!s || s->eof()) return false;
  const Date day = given_date(e, date);
  const std::string at = given_time(e, time);
  std::vector<std::string> keys;
  for (const char* f : {"order", "material", "pcode"}) keys.push_back(text::trim(s->field(f).asText()));
  return history_holds(e, day, [&](table::WorkArea& gen) {
    if (text::trim(gen.field("reason").asText()) != reason || gen.field("date").asDate().jd != day.jd ||
        text::trim(gen.field("time").asText()) != at)
      return false;
    const char* const fields[] = {"order", "material", "pcode"};
    for (size_t i = 0; i < keys.size(); ++i)
      if (text::trim(gen.field(fields[i]).asText()) != keys[i]) return false;
    return true;
  });
}

}  // namespace vy::production
