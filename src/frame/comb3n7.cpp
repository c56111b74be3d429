#include "frame/comb3n7.h"

#include "platform/expr/value.h"

namespace vy::frame {

namespace {

std::string type_of(table::WorkArea& area) {
  std::string t = area.field("TYPE").asText();
  t.erase(t.find_last_not_of(' ') + 1);
  return t;
}

// The next row after `recno` not deleted before the merge; 0 when there is none.
uint32_t next_live(table::WorkArea& area, uint32_t recno, uint32_t count) {
  for (uint32_t r = recno + 1; r <= count; ++r) {
    area.go(r);
    if (!area.isDeleted()) return r;
  }
  return 0;
}

void merge(table::WorkArea& area) {
  const uint32_t count = area.recordCount();
  for (uint32_t r = 1; r <= count; ++r) {
    area.go(r);
    if (area.isDeleted() || type_of(area) != "7") continue;
    const double code = area.field("DEL_CODE").asNumber();
    const double downtime = area.field("DOWNTIME").asNumber();
    const uint32_t next = next_live(area, r, count);
    if (next == 0 || type_of(area) != "3" || area.field("DEL_CODE").asNumber() != code) continue;
    area.replace("DOWNTIME", Value::number(area.field("DOWNTIME").asNumber() + downtime));
    area.go(r);
    area.deleteRecord();
    r = next;
  }
}

}  // namespace

void Comb3n7(table::Session& session, const std::string& table) {
  table::SessionSettings& settings = session.settings();
  const bool hidden = settings.deletedHidden;
  table::WorkArea* caller = session.current();
  table::WorkArea* area = session.find(table);
  const bool was_open = area != nullptr;
  if (!was_open) area = &session.use(table);
  const std::string order = area->order(), filter = area->filter();
  const uint32_t recno = area->recno();
  const bool eof = area->eof();

  settings.deletedHidden = false;
  area->setOrder("");
  area->setFilter("");
  try {
    merge(*area);
  } catch (...) {
    settings.deletedHidden = hidden;
    throw;
  }
  settings.deletedHidden = hidden;

  if (!was_open) {
    session.close(area->alias());
  } else {
    area->setOrder(order);
    area->setFilter(filter);
    if (eof || recno == 0 || recno > area->recordCount()) area->goBottom(), area->skip(1);
    else area->go(recno);
  }
  if (caller && caller != area) session.select(caller->number());
}

}  // namespace vy::frame
