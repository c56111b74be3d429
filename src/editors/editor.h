// The one-grid record editor without its window: a shared table under optimistic table
// buffering in a table session of the editor's own, with the record commands the editor's
// buttons run (add, delete, save, revert, close) and the checks a save makes.
//
// Everything the user types stays in the buffer until Save, new rows included: nothing is
// written before a save, and a revert leaves nothing behind. A save goes record by record:
// each record and its detail rows (rows of the detail tables whose key equals the record's)
// are locked, tested for a duplicate key and compared with what other users stored since
// they were read; the user settles each field another user changed (`interim_changes`);
// then, with every lock held and nothing new found, the record is written first and its
// detail rows after it, each row writing only the fields this user changed. The clean-up
// after a save touches only rows this editor wrote.
//
// Questions go through the frame's prompt and the `Reviewer`; the window (`EditorView`) is
// told where the record pointer went and which buttons are live.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "editors/review.h"
#include "frame/program.h"
#include "platform/table/session.h"

namespace vy {
class Settings;
}

namespace vy::editors {

// A table of the editor: the grid's own (first) or a detail table.
struct Page {
  std::string database;  // the table's file name in the data folder (its alias upper-cased)
  std::string keyfield;  // key expression; a detail row belongs to the record of equal key
  std::string dupetag;   // index tag of the duplicate test; empty: no test
  std::string dupekey;   // the test's key expression
};

struct EditorConfig {
  std::string name = "ONEGRID";  // the form's name, for the log
  std::vector<Page> pages;       // [0] the grid's table, then detail tables
  std::string settingsfield;     // registry value (section VyCommon) of the remembered key
  std::string settingskey;       // remembered instead of `keyfield` when set
  std::string database2;         // a work table emptied after a complete save
  std::string userrestrictions;  // A no add, D no delete, R no recall, C no change
  long maxreccount = 65000;
};

struct Buttons {
  bool add = false, del = false, recall = false, print = false, locate = false, grid = false;
  bool save = false, revert = false;
  friend bool operator==(const Buttons&, const Buttons&) = default;
};

// What the engine asks of its window; the default does nothing (a hidden editor).
class EditorView {
 public:
  virtual ~EditorView() = default;
  virtual std::vector<GridColumn> columns() { return {}; }
  // The record pointer moved, or rows came or went: show the area as it is.
  virtual void refresh() {}
  // Shows this record alone as selected (the highlighted record of a question).
  virtual void highlight(long /*id*/) { refresh(); }
  // The same for a row of a detail table (`page` from 1).
  virtual void highlight_row(size_t /*page*/, long /*id*/) { refresh(); }
  virtual void buttons(const Buttons&) {}
};

enum class LoadResult { Open, NoTable, TooManyRecords, Missing };

// The load step's work besides opening the tables; a form that checks its tables itself turns
// the record limit off.
struct LoadSteps {
  bool limit = true;       // more than `maxreccount` records in the grid's table refuse (1705)
  bool buffering = true;   // optimistic table buffering on every table
  bool remembered = true;  // the grid's table goes to its remembered record
};

class Editor {
 public:
  Editor(frame::Program& program, Settings& settings, table::Session& session, EditorConfig config,
         Reviewer& reviewer, EditorView* view = nullptr);

  const EditorConfig& config() const { return config_; }
  frame::Program& program() { return p_; }
  Settings& settings() { return settings_; }
  table::Session& session() { return session_; }
  table::WorkArea& area(size_t page = 0);
  bool has_page(size_t page) const;

  // Opens and buffers the tables and goes to the remembered record (4202, 1705 refuse).
  LoadResult load(const LoadSteps& steps = {});
  // The buttons for the data and the restrictions; the pointer goes to a visible record.
  Buttons enable_buttons();
  // The user's restrictions allow the action of `letter` (A add, D delete, R recall, C any
  // change): neither that letter nor C is among them. Add, Delete and the grid's cells refuse
  // what they do not allow, whatever a button shows.
  bool allowed(char letter) const;
  bool pending();  // a table of the editor holds a buffered change

