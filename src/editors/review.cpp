/*
 * Builds the comparison list of a record, copies its flagged rows into a temporary table for a
 * dialog and carries the Overwrite boxes back by list index. The two list builders set only field
 * and caption and end with the deleted row. ReviewTable::open stores a list index and an info flag
 * for each record it appends, and hand_back walks the records in that same order, so it needs a
 * successful open before it. ScriptedReviewer answers the same questions from queues, without a
 * table.
 */
#include "editors/review.h"

#include <algorithm>

#include "platform/expr/error.h"
#include "platform/text/text.h"

namespace vy::editors {

using text::upper;

namespace {

frame::ChangeRow deleted_row() {
  frame::ChangeRow r;
  r.field = "DELETED()";
  r.caption = "Deleted Status";
  return r;
}

bool has_field(const std::vector<table::FieldDef>& fields, const std::string& name) {
  return std::any_of(fields.begin(), fields.end(), [&](const table::FieldDef& f) { return f.name == name; });
}

// The field part of a control source: "alias.field" and "alias->field" name the field.
std::string field_part(const std::string& source) {
  // The upper case matters because has_field compares names exactly. "items->qty" gives "QTY"; the
  // arrow is looked for before the dot.
  std::string s = upper(text::trim(source));
  if (size_t at = s.find("->"); at != std::string::npos) return s.substr(at + 2);
  if (size_t at = s.find('.'); at != std::string::npos) return s.substr(at + 1);
  return s;
}

}  // namespace

ChangeList createfieldlist(const std::vector<table::FieldDef>& fields, const std::vector<GridColumn>& columns,
                           std::vector<std::string>* faults) {
  // Sized up front so that row j belongs to column j even when that column is skipped; the deleted
  // row then stands at index columns.size().
  ChangeList list(columns.size());
  for (size_t j = 0; j < columns.size(); ++j) {
    const GridColumn& c = columns[j];
    const std::string field = field_part(c.controlfield);
    if (field.empty() || !has_field(fields, field)) continue;
    list[j].field = field;
    if (c.header) {
      list[j].caption = *c.header;
    } else {
      list[j].caption = "'" + field + "'";
      if (faults) faults->push_back(c.name + "  " + field + "  No HEADER");
    }
  }
  list.push_back(deleted_row());
  return list;
}

ChangeList fieldlist_of(const std::vector<table::FieldDef>& fields) {
  ChangeList list;
  for (const table::FieldDef& f : fields) {
    frame::ChangeRow r;
    r.field = f.name;
    r.caption = f.name;
    list.push_back(r);
  }
  list.push_back(deleted_row());
  return list;
}

bool ReviewTable::open(table::Session& session, const ChangeList& list) {
  const std::vector<table::FieldDef> defs = {{"FLDNAME", 'C', 20},  {"FLDHEADER", 'C', 50}, {"OLDVALUE", 'C', 50},
                                             {"CURVALUE", 'C', 50}, {"UPDVALUE", 'C', 50},  {"FLDCHNGED", 'L', 1}};
  try {
    area_ = &session.createCursor(kAlias, defs);
  } catch (const XbaseError&) {
    area_ = nullptr;
    return false;
  }
  // Set only after success, so the destructor does not close a table of this alias that open
  // failed to create.
  session_ = &session;
  auto cut = [](const std::string& s, size_t width) { return Value::text(s.substr(0, std::min(s.size(), width))); };
  for (size_t i = 0; i < list.size(); ++i) {
    const frame::ChangeRow& r = list[i];
    if (!r.changed) continue;
    // A field only the other user changed keeps that user's value: nothing to overwrite.
    area_->append({{"FLDNAME", cut(r.field, 20)},
                   {"FLDHEADER", cut(r.caption, 50)},
                   {"OLDVALUE", cut(r.as_read, 50)},
                   {"CURVALUE", cut(r.stored, 50)},
                   {"UPDVALUE", cut(r.info ? r.stored : r.edited, 50)},
                   {"FLDCHNGED", Value::logical(!r.info)}});
    // Skipped rows make record numbers and list indexes differ: with list rows 1 and 4 flagged,
    // records 1 and 2 keep the indexes 1 and 4.
    index_.push_back(i);
    info_.push_back(r.info);
  }
  area_->goTop();
  return true;
}

ReviewTable::~ReviewTable() {
  // The session is asked first because the table may be closed already; the session itself must
  // outlive this object.
  if (session_ && session_->find(kAlias)) session_->close(kAlias);
}

void ReviewTable::hand_back(std::vector<bool>& overwrite) {
  for (size_t row = 0; row < index_.size(); ++row) {
    // Records count from 1, index_ from 0.
    area_->go(static_cast<uint32_t>(row + 1));
    const size_t i = index_[row];
    if (i >= overwrite.size()) overwrite.resize(i + 1, false);
    // An info row leaves its entry as the caller passed it.
    if (!info_[row]) overwrite[i] = area_->field("FLDCHNGED").asLogical();
  }
}

Answer ScriptedReviewer::save_revert(const ChangeList& list, char mode, bool deleted) {
  shown.push_back({list, mode, deleted});
  if (answers.empty()) return Answer::Yes;
  const Answer a = answers.front();
  answers.pop_front();
  return a;
}

InterimAnswer ScriptedReviewer::interim_changes(const ChangeList& list, std::vector<bool>& overwrite) {
  shown.push_back({list, 'I', false});
  std::set<std::string> clear;
  // With no set left in the queue no box is cleared, and the answer is Ok.
  if (!cleared.empty()) {
    clear = cleared.front();
    cleared.pop_front();
  }
  // Cancel returns before any entry of `overwrite` is touched.
  if (clear.count("CANCEL")) return InterimAnswer::Cancel;
  for (size_t i = 0; i < list.size() && i < overwrite.size(); ++i)
    if (list[i].changed && !list[i].info && clear.count(upper(list[i].field))) overwrite[i] = false;
  return InterimAnswer::Ok;
}

std::vector<std::string> flagged_lines(const ChangeList& list) {
  std::vector<std::string> out;
  for (const frame::ChangeRow& r : list)
    if (r.changed)
      out.push_back(r.field + ": " + text::trim(r.as_read) + " / " + text::trim(r.stored) + " / " + text::trim(r.edited) +
                    (r.info ? " (not edited here: the other user's value stays)" : ""));
  return out;
}

}  // namespace vy::editors
