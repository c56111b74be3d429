// The two change review dialogs as windows, and the reviewer that opens them.
//
// `save_revert` asks "Save updates for the highlighted record?" (or the revert question) over
// the list of the user's own changes, with Yes, Yes All, No and Cancel, and cannot be closed
// through its title bar. `interim_changes` lists the fields another user stored, each with an
// Overwrite box; Ok hands the boxes back, Cancel (or the title bar) leaves the record unsaved.
// Each shows its rows through the dialog table `intermchgs` in a table session of its own.
#pragma once

#include <functional>
#include <memory>

#include "editors/review.h"
#include "ui/aform.h"
#include "ui/agrid.h"
#include "ui/controls.h"

namespace vy::editors {

class reviewdialog : public ui::aform {
 public:
  // False from `opened()` when the dialog table could not be made (6001 was shown).
  reviewdialog(const std::string& name, const ChangeList& list, bool with_overwrite, QWidget* parent);
  bool opened() const { return opened_; }
  ui::agrid* grid_ = nullptr;
  ui::alabel* Text = nullptr;
  ReviewTable& table() { return table_; }
  table::Session* workspace() override { return &session_; }

 protected:
  table::Session session_;
  ReviewTable table_;
  bool opened_ = false;
};

class save_revert : public reviewdialog {
 public:
  save_revert(const ChangeList& list, char mode, bool deleted, QWidget* parent = nullptr);
  Answer answer = Answer::None;
  ui::acommandbutton* selection[4] = {};
  ui::alabel* DeletedFlag = nullptr;

 protected:
  void reject() override {}  // Escape and the title bar do not end it: one of the buttons does
};

class interim_changes : public reviewdialog {
 public:
  explicit interim_changes(const ChangeList& list, QWidget* parent = nullptr);
  InterimAnswer answer = InterimAnswer::Cancel;
  ui::acommandbutton* Command_Ok = nullptr;
  ui::acommandbutton* Command_Close = nullptr;
  // The Overwrite box of the row at `row` (from 0), as a click in the grid sets it.
  void set_overwrite(size_t row, bool on);
};

// Opens the dialogs modally; `on_open` (tests) acts on a dialog in place of the user.
class DialogReviewer : public Reviewer {
 public:
  explicit DialogReviewer(QWidget* parent = nullptr) : parent_(parent) {}
  Answer save_revert(const ChangeList& list, char mode, bool deleted) override;
  InterimAnswer interim_changes(const ChangeList& list, std::vector<bool>& overwrite) override;
  std::function<void(reviewdialog&)> on_open;

 private:
  QWidget* parent_;
};

}  // namespace vy::editors
