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

  // Appends the row with the file's production date and shift; the new row is current.
  bool write(Values values) {
    if (!area_) return false;
    const DateTime now = e_.program.clock->now();
    values.insert(values.end(), {{"type", Value::text("G")},
                                 {"proddate", Value::date(day_)},
                                 {"shift", Value::text("0")},
                                 {"histdate", Value::dateTime(now)},
                                 {"plantname", Value::text(e_.settings.get("VyCommon", "CompanyName", "", "ini"))}});
    area_->append(values);
    return true;
  }
  table::WorkArea* area() { return area_; }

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

// The file lines of the order row just written; false when ProdOut.buf could not take them.
bool write_lines(link::vycomm& e, table::WorkArea& gen, ProdOut* out) {
  const RowReader row = row_of(gen);
  if (extended_format(e)) return write_export_line(e, "ProdOut.buf", out->fd(), general_extended_line(row, false));
  if (!write_export_line(e, "ProdOut.buf", out->fd(), general_standard_line(row))) return false;
  if (dual_format(e) && !write_export_line(e, "ExpProdOut.buf", 0, general_extended_line(row, false)))
    e.display_message("Warning", false, true, 0, 10198);
  return true;
}

void queue_row(link::vycomm& e, table::WorkArea& gen, bool coil) {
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

// Deletes the rows of `table` that carry the order id.
void delete_by_ordid(link::vycomm& e, const std::string& table, double ordid) {
  frame::TableUse use(e.program, e.session, table, std::string("ordid"));
  if (!use.ok()) return;
  for (use->seek(Value::number(ordid)); !use->eof() && use->field("ordid").asNumber() == ordid; use->skip())
    use->deleteRecord();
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

// The coil row of that stamp, in the general history or the export queue.
bool stamped(table::WorkArea& t, const std::string& invcoil, DateTime histdate) {
  return text::trim(t.field("reason").asText()) == "C" && text::trim(t.field("invcoil").asText()) == text::trim(invcoil) &&
         t.field("histdate").asDateTime() == histdate;
}

// Positions the open general-history file on the last row that is `same`; false when none is.
bool find_coil_row(table::WorkArea& gen, const std::function<bool()>& same) {
  for (uint32_t n = gen.recordCount(); n >= 1; --n) {
    gen.go(n);
    if (!gen.isDeleted() && same()) return true;
  }
  return false;
}

// An exported coil movement in flight, in HISTORY/CMOVE<comm group>.TXT: written before its
// general-history row, and again with the export line and where the line goes before the line,
// so that a kill anywhere leaves what the next start needs to finish it once.
struct MoveJournal {
  bool out = false;  // the row is written; its export follows
  Date day;          // of the general-history file
  CoilMove move;
  DateTime histdate;           // the row's stamp (out)
  std::string buffer, line;    // the line's buffer ("" none) and text, without its line end
  uint64_t inode = 0, size = 0;  // the buffer before the line (0: there was none)

  static std::string path(const link::vycomm& e) {
    return frame::resolve(e.program.datadir + "HISTORY", "CMOVE" + e.commgroup + ".TXT");
  }
  static void drop(link::vycomm& e) { nolink::remove(path(e)); }

  bool save(link::vycomm& e) const {
    std::vector<std::string> v{out ? "out" : "row", std::to_string(day.jd), std::to_string(move.date.jd)};
    for (std::string CoilMove::*f : kMoveTexts) v.push_back(move.*f);
    for (double CoilMove::*f : kMoveNumbers) v.push_back(number_text(move.*f));
    for (const std::string& t : {std::to_string(histdate.jd), std::to_string(histdate.ms), buffer, line,
                                 std::to_string(inode), std::to_string(size)})
      v.push_back(t);
    std::string text;
    for (std::string& t : v) {
      std::replace_if(t.begin(), t.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
      text += t + "\n";
    }
    std::error_code ec;
    fs::create_directories(fs::path(path(e)).parent_path(), ec);
    return nolink::replace(path(e), text) == 0;
  }

  static std::optional<MoveJournal> load(link::vycomm& e) {
    std::string text;
    if (nolink::read(path(e), text) != 0) return std::nullopt;
    std::vector<std::string> v;
    std::istringstream in(text);
    for (std::string t; std::getline(in, t);) v.push_back(t);
    constexpr size_t kTexts = std::size(kMoveTexts), kNumbers = std::size(kMoveNumbers);
    if (v.size() != 3 + kTexts + kNumbers + 6) {
      drop(e);  // not a journal of this program
      return std::nullopt;
    }
    MoveJournal j;
    size_t i = 0;
    j.out = v[i++] == "out";
    j.day = Date{std::atoi(v[i++].c_str())};
    j.move.export_wanted = true;
    j.move.date = Date{std::atoi(v[i++].c_str())};
    for (std::string CoilMove::*f : kMoveTexts) j.move.*f = v[i++];
    for (double CoilMove::*f : kMoveNumbers) j.move.*f = std::strtod(v[i++].c_str(), nullptr);
    j.histdate = {std::atoi(v[i].c_str()), std::atoi(v[i + 1].c_str())};
    i += 2;
    j.buffer = v[i++];
    j.line = v[i++];
    j.inode = std::strtoull(v[i++].c_str(), nullptr, 10);
    j.size = std::strtoull(v[i++].c_str(), nullptr, 10);
    return j;
  }

  static constexpr std::string CoilMove::*kMoveTexts[] = {&CoilMove::time,     &CoilMove::invcoil, &CoilMove::coilmatl,
                                                          &CoilMove::heatnbr,  &CoilMove::status,  &CoilMove::order,
                                                          &CoilMove::material, &CoilMove::pcode};
  static constexpr double CoilMove::*kMoveNumbers[] = {&CoilMove::matlwidth,  &CoilMove::lb_ft, &CoilMove::cost_lb,
                                                       &CoilMove::oth_adjst,  &CoilMove::startlngth, &CoilMove::used,
                                                       &CoilMove::scrap,      &CoilMove::exmptscrap};
  static std::string number_text(double d) {
    char b[40];
    std::snprintf(b, sizeof b, "%.17g", d);
    return b;
  }
};

// The buffer holds the line of the journal past where it ended before the line. A buffer that
// is another file now was handed on by an export move, the line with it.
bool line_held(link::vycomm& e, const MoveJournal& j) {
  struct stat st {};
  const std::string path = frame::resolve(e.program.datadir, j.buffer);
  if (::stat(path.c_str(), &st) != 0) return j.inode != 0;
  if (j.inode != 0 && st.st_ino != j.inode) return true;
  std::string bytes;
  if (nolink::read(path, bytes) != 0) return false;
  const size_t from = j.inode != 0 ? std::min<size_t>(j.size, bytes.size()) : 0;
  const std::string line = j.line + "\r\n";
  for (size_t at = from; at < bytes.size();) {
    if (bytes.compare(at, line.size(), line) == 0) return true;
    const size_t end = bytes.find('\n', at);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return false;
}

// The export queue holds the coil row of that stamp.
bool queued(link::vycomm& e, const MoveJournal& j) {
  const std::string path = frame::resolve(e.program.datadir, "exptfile.dbf");
  if (!fs::exists(path)) return false;
  table::Session s;
  table::WorkArea& q = s.use(path, {.readOnly = true, .withoutIndex = true});
  for (q.goTop(); !q.eof(); q.skip())
    if (stamped(q, j.move.invcoil, j.histdate)) return true;
  return false;
}

// The export of the movement's row (current in `gen`), each part unless (`settling`) a run cut
// short by a kill did it; then the journal goes. A line ProdOut.buf does not take ends the export (10198).
void finish_exports(link::vycomm& e, table::WorkArea& gen, const MoveJournal& j, bool settling) {
  if (!j.buffer.empty() && !(settling && line_held(e, j))) {
    const bool prodout = j.buffer == "ProdOut.buf";
    if (!write_export_line(e, j.buffer, prodout ? e.exporthandle : 0, ExportLine{j.line + "\r\n", {}})) {
      prodout_failed(e);
      if (prodout) return MoveJournal::drop(e);
    }
  }
  if ((e.cfg.sqlexport || e.cfg.websqlexport) && !(settling && queued(e, j))) queue_row(e, gen, true);
  MoveJournal::drop(e);
}

// The export of a movement whose row was just written (current in `gen`): the line and where it
// goes are journaled first.
void coil_exports(link::vycomm& e, table::WorkArea& gen, MoveJournal j, bool settling) {
  j.out = true;
  j.histdate = gen.field("histdate").asDateTime();
  if (!e.cfg.sqlexport && (extended_format(e) || dual_format(e))) {
    const ExportLine line = general_extended_line(row_of(gen), true);
    for (const std::string& o : line.overflows) e.updateproclog("Export number too wide, written as asterisks: " + o);
    j.buffer = extended_format(e) ? "ProdOut.buf" : "ExpProdOut.buf";
    j.line = line.text.substr(0, line.text.size() - 2);
    struct stat st {};
    if (::stat(frame::resolve(e.program.datadir, j.buffer).c_str(), &st) == 0) j.inode = st.st_ino, j.size = st.st_size;
  }
  if (!j.save(e)) MoveJournal::drop(e);  // no settling then, rather than the row's export twice
  finish_exports(e, gen, j, settling);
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
  GeneralHistory gen(e);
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
  frame::TableUse s(e.program, e.session, "schedule");
  for (uint32_t recno : returned) {
    s->go(recno);
    if (s->isDeleted() || text::trim(s->field("action").asText()) != "R") continue;
    if (!gen.write(order_row(e, s.area(), "R", {}, {}))) break;
    if (out && !write_lines(e, *gen.area(), &*out)) {
      prodout_failed(e);  // the order stays for the next pass
      break;
    }
    if (e.cfg.sqlexport || e.cfg.websqlexport) queue_row(e, *gen.area(), false);
    const double ordid = s->field("ordid").asNumber();
    delete_by_ordid(e, "items", ordid);
    delete_by_ordid(e, "bundles", ordid);
    s->go(recno);
    s->deleteRecord();
  }
  e.pending.Returns_To_Process = false;
  e.restorevalue(kept);
}

void return_notify(link::vycomm& e, const std::string& reason, Date date, const std::string& time) {
  table::WorkArea* s = e.session.find("schedule");
  if (!s || s->eof()) return;
  GeneralHistory gen(e);
  if (!gen.write(order_row(e, *s, reason, date, time))) return;
  if (!e.cfg.sqlexport && reason != "I" && reason != "X") {
    ProdOut out(e);
    if (!out.ok() || !write_lines(e, *gen.area(), &out)) return prodout_failed(e);
  }
  if (e.cfg.sqlexport || (e.cfg.websqlexport && reason != "I")) queue_row(e, *gen.area(), false);
}

void coil_history(link::vycomm& e, const CoilMove& m) {
  settle_coil_history(e);
  if (!m.export_wanted) {
    GeneralHistory(e).write(coil_values(e, m));
    return;
  }
  // Dated now, so that a start after a kill finds the row by the same date and time.
  MoveJournal j{.day = Date{e.program.clock->now().jd}, .move = m};
  j.move.date = given_date(e, m.date);
  j.move.time = given_time(e, m.time);
  j.save(e);
  GeneralHistory gen(e, j.day);
  if (!gen.write(coil_values(e, j.move))) return MoveJournal::drop(e);
  coil_exports(e, *gen.area(), j, false);
}

void settle_coil_history(link::vycomm& e) {
  std::optional<MoveJournal> j = MoveJournal::load(e);
  if (!j) return;
  GeneralHistory gen(e, j->day);
  if (!gen.area()) return;  // kept for a later try
  table::WorkArea& area = *gen.area();
  if (!j->out) {
    if (!find_coil_row(area, [&] { return same_move(e, area, j->move); }) && !gen.write(coil_values(e, j->move))) return;
    return coil_exports(e, area, *j, true);
  }
  if (!find_coil_row(area, [&] { return stamped(area, j->move.invcoil, j->histdate); })) return MoveJournal::drop(e);
  finish_exports(e, area, *j, true);
}

bool coil_history_held(link::vycomm& e, const CoilMove& m) {
  return history_holds(e, given_date(e, m.date), [&](table::WorkArea& gen) { return same_move(e, gen, m); });
}

bool notice_held(link::vycomm& e, const std::string& reason, Date date, const std::string& time) {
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
