/*
 * Tracks which slot serves each editor page, checks that the pages' tables can be used, and
 * returns a table to a remembered record. The slots only hold positions and touch no table.
 * `pages_refused` opens missing tables in the caller's session, where they stay open, and
 * `go_remembered` then needs such an open area to move in.
 */
#include "editors/pages.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "frame/prompt.h"
#include "frame/tables.h"
#include "platform/expr/expression.h"
#include "platform/text/text.h"
#include "settings/settings.h"

namespace vy::editors {

int PageSlots::slot_of(int page) const {
  if (page == 2) return 2;
  if (page == 3 && third_table) return 3;
  return 1;
}

// Differs from `slot_of` in its fallback: page 3 without a third table gives slot 2 here, but slot
// 1 there.
int PageSlots::focus_slot_of(int page) const {
  if (page == 1 || page == 2) return page;
  if (page == 3 && third_table) return 3;
  return 2;
}

bool PageSlots::page1_record(long record) {
  const bool moved = record != of(1).pageactiverecord;
  // The records noted for the other two slots belong to the old page 1 record, so they are cleared
  // when it changes.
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
    // A `checkslot` of 0 applies the limit to every slot. A table with exactly `maxreccount`
    // records passes.
    if ((checkslot == 0 || checkslot == s) && static_cast<long>(a->recordCount()) > maxreccount) {
      frame::ask_message(4316, {alias, std::to_string(maxreccount)}, "stop", {"Ok"});
      return true;
    }
  }
  return false;
}

namespace {

std::string key_text(const Value& v) {
  return v.isNumeric() ? std::to_string(std::lround(v.asNumber())) : text::rtrim(v.asText());
}

bool is_key(table::WorkArea& a, const std::string& keyexpr, const std::string& wanted) {
  const Value v = expr::evaluate(keyexpr, a);
  return v.isNumeric() ? v.asNumber() == std::atof(wanted.c_str()) : text::rtrim(v.asText()) == text::rtrim(wanted);
}

}  // namespace

void go_remembered(table::WorkArea& a, Settings& settings, const std::string& settingsfield,
                   const std::string& keyexpr) {
  a.goTop();
  if (settingsfield.empty() || keyexpr.empty()) return;
  // Taken before the order changes, so without a stored setting the target is the first record of
  // the order in force on entry.
  const std::string def = a.eof() ? std::string() : key_text(expr::evaluate(keyexpr, a));
  const std::string expr = text::upper(keyexpr);
  std::string tag;
  bool text_tag = false;
  // The first tag whose name occurs anywhere in the key expression is used.
  for (const table::TagDef& t : a.table().tags())
    if (expr.find(text::upper(t.name)) != std::string::npos) {
      tag = t.name;
      text_tag = t.keyType == 'C';
      break;
    }
  if (!tag.empty()) a.setOrder(tag);
  const std::string wanted = settings.get("VyCommon", settingsfield, def);
  a.goTop();
  if (a.eof()) return;
  const bool numeric = expr::evaluate(keyexpr, a).isNumeric();
  // A seek takes the first key that begins with the text: it counts only when the key is the text.
  if (text_tag && !numeric && a.seek(Value::text(wanted)) && is_key(a, keyexpr, wanted)) return;
  // Serves numeric keys, other tags and failed seeks; if no key fits, the area ends at the top.
  for (a.goTop(); !a.eof(); a.skip())
    if (is_key(a, keyexpr, wanted)) return;
  a.goTop();
}

}  // namespace vy::editors
