#include "editors/pages.h"

#include <filesystem>

#include "frame/prompt.h"
#include "frame/tables.h"
#include "platform/text/text.h"

namespace vy::editors {

int PageSlots::slot_of(int page) const {
  if (page == 2) return 2;
  if (page == 3 && third_table) return 3;
  return 1;
}

int PageSlots::focus_slot_of(int page) const {
  if (page == 1 || page == 2) return page;
  if (page == 3 && third_table) return 3;
  return 2;
}

bool PageSlots::page1_record(long record) {
  const bool moved = record != of(1).pageactiverecord;
  if (moved) of(2).pageactiverecord = of(3).pageactiverecord = 0;
  of(1).pageactiverecord = record;
  return moved;
}

void PageSlots::reset_cells() {
  for (PageSlot& s : slot) {
    s.lastpagecolumn = 0;
    s.lastpageleftcolumn = 1;
    s.lastpagerow = 1;
  }
}

bool pages_refused(frame::Program& program, table::Session& session, const std::array<std::string, 3>& databases,
                   int checkslot, bool slot2_optional, bool slot3_optional, long maxreccount) {
  for (int s = 1; s <= 3; ++s) {
    const std::string& db = databases[s - 1];
    if (db.empty()) {
      if (s == 1 || (s == 2 && !slot2_optional) || (s == 3 && !slot3_optional)) {
        frame::ask_message(4317, {std::to_string(s)}, "stop", {"Ok"});
        return true;
      }
      continue;
    }
    const std::string alias = text::upper(std::filesystem::path(db).stem().string());
    if (!session.find(alias)) frame::OpenTbl(program, session, db);
    table::WorkArea* a = session.find(alias);
    if (!a) return true;
    if ((checkslot == 0 || checkslot == s) && static_cast<long>(a->recordCount()) > maxreccount) {
      frame::ask_message(4316, {alias, std::to_string(maxreccount)}, "stop", {"Ok"});
      return true;
    }
  }
  return false;
}

}  // namespace vy::editors
