// The part clean-up: parts no order item names, deleted by age with their punches. It runs
// in the engine of comm group '0' alone, where the imports run too, and takes each part's
// edit lock before it deletes, so it never races an import or an edit of the part.
#include <vector>

#include "frame/editlock.h"
#include "frame/tables.h"
#include "imports/partimport.h"
#include "platform/expr/format.h"
#include "platform/text/text.h"
#include "settings/settings.h"

namespace vy::imports {

namespace {

bool setting_true(link::vycomm& e, const char* key) {
  return text::upper(text::trim(e.settings.get("Vy_Comm", key, "FALSE", "ini"))) == "TRUE";
}

// A number of days; a value that is not a plain number falls back to the default.
double days(link::vycomm& e, const char* key, const char* def) {
  const std::string value = text::trim(e.settings.get("Vy_Comm", key, def, "ini"));
  const bool number = !value.empty() && value.find_first_not_of("0123456789") == std::string::npos;
  return expr::valText(number ? value : def);
}

struct Ages {
  bool temp = false, unused = false, perm = false;
  double after = 30, unused_after = 90;
  long today = 0;

  // Never-used parts count only once their import is old enough.
  bool passes(const Date& use, const Date& imp) const { return !use.empty() || today - imp.jd > unused_after; }
  bool goes(bool permanent, const Date& use, const Date& imp) const {
    if (!passes(use, imp)) return false;
    const bool unused_long = !use.empty() && use.jd + after < today;
    if (permanent) return perm && (unused_long || use.empty());
    return (temp && unused_long) || (unused && use.empty());
  }
};

bool named_by_item(table::WorkArea& items, const std::string& key) { return items.seek(Value::text(key)); }

}  // namespace

void find_uneeded_parts(link::vycomm& e) {
  if (e.commgroup != "0") return;
  const std::string saved = e.activity();
  e.updatevalue("Finding Un-Needed Parts");
  Ages ages{setting_true(e, "Delete_Temp_Parts"), setting_true(e, "Delete_Unused_Parts"),
            setting_true(e, "Delete_Perm_Parts")};
  if (ages.temp || ages.unused || ages.perm) {
    ages.after = days(e, "Delete_Part_After", "30");
    ages.unused_after = days(e, "Delete_Unused_Part_After", "90");
    ages.today = e.program.clock->now().jd;
    frame::TableUse parts(e.program, e.session, "parts", std::string("use_date"));
    frame::TableUse punches(e.program, e.session, "punches", std::string("part_num"));
    frame::TableUse items(e.program, e.session, "items", std::string("part_num"));
    if (parts.ok() && punches.ok() && items.ok()) {
      std::vector<uint32_t> going;
      for (parts->goTop(); !parts->eof(); parts->skip())
        if (!parts->isDeleted() && ages.goes(parts->field("permanent").asLogical(), parts->field("use_date").asDate(),
                                             parts->field("imp_date").asDate()))
          going.push_back(parts->recno());
      for (uint32_t recno : going) {
        parts->go(recno);
        const std::string key = parts->field("part_num").asText();
        const std::string part = text::trim(key);
        if (parts->isDeleted() || named_by_item(items.area(), key)) continue;
        if (!frame::EditOnPart(e.program, e.session, part, "C", false, true)) continue;
        parts->go(recno);
        if (!parts->isDeleted()) {
          parts->deleteRecord();
          for (bool more = punches->seek(Value::text(key)); more && !punches->eof() && punches->field("part_num").asText() == key;) {
            punches->deleteRecord();
            punches->skip();
          }
        }
        frame::EditOffPart(e.program, e.session, part, "C", true);
      }
    }
  }
  e.restorevalue(saved);
}

}  // namespace vy::imports
