// The field comparison list of a record and the two questions asked over it.
//
// The list has one row per grid column (its bound field and header caption) and a last row for
// the deleted mark; `frame::checkinterimchange` fills its values. `save_revert` asks whether to
// save or revert the highlighted record, showing the user's own changes; `interim_changes`
// shows the fields another user stored since the record was read, each with an Overwrite box.
// Both dialogs show the flagged rows of the list through a temporary table `intermchgs`
// (`ReviewTable`); the boxes come back by row index, never by the (cut) field name. A field
// only the other user changed is shown for information: its update value is that user's, its
// box starts clear and is never read.
#pragma once

#include <deque>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "frame/tables.h"
#include "platform/table/session.h"

namespace vy::editors {

using ChangeList = std::vector<frame::ChangeRow>;

// A grid column as the list sees it: its bound field and its header's caption (none: the
// column has no header control).
struct GridColumn {
  std::string name;
  std::string controlfield;
  std::optional<std::string> header;
};

// The list of a table shown through `columns`: a column whose field is not one of the
// table's gives an empty row; a column without a header gets the quoted field as heading and
// a note in `faults` ("<column>  <field>  No HEADER").
ChangeList createfieldlist(const std::vector<table::FieldDef>& fields, const std::vector<GridColumn>& columns,
                           std::vector<std::string>* faults = nullptr);
// The list over every field of a table (a detail table shown in no grid).
ChangeList fieldlist_of(const std::vector<table::FieldDef>& fields);

enum class Answer { None = 0, Yes = 1, YesAll = 2, No = 3, Cancel = 4 };
enum class InterimAnswer { Ok, Cancel, NotOpened };

// The dialog table of a list: its flagged rows, texts cut to the columns' widths, in a
// temporary table `intermchgs` of `session`. Rows keep the index of their list row.
class ReviewTable {
 public:
  static constexpr const char* kAlias = "INTERMCHGS";
  // False when the table cannot be made (the dialog shows 6001 and does not open).
  bool open(table::Session& session, const ChangeList& list);
  ~ReviewTable();
  table::WorkArea& area() { return *area_; }
  size_t rows() const { return index_.size(); }
  size_t list_index(size_t row) const { return index_.at(row); }
  // The Overwrite box of each row, by list index: `overwrite` gets one entry a list row.
  void hand_back(std::vector<bool>& overwrite);

 private:
  table::Session* session_ = nullptr;
  table::WorkArea* area_ = nullptr;
  std::vector<size_t> index_;
  std::vector<bool> info_;  // per row: shown for information, its box not the user's to set
};

// The two dialogs, as the save and revert walks ask them.
class Reviewer {
 public:
  virtual ~Reviewer() = default;
  // Mode 'S' asks to save, 'R' to revert; the answer, None when the dialog could not open.
  virtual Answer save_revert(const ChangeList& list, char mode, bool deleted) = 0;
  // Shows the flagged rows; `overwrite` (one entry a list row, true for each flagged one)
  // comes back with each box as the user left it.
  virtual InterimAnswer interim_changes(const ChangeList& list, std::vector<bool>& overwrite) = 0;
};

// Answers from a script and keeps what it was shown: save_revert answers in order (Yes once
// they run out); interim_changes clears the boxes of the fields named for that call (by
// field name, upper case) and answers Ok, or Cancel when the set holds "CANCEL".
class ScriptedReviewer : public Reviewer {
 public:
  Answer save_revert(const ChangeList& list, char mode, bool deleted) override;
  InterimAnswer interim_changes(const ChangeList& list, std::vector<bool>& overwrite) override;

  std::deque<Answer> answers;
  std::deque<std::set<std::string>> cleared;
  struct Shown {
    ChangeList list;
    char mode = 0;  // 'S', 'R', or 'I' for interim_changes
    bool deleted = false;
  };
  std::vector<Shown> shown;
};

// The flagged rows of a list, for reports: "FIELD: read / stored / edited".
std::vector<std::string> flagged_lines(const ChangeList& list);

}  // namespace vy::editors
