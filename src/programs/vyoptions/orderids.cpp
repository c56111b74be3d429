#include "programs/vyoptions/orderids.h"

#include <set>

#include "frame/ids.h"
#include "frame/tables.h"

namespace vy::vyoptions {
namespace {

// The ids the other rows of the buffer hold, and how many rows the buffer appends.
struct Buffered {
  std::set<double> held;
  uint32_t appended = 0;
};

Buffered buffered_ids(table::WorkArea& a, const std::string& field) {
  Buffered b;
  const long here = a.rowId();
  for (long id : a.modifiedRows()) {
    if (id < 0) ++b.appended;
    if (id == here) continue;
    a.goRow(id);
    b.held.insert(a.field(field).asNumber());
  }
  a.goRow(here);
  return b;
}

// The stored table as other users see it, deleted rows included: their ids stay taken.
class Stored {
 public:
  Stored(const std::string& path, const std::string& field) : field_(field) {
    session_.settings().deletedHidden = false;
    area_ = &session_.use(path, {.readOnly = true});
    try {
      area_->setOrder(field);
      indexed_ = true;
    } catch (const XbaseError&) {
      // a table without the id tag is searched row by row
    }
  }
  table::WorkArea& area() { return *area_; }
  bool holds(double v) {
    if (indexed_) return area_->seek(Value::number(v));
    for (area_->goTop(); !area_->eof(); area_->skip())
      if (area_->field(field_).asNumber() == v) return true;
    return false;
  }

 private:
  table::Session session_;
  table::WorkArea* area_ = nullptr;
  std::string field_;
  bool indexed_ = false;
};

}  // namespace

double give_fresh_id(frame::Program& program, table::WorkArea& a, const std::string& field) {
  const Buffered buffer = buffered_ids(a, field);
  Stored stored(a.table().path(), field);
  table::FieldDef def{field, 'N', 7};
  for (const table::FieldDef& f : a.table().fields())
    if (f.name == field) def = f;
  // The record the row becomes when the buffer is stored: after the stored ones and the rows
  // appended before it.
  const uint32_t recno = stored.area().recordCount() + std::max<uint32_t>(buffer.appended, 1);
  const double id = frame::new_id(Date{program.clock->now().jd}, recno, frame::field_limit(def.width, def.decimals),
                                  [&](double v) { return buffer.held.count(v) > 0 || stored.holds(v); });
  a.replace(def.name, Value::number(id));
  return id;
}

std::map<double, double> renew_taken_ids(frame::Program& program, table::WorkArea& a, const std::string& field,
                                         table::WorkArea* details) {
  std::map<double, double> renewed;
  const long here = a.eof() ? 0 : a.rowId();
  {
    Stored stored(a.table().path(), field);
    for (long id : a.modifiedRows()) {
      if (id > 0) continue;
      a.goRow(id);
      const double held = a.field(field).asNumber();
      if (held != 0 && stored.holds(held)) renewed[held] = 0;
    }
  }
  for (long id : a.modifiedRows()) {
    if (id > 0) continue;
    a.goRow(id);
    if (auto r = renewed.find(a.field(field).asNumber()); r != renewed.end() && r->second == 0)
      r->second = give_fresh_id(program, a, field);
  }
  if (here) a.goRow(here);
  if (!details || renewed.empty()) return renewed;
  const long at = details->eof() ? 0 : details->rowId();
  const std::string filter = details->filter();
  details->setFilter("");
  for (long id : details->modifiedRows()) {
    if (id > 0) continue;
    details->goRow(id);
    if (auto r = renewed.find(details->field(field).asNumber()); r != renewed.end())
      details->replace(field, Value::number(r->second));
  }
  details->setFilter(filter);
  if (at) details->goRow(at);
  return renewed;
}

}  // namespace vy::vyoptions
