// Edit tracking of the data-bound controls in grid cells (text box, check box, combo box,
// spinner).
//
// A `celledit` rides on one control: it takes the bound field's value when the control is
// entered, decides whether the field counts as changed when it is left (from the table
// buffer's field states), refuses input a user may not give, checks a key for duplicates with
// a Correct/Revert question, copies a value to every selected record of a multi-select grid,
// and keeps the grid's focus bookkeeping (`giveupfocus`, `correctfocus`, `editfields`). The
// host form's Save and Revert buttons are enabled where an edit happened.
//
// The control's events reach it through an event filter; tests call the event methods in the
// order the toolkit would.
#pragma once

#include <QObject>
#include <QWidget>
#include <optional>
#include <string>

#include "frame/texts.h"
#include "platform/expr/value.h"
#include "ui/agrid.h"

namespace vy::ui {

class celledit : public QObject {
 public:
  // `grid` is null for a control outside a grid; `column` is the grid column's index.
  celledit(QWidget* control, CellKind kind, agrid* grid = nullptr, int column = -1);

  std::string controlfield;
  Value entryvalue = Value::text("");
  std::optional<Value> exitvalue;  // none: no value remembered by a leaving key
  long entryrecno = 0;
  bool disabled_input = false;
  bool dblclick_message = false;
  bool editcorrection = false;
  std::optional<frame::Message> Error_Multiple_Entry;
  std::string IndexTag;
  bool dorefresh = false;
  bool readonly = false;
  bool bound = true;       // check box: the column is bound
  bool hasfocus = false;   // check box
  bool lastclick = false;  // combo box
  std::string listmark = "f";  // combo box: "t" while the list is taken to be open
  std::string InputMask, Format;

  QWidget* control() const { return control_; }
  CellKind kind() const { return kind_; }
  bool in_grid() const { return grid_ != nullptr; }

  // Events.
  void Init();
  void When();
  void GotFocus();
  // True when the key was consumed.
  bool KeyPress(int key, int modifiers);
  // The platform's binding: the control's value goes into the bound field.
  void bind();
  void Valid(bool keyfield = false);
  void LostFocus();
  // Ctrl+PgDn and a double click; a memo box opens its editor, with the key that opened it.
  void DblClick(int key = 0, int modifiers = 0);
  bool MouseDown(int button, int modifiers);  // true: swallowed
  bool MouseUp();                             // true: swallowed
  void Click();
  void InteractiveChange();  // check box
  void DropDown();           // combo box: the list opens
  void RightClick();

  bool didfieldchange(bool keyfield = false);
  bool checkforedit(bool changed);
  void disabled_input_event();

  // The control's value in the bound field's type, and setting it.
  Value value() const;
  void set_value(const Value& v);

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  table::WorkArea* table_of_field();
  std::string field_name() const;
  Value field_value();
  bool buffered_change(table::WorkArea& a, bool keyfield);
  bool may_not_change() const;
  void enable_save();
  bool copy(bool to_system);
  bool paste();
  void duplicate_check();
  void focus_correction();
  void hand_over_record();
  void sort_follow_up();
  int position() const;
  void edit_memo(int key, int modifiers);
  bool text_keys(int key, int modifiers);  // the text box's key handling

  QWidget* control_;
  CellKind kind_;
  agrid* grid_;
  int column_;
  bool left_ = true;  // the control was left since it was entered
};

// The clipboard text of a value, and a clipboard text read as the type of `field`.
std::string copy2clip(const Value& v);
Value paste2text(const std::string& text, const Value& field);

}  // namespace vy::ui
