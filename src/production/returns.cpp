#include "production/returns.h"

#include <cmath>
#include <filesystem>
#include <functional>
#include <vector>

#include "frame/folder.h"
#include "frame/tables.h"
#include "frame/timeutil.h"
#include "link/exportbuffer.h"
#include "link/vycomm.h"
#include "platform/expr/format.h"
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
  explicit GeneralHistory(link::vycomm& e) : e_(e), day_(Date{e.program.clock->now().jd}) {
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

// The file lines of the row just written; false when ProdOut.buf could not take them.
bool write_lines(link::vycomm& e, table::WorkArea& gen, bool coil, ProdOut* out) {
  const RowReader row = row_of(gen);
  if (extended_format(e)) return write_export_line(e, "ProdOut.buf", out->fd(), general_extended_line(row, coil));
  if (!coil && !write_export_line(e, "ProdOut.buf", out->fd(), general_standard_line(row))) return false;
  if (dual_format(e) && !write_export_line(e, "ExpProdOut.buf", 0, general_extended_line(row, coil)))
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
    if (out && !write_lines(e, *gen.area(), false, &*out)) {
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
    if (!out.ok() || !write_lines(e, *gen.area(), false, &out)) return prodout_failed(e);
  }
  if (e.cfg.sqlexport || (e.cfg.websqlexport && reason != "I")) queue_row(e, *gen.area(), false);
}

void coil_history(link::vycomm& e, const CoilMove& m) {
  GeneralHistory gen(e);
  const Values v = {{"reason", Value::text("C")},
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
  if (!gen.write(v) || !m.export_wanted) return;
  if (!e.cfg.sqlexport && (extended_format(e) || dual_format(e))) {
    std::optional<ProdOut> out;
    if (extended_format(e)) out.emplace(e);
    if ((out && !out->ok()) || !write_lines(e, *gen.area(), true, out ? &*out : nullptr)) return prodout_failed(e);
  }
  if (e.cfg.sqlexport || e.cfg.websqlexport) queue_row(e, *gen.area(), true);
}

bool coil_history_held(link::vycomm& e, const CoilMove& m) {
  const Date day = given_date(e, m.date);
  const auto same = [](double a, double b) { return std::fabs(a - b) < 0.0005; };
  return history_holds(e, day, [&](table::WorkArea& gen) {
    return text::trim(gen.field("reason").asText()) == "C" && text::trim(gen.field("invcoil").asText()) == m.invcoil &&
           text::trim(gen.field("order").asText()) == m.order && gen.field("date").asDate().jd == day.jd &&
           text::trim(gen.field("time").asText()) == m.time && text::trim(gen.field("status").asText()) == m.status &&
           same(gen.field("startlngth").asNumber(), m.startlngth) && same(gen.field("good").asNumber(), m.used) &&
           same(gen.field("scrap").asNumber(), m.scrap) && same(gen.field("exmptscrap").asNumber(), m.exmptscrap) &&
           same(gen.field("oth_adjst").asNumber(), m.oth_adjst);
  });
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
