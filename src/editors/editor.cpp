/*
 * Runs the editing of one or more buffered tables, from opening them to closing with changes still
 * unsaved. Page 0 holds the records, and later pages hold detail rows tied to a record by an equal
 * key value. Adding and deleting touch the buffer; save() and revert() then walk page 0's modified
 * rows, taking each record together with its modified detail rows. Row ids are positive for stored
 * records and negative for rows still only in the buffer. A walk shares its field lists, the map
 * from buffered to stored ids, the record numbers written and the flag that the user stopped to
 * correct something.
 */
#include "editors/editor.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "frame/errorlog.h"
#include "frame/folder.h"
#include "frame/prompt.h"
#include "frame/tables.h"
#include "platform/expr/error.h"
#include "platform/expr/format.h"
#include "platform/table/transfer.h"
#include "platform/text/text.h"
#include "settings/settings.h"

namespace vy::editors {

using text::rtrim;
using text::trim;
using text::upper;

// Numbers compare by value and texts without their trailing blanks, so "AB  " equals "AB" but "
// AB" does not. Other pairs fall to the values' own equality.
bool same_key(const Value& a, const Value& b) {
  if (a.isNumeric() && b.isNumeric()) return a.asNumber() == b.asNumber();
  if (a.isText() && b.isText()) return rtrim(a.asText()) == rtrim(b.asText());
  return a == b;
}

namespace {

bool holds(const std::vector<long>& ids, long id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

// Deleted rows visible for the life of a scope.
class ShowDeleted {
 public:
  // The old setting is kept before it is changed, so scopes can nest: within save() an inner scope
  // finds deleted rows already visible and leaves them so, and only the outer one hides them
  // again.
  explicit ShowDeleted(table::Session& s) : s_(s), hidden_(s.settings().deletedHidden) {
    s.settings().deletedHidden = false;
  }
  ~ShowDeleted() { s_.settings().deletedHidden = hidden_; }
  // A copy would put the setting back a second time, at the end of its own life.
  ShowDeleted(const ShowDeleted&) = delete;
  ShowDeleted& operator=(const ShowDeleted&) = delete;

 private:
  table::Session& s_;
  bool hidden_;
};

// A question with the "Record Deleted" label when the record is deleted.
Answer ask_record(int message, bool deleted) {
  frame::Question q;
  q.message = message;
  q.icon = "question";
  q.buttons = {"Yes", "Yes \\<All", "No", "Cancel"};
  q.deleted = deleted;
  const int a = frame::prompt().ask(q);
  // The button number is used directly as the Answer, so the order of the buttons must match the
  // enum's values 1 to 4. Anything else, such as 0, counts as Cancel.
  return a >= 1 && a <= 4 ? static_cast<Answer>(a) : Answer::Cancel;
}

bool is_number_type(char t) { return t == 'N' || t == 'F' || t == 'I' || t == 'B' || t == 'Y'; }

}  // namespace

// Null is tested before the type, so it reads "NULL" for any field. Numbers are formatted to the
// field's own width and decimals and then trimmed of padding.
std::string value_text(const Value& v, const table::FieldDef& f) {
  if (v.isNull()) return "NULL";
  switch (f.type) {
    case 'C': case 'M': case 'V': return rtrim(v.asText());
    case 'N': case 'F': case 'I': case 'B': case 'Y': return trim(expr::strText(v.asNumber(), f.width, f.decimals));
    case 'L': return v.asLogical() ? "T" : "F";
    case 'D': return expr::dateText(v.asDate());
    case 'T': return expr::dateTimeText(v.asDateTime(), 0);
    default: return "Unable to convert value";
  }
}

// Without a view the editor talks to its own, so the methods can call view_ without testing it for
// null.
Editor::Editor(frame::Program& program, Settings& settings, table::Session& session, EditorConfig config,
               Reviewer& reviewer, EditorView* view)
    : p_(program), settings_(settings), session_(session), config_(std::move(config)), reviewer_(reviewer),
      view_(view ? view : &own_view_) {}

// The alias is the file name without folder or extension, in capitals: "data/employee.dbf" gives
// "EMPLOYEE". A page number out of range throws.
std::string Editor::alias(size_t page) const {
  return upper(std::filesystem::path(config_.pages.at(page).database).stem().string());
}

// A page may be configured with no table; such a page counts as absent, and the loops over pages
// step over it.
bool Editor::has_page(size_t page) const {
  return page < config_.pages.size() && !config_.pages[page].database.empty();
}

// Also makes the area the session's current one. That is why area(0) or area(page) stands alone
// after hooks, questions and work on other pages: it puts the selection back.
table::WorkArea& Editor::area(size_t page) { return session_.select(alias(page)); }

const std::set<uint32_t>& Editor::written(size_t page) { return written_[alias(page)]; }

// Only the exact text "T" means yes; any other stored value means no.
bool Editor::confirm(const std::string& key, const char* def, bool ini) {
  return settings_.get("VyCommon", key, def, ini ? "ini" : "") == "T";
}

// Opens the tables, checks the size, turns on buffering and finds the remembered record, in that
// order, so a refused load leaves before any buffering is set.
LoadResult Editor::load(const LoadSteps& steps) {
  if (!has_page(0)) {
    frame::ask_message(4202, {}, "stop", {"Ok"});
    return LoadResult::NoTable;
  }
  session_.settings().deletedHidden = true;
  for (size_t p = 0; p < config_.pages.size(); ++p) {
    // A table that is already open under its alias is used as it stands.
    if (!has_page(p) || session_.find(alias(p))) continue;
    frame::OpenTbl(p_, session_, config_.pages[p].database);
    if (!session_.find(alias(p))) return LoadResult::Missing;
  }
  table::WorkArea& a = area(0);
  // A table holding exactly maxreccount records still loads, but addnewrecord() refuses to extend
  // it: with a limit of 1000, 1000 records open and 1001 do not.
  if (steps.limit && static_cast<long>(a.recordCount()) > config_.maxreccount) {
    frame::ask_message(1705, {alias(0), std::to_string(config_.maxreccount)}, "stop", {"Ok"});
    return LoadResult::TooManyRecords;
  }
  // Changes must stay in the buffer until the save, since pending(), save() and revert() all go by
  // modifiedRows().
  for (size_t p = 0; p < config_.pages.size() && steps.buffering; ++p)
    if (has_page(p)) area(p).setBuffering(table::BufferMode::OptimisticTable);
  area(0);
  a.goTop();
  // The remembered record: the first whose key equals the remembered text.
  const std::string expr = config_.settingskey.empty() ? config_.pages[0].keyfield : config_.settingskey;
  // An empty table has no row to evaluate the key on, so this test must come before the evaluation
  // below.
  if (!steps.remembered || config_.settingsfield.empty() || expr.empty() || a.eof()) return LoadResult::Open;
  const Value first = expr::evaluate(expr, a);
  // The first row's key serves as the default when nothing was remembered. Numbers are stored
  // rounded to whole ones, so 12 becomes "12" and not "12.000000".
  const std::string def = first.isNumeric() ? std::to_string(std::lround(first.asNumber())) : rtrim(first.asText());
  const std::string wanted = settings_.get("VyCommon", config_.settingsfield, def);
  for (; !a.eof(); a.skip()) {
    const Value v = expr::evaluate(expr, a);
    if (v.isNumeric() ? v.asNumber() == std::atof(wanted.c_str()) : rtrim(v.asText()) == rtrim(wanted))
      return LoadResult::Open;
  }
  // The remembered key no longer exists, so the editor opens on the first record.
  a.goTop();
  return LoadResult::Open;
}

// Looks the areas up with find() rather than area(), so a page whose table is not open is passed
// over and the current selection stays put.
bool Editor::pending() {
  for (size_t p = 0; p < config_.pages.size(); ++p)
    if (has_page(p) && session_.find(alias(p)) && !session_.find(alias(p))->modifiedRows().empty()) return true;
  return false;
}

// Each letter in the restrictions bars one action, and C bars them all: "DR" refuses D and R but
// allows A. The letter passed in must be a capital.
bool Editor::allowed(char letter) const {
  const std::string r = upper(config_.userrestrictions);
  return r.find(letter) == std::string::npos && r.find('C') == std::string::npos;
}

// Adding does not depend on there being a row, so the first record of an empty table can be
// entered; the other row actions need one.
Buttons Editor::buttons_now() {
  table::WorkArea& a = area(0);
  Buttons b;
  const bool any = !a.eof();
  b.print = b.locate = b.grid = any;
  b.del = any && allowed('D');
  b.recall = any && allowed('R');
  b.add = allowed('A');
  b.save = b.revert = pending();
  return b;
}

void Editor::show(const Buttons& b) {
  last_ = b;
  view_->buttons(b);
}

Buttons Editor::enable_buttons() {
  table::WorkArea& a = area(0);
  if (a.eof() || a.isDeleted()) a.goTop();  // deleted rows are hidden: the first visible one
  const Buttons b = buttons_now();
  show(b);
  return b;
}

// An id that leads nowhere sends the pointer to the top instead of failing: 0, a buffered row no
// longer in the buffer, or a number past the end, such as 41 in a table of 40.
void Editor::go(long id, size_t page) {
  table::WorkArea& a = area(page);
  if (page > 0) {
    if (id == 0 || (id < 0 && !holds(a.modifiedRows(), id)) || id > static_cast<long>(a.recordCount())) a.goTop();
    else a.goRow(id);
    return;
  }
  // A buffered row gets a new id when it is written. If row -1 was stored as 58, a caller that
  // still holds -1 lands on 58.
  if (auto m = moved_.find(id); m != moved_.end()) id = m->second;
  const std::vector<long> rows = a.modifiedRows();
  if (id < 0 && !holds(rows, id)) id = 0;
  if (id > static_cast<long>(a.recordCount())) id = 0;
  if (id == 0) a.goTop();
  else a.goRow(id);
}

// Settles on a row that is not deleted, looking forward first, then back. With rows 1 to 5 and the
// last two deleted, starting from 4 runs off the end, turns at 5 and stops on 3. An id of 0 means
// the current row.
void Editor::skiptonotdeleted(long id) {
  table::WorkArea& a = area(0);
  if (id == 0 && !a.eof()) id = a.rowId();
  {
    // The starting row is often the one just deleted, and it can be reached only while deleted
    // rows are visible.
    ShowDeleted visible(session_);
    go(id);
    // A new row that is not deleted is already a good place to stop.
    if (a.rowId() < 0 && !a.isDeleted()) {
      view_->refresh();
      return;
    }
    if (a.rowId() < 0) a.goTop();
    while (!a.eof() && a.isDeleted()) a.skip();
    if (a.eof()) {
      a.goBottom();
      while (!a.bof() && !a.eof() && a.isDeleted()) a.skip(-1);
      if (a.bof() || a.isDeleted()) a.goTop();
    }
  }
  if (!a.eof() && a.isDeleted()) a.goTop();  // every row is deleted: no current record
  view_->refresh();
}

// Returns the new row's id, or the id of the row it started from when the table is full, so a
// caller can go to the result either way. The hook gets C before a copy is read, B before the
// append, N after it, S once copied values are in, and E at the end.
long Editor::addnewrecord(bool copy, size_t page) {
  table::WorkArea& a = area(page);
  const long noted = a.eof() ? 0 : a.rowId();
  if (static_cast<long>(a.recordCount()) >= config_.maxreccount) {
    frame::ask_message(1705, {alias(page), std::to_string(config_.maxreccount)}, "exclaim", {"Ok"});
    return noted;
  }
  auto hook = [&](char letter) {
    if (copycurrentrecord) copycurrentrecord(letter, page);
    // The hook may select another area; the code after it relies on this page being current.
    area(page);
  };
  if (addtype) addtype(copy, page);
  // The values are read before the append, because appending moves the pointer to the new blank
  // row. With no current row the list stays empty and the copy is a blank row.
  std::vector<std::pair<std::string, Value>> copied;
  if (copy) {
    hook('C');
    if (!a.eof())
      for (const table::FieldDef& f : a.table().fields()) copied.emplace_back(f.name, a.field(f.name));
  }
  hook('B');
  // The new row lives in the buffer until Save: nobody else sees it, a revert leaves nothing.
  a.appendBlank();
  hook('N');
  // Read after the N hook, so that hook must leave the pointer on the new row.
  const long id = a.rowId();
  if (copy) {
    a.replace(copied);
    hook('S');
  } else if (const std::string& f = a.filter(); !f.empty()) {
    // A filter "FIELD = value": the new row gets the value, so it stays inside the filter.
    const size_t eq = f.find('=');
    // Everything before the first "=" is the field name. A filter like QTY >= 5 yields the name
    // "QTY >", which matches no field, so the new row is left as it is.
    const std::string field = upper(trim(f.substr(0, eq == std::string::npos ? 0 : eq)));
    std::string value = trim(eq == std::string::npos ? std::string() : f.substr(eq + 1));
    // Takes off the second sign of a "==" comparison.
    if (!value.empty() && value[0] == '=') value = trim(value.substr(1));
    for (const table::FieldDef& def : a.table().fields()) {
      if (def.name != field) continue;
      try {
        // Drops the first and last characters, which are the quotes: "A1" with its quotes is four
        // characters long and leaves A1.
        if (def.type == 'C' && value.size() >= 2) a.replace(field, Value::text(value.substr(1, value.size() - 2)));
        else if (def.type == 'D') a.replace(field, expr::evaluate(value, a));
        else if (is_number_type(def.type)) a.replace(field, Value::number(std::atof(value.c_str())));
      } catch (const XbaseError&) {
      }
    }
  }
  // The S hook or an evaluation may have moved the pointer, and the E hook should see the new row.
  a.goRow(id);
  hook('E');
  show(buttons_now());
  area(page);
  return id;
}

// Decides between a blank row, a copy and the special case, then leaves the work to
// addnewrecord(). Returns 0 when adding is barred, the table is full or the user cancels.
long Editor::add(const std::string& kind, bool no_copy_question, size_t page, bool copy) {
  table::WorkArea& a = area(page);
  if (!allowed('A')) return 0;
  // The hook can refuse to let go of the record being edited; nothing is added then.
  if (page == 0 && editfields && !a.eof() && !editfields()) return 0;
  if (static_cast<long>(a.recordCount()) >= config_.maxreccount) {
    frame::ask_message(1705, {alias(page), std::to_string(config_.maxreccount)}, "exclaim", {"Ok"});
    if (page == 0) remember_key();
    enable_buttons();
    area(page);
    return 0;
  }
  const std::string k = text::lower(kind);
  const bool plain = no_copy_question || (k == "order" && !confirm("CopyOrders"));
  // Bundles come from kits on the order editor's second page only.
  const bool bundles = k == "bundle" && page == 1 && upper(config_.name) == "ORDER_EDIT";
  enum class Mode { Cancel, Blank, Copy, Special } mode = Mode::Blank;
  if (plain) {
    // Without a question, a copy is made only when the caller asked for one and there is a row to
    // copy.
    mode = no_copy_question && copy && !a.eof() ? Mode::Copy : Mode::Blank;
  } else if (!a.eof()) {
    std::vector<std::string> buttons = {"Yes", "No", "Cancel"};
    if (k == "order") buttons.push_back("From Kit");
    else if (k == "kit") buttons.push_back("From Order");
    else if (bundles) buttons.push_back("From Kit(s)");
    // The fourth button is offered only for orders, kits and bundles, so Special cannot come from
    // a plain add. A closed dialog falls to the default and cancels.
    switch (frame::ask_message(1709, {}, "question", buttons)) {
      case 1: mode = Mode::Copy; break;
      case 2: mode = Mode::Blank; break;
      case 4: mode = Mode::Special; break;
      default: mode = Mode::Cancel;
    }
  } else {
    // The table is empty, so there is nothing to copy. Message 0 means no question is needed and a
    // blank row is added.
    int message = 0;
    if (k == "order") message = 4306;
    else if (k == "kit") message = 4307;
    else if (bundles && confirm("AddItemsFromKits", "T", true)) message = 4308;
    if (message) {
      const int answer = frame::ask_message(message, {}, "question", {"Yes", "No", "Cancel"});
      mode = answer == 1 ? Mode::Special : answer == 2 ? Mode::Blank : Mode::Cancel;
    }
  }
  area(page);
  long id = 0;
  if (mode != Mode::Cancel) {
    // The order's name is kept so that the same order can be made descending again once the row
    // has been added.
    const std::string order = a.order();
    const bool descending = a.descending();
    if (descending) a.setOrder(order, false);
    // The kit and order copies ("K", "I") are the order editors' business; here they add blank.
    id = addnewrecord(mode == Mode::Copy, page);
    if (descending) a.setOrder(order, true);
    go(id, page);
  }
  if (page == 0) remember_key();
  enable_buttons();
  view_->refresh();
  area(page);
  return mode == Mode::Cancel ? 0 : id;
}

// Returns the selected ids still undecided, so the caller can keep them selected. Cancelling at 7
// in 3, 7, 9 returns 7 and 9; rows answered No are not returned. When deleting is barred the whole
// selection comes back.
std::vector<long> Editor::delete_records(std::optional<std::vector<long>> selected, size_t page) {
  table::WorkArea& a = area(page);
  if (!allowed('D')) return selected.value_or(std::vector<long>{});
  const long noted = a.eof() ? 0 : a.rowId();
  bool asking = confirm("ConfirmDelete");
  // Set before the hook runs, since deletespecial can clear it to veto the deletion.
  oktodelete = true;
  bool deleted_any = false;
  if (page == 0 && deletespecial) {
    deletespecial();
    area(0);
  }
  // A row never written is simply dropped from the buffer; a stored one is marked deleted.
  auto delete_here = [&] {
    if (a.rowId() < 0) a.tableRevert(false);
    else a.deleteRecord();
    deleted_any = true;
  };
  std::vector<long> remaining;
  if (oktodelete && selected) {
    std::vector<long> ids = *selected;
    // Stored records come first in rising order, then buffered rows by distance from zero: -2, 7,
    // 3, -1 becomes 3, 7, -1, -2.
    std::sort(ids.begin(), ids.end(), [](long x, long y) { return (x < 0) != (y < 0) ? x > 0 : std::abs(x) < std::abs(y); });
    const bool single = ids.size() < 2;
    for (size_t i = 0; i < ids.size(); ++i) {
      a.goRow(ids[i]);
      if (asking) {
        page == 0 ? view_->highlight(ids[i]) : view_->highlight_row(page, ids[i]);
        area(page);
        const int answer = single ? frame::ask_message(1708, {}, "question", {"Yes", "No"})
                                  : frame::ask_message(1708, {}, "question", {"Yes", "Yes \\<All", "No", "Cancel"});
        // With one row the buttons are just Yes and No, so answer 2 means No there, while with
        // several it means Yes All.
        if (single ? answer != 1 : answer == 3) continue;
        if (!single && answer != 1 && answer != 2) {
          remaining.assign(ids.begin() + static_cast<long>(i), ids.end());
          break;
        }
        if (answer == 2) asking = false;
      }
      delete_here();
    }
  } else if (oktodelete && !a.eof()) {
    if (!asking || frame::ask_message(1708, {}, "question", {"Yes", "No"}) == 1) delete_here();
  }
  // Detail pages stop here: moving to a neighbour, remembering the key and refreshing the view
  // belong to page 0.
  if (page > 0) {
    enable_buttons();
    area(page);
    return remaining;
  }
  // The noted row may be gone, so a deletion looks for the nearest live row; otherwise the pointer
  // simply returns.
  if (deleted_any) skiptonotdeleted(noted);
  else go(noted);
  remember_key();
  enable_buttons();
  view_->refresh();
  return remaining;
}

// When the edit hook refuses, the search is skipped and the result is false, but the key, buttons
// and view are still brought up to date.
bool Editor::locate() {
  table::WorkArea& a = area(0);
  const bool ran = !(editfields && !a.eof() && !editfields());
  if (ran && locatespecial) {
    locatespecial();
    area(0);
  }
  remember_key();
  enable_buttons();
  view_->refresh();
  return ran;
}

// Finds the first row whose key starts with the text, ignoring case, and stays on it. Numeric keys
// are matched as digits, so "12" finds 1204. An empty prefix matches the first row; no match goes
// back to where it was.
bool Editor::find_key(const std::string& prefix) {
  table::WorkArea& a = area(0);
  const long here = a.eof() ? 0 : a.rowId();
  const std::string wanted = upper(trim(prefix));
  for (a.goTop(); !a.eof(); a.skip()) {
    const Value v = key_value(0);
    const std::string key = upper(v.isNumeric() ? trim(expr::strText(v.asNumber(), 20, 0)) : rtrim(v.asText()));
    if (key.rfind(wanted, 0) == 0) return true;
  }
  go(here);
  return false;
}

// ---- the save walk ----

ChangeList Editor::fieldlist(size_t page) {
  table::WorkArea& a = area(page);
  const std::vector<GridColumn> columns = page == 0 ? view_->columns() : std::vector<GridColumn>{};
  // Detail pages, and a view without columns, get their list straight from the table's fields.
  if (columns.empty()) return fieldlist_of(a.table().fields());
  std::vector<std::string> faults;
  // Faulty columns do not stop the walk: each is logged, the user is told once, and the list that
  // could be made is still returned.
  ChangeList list = createfieldlist(a.table().fields(), columns, &faults);
  if (faults.empty()) return list;
  frame::ErrorLog log(p_.datadir);
  for (const std::string& note : faults) {
    frame::ErrorReport r;
    r.error_message = "Unknown member CHEADER1";
    r.sending_program = "xxx";
    r.note = note;
    log.append(frame::error_block(p_, r, p_.clock->now()));
  }
  frame::ask_message(2, {}, "exclaim", {"Ok"});
  area(page);
  return list;
}

Value Editor::key_value(size_t page) { return expr::evaluate(config_.pages[page].keyfield, area(page)); }

// Collects only modified rows whose key equals the record's, so unchanged details are not touched
// by a save or revert. Ids are gathered first, because callers move the pointer while working
// through them.
std::vector<long> Editor::detail_rows(size_t page, const Value& key) {
  std::vector<long> out;
  if (!has_page(page) || config_.pages[page].keyfield.empty()) return out;
  table::WorkArea& a = area(page);
  const long here = a.eof() ? 0 : a.rowId();
  for (long id : a.modifiedRows()) {
    a.goRow(id);
    if (same_key(expr::evaluate(config_.pages[page].keyfield, a), key)) out.push_back(id);
  }
  if (here) a.goRow(here);
  return out;
}

// It is all or nothing: if one row cannot be locked, the locks already taken are released.
// Buffered rows need none, as there is no stored record yet. The pointers are left on the last
// rows visited.
bool Editor::lock_all(std::vector<Held>& rows) {
  for (const Held& r : rows) {
    table::WorkArea& a = area(r.page);
    a.goRow(r.id);
    if (r.id > 0 && !frame::rlocker(p_, session_, alias(r.page))) {
      unlock_all();
      return false;
    }
  }
  return true;
}

void Editor::unlock_all() {
  for (size_t p = 0; p < config_.pages.size(); ++p)
    if (has_page(p)) area(p).unlock();
}

// Returns the id of another live row with the same duplicate key, or 0, and puts back the order
// and the row. On page 0, if the index holds 5 (deleted), 9 (this row) and 12 under one key, the
// answer is 12.
int Editor::duplicate_of(size_t page) {
  const Page& pg = config_.pages[page];
  table::WorkArea& a = area(page);
  const long id = a.rowId();
  const Value key = expr::evaluate(pg.dupekey, a);
  const std::string order = a.order();
  const bool descending = a.descending();
  long dup = 0;
  {
    ShowDeleted visible(session_);
    a.setOrder(pg.dupetag);
    for (bool found = a.seek(key); found && !a.eof(); a.skip()) {
      // The index keeps equal keys together, so the first different key ends the search.
      if (!same_key(expr::evaluate(pg.dupekey, a), key)) break;
      if (a.rowId() == id) continue;
      if (!a.isDeleted()) {
        dup = a.rowId();
        break;
      }
      if (page > 0) break;
    }
    a.setOrder(order, descending);
  }
  a.goRow(id);
  return static_cast<int>(dup);
}

// Applies the review's choices to one row: true keeps this user's value, false takes the stored
// one. Entries that are unchanged or for information are left alone.
bool Editor::apply_cleared(Held& r, const std::vector<bool>& overwrite) {
  table::WorkArea& a = area(r.page);
  a.goRow(r.id);
  for (size_t i = 0; i < r.list.size() && i < overwrite.size(); ++i) {
    if (!r.list[i].changed || r.list[i].info) continue;
    // The last entry of the list stands for the deletion mark, not for a field.
    if (i + 1 == r.list.size()) {
      // The user's decision on a deletion is written whichever way it went: kept, the mark as
      // this user read it; cleared, the stored one. A record this user keeps over another's
      // deletion comes back whole, as this user has it, not as the deletion left it blanked.
      const bool keep_mine = overwrite[i];
      if (keep_mine && a.currentDeleted() && !a.isDeleted())
        for (const table::FieldDef& f : a.table().fields()) a.replace(f.name, a.field(f.name));
      if (keep_mine ? a.isDeleted() : a.currentDeleted()) a.deleteRecord();
      else a.recall();
    } else if (!overwrite[i]) {
      // If this user typed 5 and the table now holds 8, clearing the choice puts 8 in the buffer,
      // so the save writes 8 back.
      a.replace(r.list[i].field, a.currentValue(r.list[i].field));
    }
  }
  if (a.isDeleted()) frame::blankcurrentrecord(session_);
  return true;
}

// Locks every row, tests its key and compares it with what is stored, until a pass with
// every lock held finds nothing new; the user decides with no lock held.
bool Editor::settle(std::vector<Held>& rows) {
  // A true result normally leaves the locks held for write(). The exception is a duplicate record
  // the user gave up: rows is then empty and nothing is locked, so nothing gets written.
  const bool compare = confirm("ConfirmOverwrite");
  // Each question releases the locks, and others may change rows meanwhile, so the checks start
  // over afterwards. The limit keeps a steadily changing record from looping for ever.
  for (int pass = 0; pass < 100; ++pass) {
    if (!lock_all(rows)) return false;
    bool again = false;
    for (size_t i = 0; i < rows.size() && !again; ++i) {
      Held& r = rows[i];
      if (config_.pages[r.page].dupetag.empty()) continue;
      table::WorkArea& a = area(r.page);
      a.goRow(r.id);
      // An empty key is no key: the clean-up after the save clears such rows.
      if (a.isDeleted() || expr::evaluate(config_.pages[r.page].dupekey, a).isEmpty() || !duplicate_of(r.page))
        continue;
      unlock_all();
      if (r.page == 0) view_->highlight(r.id);
      // Delete only for a row never stored; a stored record whose key was edited is reverted.
      const bool fresh = r.id < 0;
      if (frame::ask_message(4313, {}, "question", {fresh ? "Delete" : "Revert", "Correct"}) != 1) {
        // Tells save() that the user wants to correct the record, which stops the walk instead of
        // moving to the next one.
        cancelsave = true;
        return false;
      }
      if (r.page == 0) {
        area(0).goRow(r.id);
        // The details go first, because they are found by the record's key, and reverting the
        // record would change or remove that key.
        revertdetails();
        area(0).goRow(r.id);
        area(0).tableRevert(false);
        rows.clear();
        return true;
      }
      a.goRow(r.id);
      a.tableRevert(false);
      // Only this detail row is dropped; the record and its other details go through another pass.
      rows.erase(rows.begin() + static_cast<long>(i));
      again = true;
    }
    if (again) continue;
    if (!compare) {
      for (const Held& r : rows) {
        area(r.page).goRow(r.id);
        if (area(r.page).isDeleted()) frame::blankcurrentrecord(session_);
      }
      return true;
    }
    for (Held& r : rows) {
      if (r.id < 0) continue;  // nobody else has a row never written
      area(r.page).goRow(r.id);
      if (frame::checkinterimchange(session_, alias(r.page), r.list, false) == 0) continue;
      unlock_all();
      if (r.page == 0) view_->highlight(r.id);
      std::vector<bool> overwrite(r.list.size());
      // The choices start with this user's changes kept; the review can clear them one by one.
      for (size_t i = 0; i < r.list.size(); ++i) overwrite[i] = r.list[i].changed && !r.list[i].info;
      if (reviewer_.interim_changes(r.list, overwrite) != InterimAnswer::Ok) {
        cancelsave = true;  // the record stays unsaved, as the user left it
        return false;
      }
      apply_cleared(r, overwrite);
      again = true;
      break;
    }
    if (!again) return true;
  }
  unlock_all();
  return false;
}

// The record first, then its detail rows: a refused record leaves no detail row written.
bool Editor::write(std::vector<Held>& rows) {
  // Runs while the locks from settle() are held. A refused record returns at once, while a refused
  // detail row only makes the result false and the remaining rows are still tried.
  bool ok = true;
  for (Held& r : rows) {
    table::WorkArea& a = area(r.page);
    a.goRow(r.id);
    try {
      a.tableUpdate(false, true);
    } catch (const XbaseError&) {
      if (r.page == 0) return false;
      ok = false;
      continue;
    }
    if (a.eof()) continue;
    if (r.id < 0) moved_[r.id] = a.rowId();
    // Noted for blankdeleted(), which looks only at rows this editor has written.
    written_[alias(r.page)].insert(a.recno());
    r.id = a.rowId();
  }
  return ok;
}

// Saves the current record with its modified details. Having no record, or a new row without a
// key, counts as success, since there is nothing to store.
bool Editor::savepage1() {
  cancelsave = false;
  table::WorkArea& a = area(0);
  if (a.eof()) return true;
  // This holds only for new rows. A stored record whose key was emptied is still written, and
  // blankdeleted() clears it afterwards.
  if (a.rowId() < 0 && !config_.pages[0].keyfield.empty() && key_value(0).isEmpty()) {
    a.tableRevert(false);  // a new row left without a key is no record: nothing to write
    return true;
  }
  // The record must be the first entry: write() handles the rows in order, and the code below
  // relies on rows[0].
  std::vector<Held> rows{{0, a.rowId(), fieldlist_once(0)}};
  const Value key = key_value(0);
  for (size_t p = 1; p < config_.pages.size(); ++p)
    for (long id : detail_rows(p, key)) rows.push_back({p, id, fieldlist_once(p)});
  area(0).goRow(rows[0].id);
  const bool settled = settle(rows);
  bool ok = settled && write(rows);
  unlock_all();
  // The list is empty when settle() gave the record up. Otherwise write() has replaced a new row's
  // id with its stored one.
  if (!rows.empty()) go(rows[0].id);
  return ok;
}

// Succeeds only when exactly one row was reverted.
bool Editor::revertpage1() { return area(0).tableRevert(false) == 1; }

// The record's detail rows, the last table first; an earlier table stays as it is when a
// later one could not be reverted.
bool Editor::revertdetails() {
  table::WorkArea& a = area(0);
  const long here = a.rowId();
  const Value key = key_value(0);
  bool ok = true;
  // With three pages p takes the values 2 and 1 and stops before page 0. A failure ends the walk
  // over tables, but the remaining rows of the same table are still tried.
  for (size_t p = config_.pages.size(); p-- > 1 && ok;) {
    for (long id : detail_rows(p, key)) {
      area(p).goRow(id);
      if (area(p).tableRevert(false) != 1) ok = false;
    }
  }
  area(0).goRow(here);
  return ok;
}

// Rows this editor wrote that are blank (no key) or deleted with a key: deleted and blanked.
bool Editor::blankdeleted() {
  bool ok = true;
  for (size_t p = 0; p < std::min<size_t>(2, config_.pages.size()); ++p) {
    if (!has_page(p) || config_.pages[p].keyfield.empty()) continue;
    table::WorkArea& a = area(p);
    const long here = a.eof() ? 0 : a.rowId();
    ShowDeleted visible(session_);
    for (uint32_t recno : written_[alias(p)]) {
      if (recno > a.recordCount()) continue;
      a.go(recno);
      const bool empty = expr::evaluate(config_.pages[p].keyfield, a).isEmpty();
      // Passes over the two settled cases: a live row with a key, and a deleted row already blank.
      // Left are a live row with an empty key and a deleted row that still has one.
      if (a.isDeleted() == empty) continue;
      if (!frame::rlocker(p_, session_, alias(p), true)) {
        ok = false;
        continue;
      }
      a.deleteRecord();
      frame::blankcurrentrecord(session_);
      try {
        a.tableUpdate(false, true);
      } catch (const XbaseError&) {
        // Takes the failed change out of the buffer again, so it does not stay behind as a pending
        // edit.
        a.tableRevert(false);
        ok = false;
      }
      a.unlock();
    }
    if (here > 0 && here <= static_cast<long>(a.recordCount())) a.goRow(here);
  }
  written_.clear();
  area(0);
  return ok;
}

// Keeps one list per page for the length of a walk, so column faults are reported once and not for
// each record. save() and revert() clear the lists first, so new grid columns are picked up.
ChangeList Editor::fieldlist_once(size_t page) {
  if (lists_.size() <= page) lists_.resize(page + 1);
  if (lists_[page].empty()) lists_[page] = fieldlist(page);
  return lists_[page];
}

// Does nothing unless a second table is configured and open. A failure here is ignored and does
// not change the result of the walk.
void Editor::empty_work_table() {
  if (config_.database2.empty()) return;
  if (!session_.find(upper(std::filesystem::path(config_.database2).stem().string()))) return;
  table::WorkArea& w = session_.select(upper(std::filesystem::path(config_.database2).stem().string()));
  try {
    for (w.goTop(); !w.eof(); w.skip()) w.deleteRecord();
    if (w.buffered()) w.tableUpdate(true, true);
  } catch (const XbaseError&) {
  }
  area(0);
}

// go() follows a row that was written under a new id, so the user returns to the same record; if
// it was deleted, a live neighbour is chosen.
void Editor::after_walk(long noted) {
  go(noted);
  table::WorkArea& a = area(0);
  if (!a.eof() && a.isDeleted()) skiptonotdeleted(a.rowId());
  remember_key();
  enable_buttons();
  view_->refresh();
}

// The question of a walk about the highlighted record: its changes in the review dialog, or
// the plain question when no column shows them; a dialog that cannot open counts as Cancel.
Answer Editor::ask_about(long id, char mode, int message) {
  view_->highlight(id);
  area(0).goRow(id);
  // A copy, so nothing done to it here reaches the list kept for the rest of the walk. The walk
  // must have filled lists_[0] before asking.
  ChangeList list = lists_[0];
  const bool deleted = area(0).isDeleted();
  const Answer a = frame::checkinterimchange(session_, alias(0), list, true) > 0
                       ? reviewer_.save_revert(list, mode, deleted)
                       : ask_record(message, deleted);
  return a == Answer::None ? Answer::Cancel : a;
}

// Walks the modified records and returns true only if each was stored and none is left in the
// buffer. Records after a cancel stay pending.
bool Editor::save(bool force_all, bool close_click) {
  table::WorkArea& a = area(0);
  if (!close_click && editfields && !a.eof() && !editfields()) return false;
  if (before_walk) before_walk();
  const bool saveall = confirm("SaveAll", "F");
  const long noted = a.eof() ? 0 : a.rowId();
  lists_.clear();
  for (size_t p = 0; p < config_.pages.size(); ++p)
    if (has_page(p)) fieldlist_once(p);
  // The ids are taken once, since saving changes the list of modified rows; each is checked again
  // before use, as it may have left the buffer meanwhile.
  const std::vector<long> ids = area(0).modifiedRows();
  const bool multiple = !force_all && ids.size() >= 2;
  // A single changed record is saved without a question, and so are several when forced or when
  // the SaveAll setting is on.
  bool asking = multiple && !saveall;
  bool result = true;
  enum class Stop { None, Cancel, Correct } stop = Stop::None;
  {
    ShowDeleted visible(session_);
    for (long id : ids) {
      if (!holds(area(0).modifiedRows(), id)) continue;
      area(0).goRow(id);
      Answer answer = Answer::Yes;
      if (asking) answer = ask_about(id, 'S', 4311);
      if (answer == Answer::YesAll) {
        asking = false;  // this record and the later ones, never the ones answered No
        answer = Answer::Yes;
      }
      if (answer == Answer::Cancel) {
        stop = Stop::Cancel;
        break;
      }
      if (answer == Answer::No) {
        // A multi-page form gives the record and its detail rows back their stored values; the
        // one-grid form leaves the record as it is.
        if (!multipage || !revertdetails() || !revertpage1()) result = false;
        continue;
      }
      if (!savepage1()) {
        result = false;
        // Other failures go on to the next record; only the wish to correct one ends the walk.
        if (cancelsave) {
          stop = Stop::Correct;
          break;
        }
      }
    }
  }
  const bool left = !area(0).modifiedRows().empty();
  // The clean-up waits until nothing is pending, and a failure in it still turns the result false.
  if (!left && result) {
    empty_work_table();
    result = blankdeleted();
  }
  if (left || !result) {
    result = false;
    // A cancel gets no message, as the user chose it. A stop to correct is mentioned only when
    // several records were being saved.
    if (stop == Stop::None) frame::ask_message(1703, {}, "exclaim", {"Ok"});
    else if (stop == Stop::Correct && multiple) frame::ask_message(4312, {}, "exclaim", {"Ok"});
  }
  after_walk(noted);
  return result;
}

// The mirror of save(): answering No to reverting a record saves it through the same checks. The
// result is true only when nothing is left modified.
bool Editor::revert(bool force_all, bool /*close_click*/) {
  table::WorkArea& a = area(0);
  if (before_walk) before_walk();
  const bool revertall = confirm("RevertAll", "F");
  const long noted = a.eof() ? 0 : a.rowId();
  lists_.clear();
  fieldlist_once(0);
  const std::vector<long> ids = a.modifiedRows();
  bool asking = !force_all && !revertall && ids.size() >= 2 && ids[1] > 0;
  bool result = true;
  bool cancelled = false;
  {
    ShowDeleted visible(session_);
    for (long id : ids) {
      if (!holds(area(0).modifiedRows(), id)) continue;
      area(0).goRow(id);
      Answer answer = Answer::Yes;
      if (asking) answer = ask_about(id, 'R', 4309);
      if (answer == Answer::YesAll) {
        asking = false;
        answer = Answer::Yes;
      }
      if (answer == Answer::Cancel) {
        cancelled = true;
        break;
      }
      if (answer == Answer::No) {
        if (!savepage1()) result = false;
        continue;
      }
      // The details are matched by the record's key as edited, so they must be reverted before the
      // record itself.
      if (!revertdetails() || !revertpage1()) result = false;
    }
  }
  const bool left = !area(0).modifiedRows().empty();
  if (!left && result) {
    empty_work_table();
  } else {
    result = false;
    if (!cancelled) frame::ask_message(1704, {}, "exclaim", {"Ok"});
  }
  after_walk(noted);
  return result;
}

// ---- closing ----

std::vector<std::string> Editor::field_state_block(size_t page) {
  // Describes the page's first modified row for the log, and returns nothing when no row is
  // modified.
  table::WorkArea& a = area(page);
  const std::vector<long> rows = a.modifiedRows();
  if (rows.empty()) return {};
  const long here = a.eof() ? 0 : a.rowId();
  a.goRow(rows.front());
  const DateTime now = p_.clock->now();
  std::string states = std::to_string(static_cast<int>(a.deletedState()));
  const std::vector<table::FieldDef> fields = a.table().fields();
  // The digits start with the deletion state, followed by one state for each field in table order.
  for (const table::FieldDef& f : fields) states += std::to_string(static_cast<int>(a.fieldState(f.name)));
  std::string recno = std::to_string(rows.front());
  // Right-aligns the number in six places: "42" gets four blanks in front, and a longer number is
  // left as it is.
  recno.insert(0, recno.size() < 6 ? 6 - recno.size() : 0, ' ');
  std::vector<std::string> lines = {
      "Date of close with unapplied changes = " + frame::date_text(now) + " at " + frame::time_text(now),
      frame::version_line(p_),
      "User ID: " + p_.identity,
      "Program = " + config_.name,
      "Table : " + a.alias() + "  Record Nbr: " + recno + "  Fieldstates: " + states,
      "Fields Changed: "};
  // A new row's untouched fields do not count as changes, so only fields with something entered
  // are listed.
  auto changed = [](table::FieldState s) {
    return s != table::FieldState::Unchanged && s != table::FieldState::AppendedUnchanged;
  };
  const auto tf = [](bool b) { return std::string(b ? "T" : "F"); };
  if (changed(a.deletedState()))
    lines.push_back("deleted()   Current Value: " + tf(a.isDeleted()) + "   Old Value: " + tf(a.oldDeleted()));
  for (const table::FieldDef& f : fields)
    if (changed(a.fieldState(f.name)))
      lines.push_back(f.name + "   Current Value: " + value_text(a.field(f.name), f) +
                      "   Old Value: " + value_text(a.oldValue(f.name), f));
  lines.push_back(frame::kDashes);
  lines.push_back(" ");
  if (here) a.goRow(here);
  return lines;
}

// Returns true when the editor may close: nothing was pending, or the chosen save or revert
// succeeded. Pending values are logged before the question, so they are recorded whatever the
// answer, except on an automatic close.
bool Editor::close(bool from_destroy, bool automatic) {
  table::WorkArea& a = area(0);
  if (!from_destroy && editfields && !a.eof() && !editfields()) return false;
  bool any = false;
  frame::ErrorLog log(p_.datadir);
  for (size_t p = 0; p < config_.pages.size(); ++p) {
    if (!has_page(p) || !area(p).buffered() || area(p).modifiedRows().empty()) continue;
    any = true;
    if (!automatic) log.append(field_state_block(p));
  }
  area(0);
  if (!any) {
    remember_key();
    return true;
  }
  // Save All also stands when no question is asked: on an automatic close, with the SaveClose
  // setting, or while being destroyed without a shutdown handler.
  int choice = 1;  // Save All
  if (!automatic && !confirm("SaveClose", "F", true)) {
    if (!from_destroy) choice = frame::ask_message(1710, {}, "exclaim", {"Save All", "Revert All", "Cancel"});
    else if (shutdown_handler) choice = frame::ask_message(1710, {}, "exclaim", {"Save All", "Revert All"});
  }
  // Cancel or a dismissed dialog matches neither number and gives false, leaving the changes in
  // the buffer.
  const bool ok = choice == 1 ? save(true, true) : choice == 2 ? revert(true, true) : false;
  if (ok) remember_key();
  return ok;
}

// The last chance for pending changes: they are saved or asked about, and whatever remains is then
// dropped from the buffers. It cannot refuse, so the results of save() and close() are not used.
void Editor::destroy() {
  if (!pending()) return;
  if (closesaveerror) {
    // Saved through every check, never forced over them; the values are logged first.
    frame::ErrorLog log(p_.datadir);
    for (size_t p = 0; p < config_.pages.size(); ++p)
      if (has_page(p)) log.append(field_state_block(p));
    save(true, true);
  } else {
    close(true);
  }
  // What could not be saved goes (its values are in the log).
  for (size_t p = 0; p < config_.pages.size(); ++p)
    if (has_page(p)) area(p).tableRevert(true);
}

// ---- remembered key and columns ----

std::string Editor::remembered_key_text() {
  // Uses the same expression and rounding as load(), so the text stored here can be matched when
  // the editor next opens.
  table::WorkArea& a = area(0);
  const std::string expr = config_.settingskey.empty() ? config_.pages[0].keyfield : config_.settingskey;
  if (a.eof() || expr.empty()) return {};
  const Value v = expr::evaluate(expr, a);
  return v.isNumeric() ? std::to_string(std::lround(v.asNumber())) : rtrim(v.asText());
}

void Editor::remember_key() {
  if (config_.settingsfield.empty()) return;
  const std::string key = remembered_key_text();
  // An empty key, as on an empty table, does not overwrite the last one remembered.
  if (!key.empty()) settings_.set("VyCommon", config_.settingsfield, key);
}

// Gives the 1-based position of the column showing a key, or 1 when none matches. Table prefixes
// count only when both sides have one.
int findcolumnnbr(const std::string& key, const std::vector<std::string>& controlsources) {
  std::string k = upper(trim(key));
  for (size_t j = 0; j < controlsources.size(); ++j) {
    std::string s = upper(trim(controlsources[j]));
    const size_t sdot = s.find('.'), kdot = k.find('.');
    if (sdot == std::string::npos && kdot != std::string::npos) {
      // The key "machine.pcode+desc" against the source "pcode" loses its prefix and then the part
      // from the plus sign, leaving PCODE, which matches.
      k = k.substr(kdot + 1);
      k = k.substr(0, k.find('+'));
    } else if (sdot != std::string::npos && kdot != std::string::npos && k.find('+') != std::string::npos) {
      k = k.substr(0, k.find('+'));
    } else if (sdot != std::string::npos && kdot == std::string::npos) {
      s = s.substr(sdot + 1);
    }
    if (s == k) return static_cast<int>(j) + 1;
  }
  return 1;
}

// Finds the USER fields of an open table that have a caption in userflds and no column yet. The
// result is empty when the table is not open or userflds is missing.
std::vector<UserColumn> addusercolms(frame::Program& program, table::Session& session, const std::string& table,
                                     const std::vector<std::string>& column_names) {
  std::vector<UserColumn> out;
  const std::string name = upper(std::filesystem::path(table).stem().string());
  table::WorkArea* target = session.find(name);
  if (!target || !frame::file_exists(program.datadir, "userflds.dbf")) return out;
  const std::vector<table::FieldDef> fields = target->table().fields();
  frame::TableUse use(program, session, "userflds");
  if (!use.ok()) return out;
  table::WorkArea& u = use.area();
  for (const table::FieldDef& f : fields) {
    if (f.name.rfind("USER", 0) != 0) continue;
    // USER1 is taken as shown when a column named COLUMN_USER1 exists, in any case.
    const std::string column = upper("Column_" + f.name);
    if (std::any_of(column_names.begin(), column_names.end(), [&](const std::string& c) { return upper(c) == column; }))
      continue;
    // The first row for this table and field decides: with a blank caption the field gets no
    // column, even if a later row has one.
    for (u.goTop(); !u.eof(); u.skip()) {
      if (upper(trim(u.field("DBF_NAME").asText())) != name || upper(trim(u.field("FIELD_NAME").asText())) != f.name)
        continue;
      const std::string caption = trim(u.field("HEAD_NAME").asText());
      if (!caption.empty()) out.push_back({f.name, caption, f.type});
      break;
    }
  }
  return out;
}

}  // namespace vy::editors