  // After deletions: the nearest record in the current order that is not deleted.
  void skiptonotdeleted(long id = 0);
  // Adds a row to table `page` in the buffer (a copy of its current one with `copy`); its id
  // (negative), or the current row's id when the table is full (1705).
  long addnewrecord(bool copy, size_t page = 0);
  // The Add button on table `page`: the copy question by kind ("order", "kit", "bundle" or
  // none), or without it (`no_copy_question`) a blank row, or a copy with `copy`; gives the
  // new row's id, 0 when nothing was added. The row check is the caller's on a detail table.
  long add(const std::string& kind = {}, bool no_copy_question = false, size_t page = 0, bool copy = false);
  // The Delete button over the selected rows of table `page` (none given: the current row);
  // the rows left selected come back (a Cancel leaves the unvisited ones). On a detail table
  // the caller places the pointer afterwards.
  std::vector<long> delete_records(std::optional<std::vector<long>> selected = std::nullopt, size_t page = 0);
  // The Locate button: the row check, then the search of `locatespecial`; true when it ran.
  bool locate();
  // Makes the first record whose key text begins with `prefix` (any case) current; false
  // when there is none (the record stays).
  bool find_key(const std::string& prefix);
  // The Save and Revert buttons; true when nothing is left pending and all went well.
  bool save(bool force_all = false, bool close_click = false);
  bool revert(bool force_all = false, bool close_click = false);
  // The Close button: true when the editor may close (its pending changes settled).
  bool close(bool from_destroy = false, bool automatic = false);
  // The window goes: settles what is pending; what still cannot be saved is logged with its
  // values and thrown away.
  void destroy();

  // Record-level steps of the save and revert walks, on the current record.
  bool savepage1();
  bool revertpage1();
  bool revertdetails();
  bool blankdeleted();

  // The remembered key of the current record goes to the registry.
  void remember_key();
  // The registry value of the remembered key with `settingskey` when set.
  std::string remembered_key_text();

  // The field-state block of the first pending row of a table, for the log.
  std::vector<std::string> field_state_block(size_t page);
  // The change list of page p (0 the grid's table) as the grid shows it now.
  ChangeList fieldlist(size_t page);

  // Hooks of concrete editors.
  std::function<void(char, size_t page)> copycurrentrecord;  // letters C B N S E of an add
  // An add below the record limit begins, a copy or not (the add type of a multi-page form).
  std::function<void(bool copy, size_t page)> addtype;
  std::function<bool()> editfields;              // the row check; false refuses the action
  std::function<void()> deletespecial;           // clears `oktodelete` to skip the normal delete
  std::function<void()> locatespecial;           // the Locate button's search
  // Before the save and revert walks, which visit the changed records of the first table: a
  // form whose detail rows alone changed brings their records into the walk.
  std::function<void()> before_walk;
  bool oktodelete = true;
  bool cancelsave = false;
  bool closesaveerror = false;
  bool shutdown_handler = true;  // a close from the destroy step asks Save All / Revert All
  // A multi-page form: No in the save walk reverts the record with its detail rows.
  bool multipage = false;

  // The record numbers this editor wrote, per table alias.
  const std::set<uint32_t>& written(size_t page);

 private:
  struct Held {
    size_t page;
    long id;
    ChangeList list;
  };
  std::string alias(size_t page) const;
  bool confirm(const std::string& key, const char* def = "T", bool ini = false);
  Value key_value(size_t page);
  std::vector<long> detail_rows(size_t page, const Value& key);
  bool lock_all(std::vector<Held>& rows);
  void unlock_all();
  int duplicate_of(size_t page);
  bool settle(std::vector<Held>& rows);
  bool apply_cleared(Held& r, const std::vector<bool>& overwrite);
  bool write(std::vector<Held>& rows);
  void go(long id, size_t page = 0);
  void after_walk(long noted);
  Answer ask_about(long id, char mode, int message);
  ChangeList fieldlist_once(size_t page);  // the page's list of this walk
  void empty_work_table();
  Buttons buttons_now();
  void show(const Buttons& b);

  frame::Program& p_;
  Settings& settings_;
  table::Session& session_;
  EditorConfig config_;
  Reviewer& reviewer_;
  EditorView own_view_;
  EditorView* view_;
  std::map<std::string, std::set<uint32_t>> written_;
  std::map<long, long> moved_;  // ids of rows appended in the buffer -> their record numbers
  std::vector<ChangeList> lists_;
  Buttons last_;
};

// Keys compare as the plant reads them: texts without trailing blanks, numbers by value.
bool same_key(const Value& a, const Value& b);

// The index (from 1) of the first column bound to the key's field, 1 when none is.
int findcolumnnbr(const std::string& key, const std::vector<std::string>& controlsources);

// A column for a user field: its field, caption and cell kind by field type.
struct UserColumn {
  std::string field;
  std::string caption;
  char type = 'C';
};
// User fields (USER...) of `table` that `userflds` captions and that no column named
// "Column_<field>" shows yet.
std::vector<UserColumn> addusercolms(frame::Program& program, table::Session& session, const std::string& table,
                                     const std::vector<std::string>& column_names);

// A value as the field-state block writes it.
std::string value_text(const Value& v, const table::FieldDef& f);

}  // namespace vy::editors
