#include "ui/celledit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QAbstractItemView>
#include <QClipboard>
#include <QComboBox>
#include <QKeyEvent>
#include <QMouseEvent>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "frame/ids.h"
#include "frame/prompt.h"
#include "platform/text/text.h"
#include "ui/aform.h"
#include "ui/controls.h"
#include "ui/env.h"
#include "ui/persist.h"

namespace vy::ui {

using text::upper;

namespace {

struct KeyRule {
  int key;
  int mods;  // -1: any modifier state
};

// Keys a disabled control still takes: movement, leaving, help, and the codes of Ctrl+C and
// Ctrl+V, which the platform reports as PgDn and Ins (a paste is refused where it acts).
constexpr KeyRule kAllowedWhenDisabled[] = {
    {Qt::Key_PageUp, -1}, {Qt::Key_PageDown, -1}, {Qt::Key_Up, -1},     {Qt::Key_Down, -1},
    {Qt::Key_Right, -1},  {Qt::Key_Left, -1},     {Qt::Key_Escape, -1}, {Qt::Key_Return, -1},
    {Qt::Key_Enter, -1},  {Qt::Key_Tab, -1},      {Qt::Key_Backtab, -1}, {Qt::Key_F1, -1},
    {Qt::Key_Insert, -1}, {Qt::Key_End, -1},      {Qt::Key_Plus, -1},   {Qt::Key_Home, 2},
    {Qt::Key_Home, 3},    {Qt::Key_C, 2},         {Qt::Key_V, 2},
};

bool matches(const KeyRule* begin, const KeyRule* end, int key, int mods) {
  return std::any_of(begin, end, [&](const KeyRule& r) { return r.key == key && (r.mods < 0 || r.mods == mods); });
}

// Keys that never open the memo editor; the platform compares their codes without the
// modifier state, so the digits that share a code with Shift+Down, Shift+PgDn, Shift+Up and
// Shift+PgUp do not open it either.
constexpr int kMemoKeeps[] = {
    Qt::Key_Right,  Qt::Key_Left, Qt::Key_Escape, Qt::Key_Return,   Qt::Key_Enter, Qt::Key_Backspace,
    Qt::Key_Tab,    Qt::Key_F1,   Qt::Key_Insert, Qt::Key_End,      Qt::Key_Backtab, Qt::Key_PageUp,
    Qt::Key_PageDown, Qt::Key_Up, Qt::Key_Down,   Qt::Key_2,        Qt::Key_3,     Qt::Key_8,
    Qt::Key_9,      Qt::Key_Delete,
};

bool nav_key(int key) {
  return key == Qt::Key_PageUp || key == Qt::Key_PageDown || key == Qt::Key_Up || key == Qt::Key_Down ||
         key == Qt::Key_Return || key == Qt::Key_Enter;
}

// Shift, Ctrl and Ctrl+Shift navigation keys keep the remembered exit value.
bool keeps_exit_value(int key, int mods) {
  const bool arrows = key == Qt::Key_Up || key == Qt::Key_Down;
  if (mods == 1) return arrows || key == Qt::Key_PageUp || key == Qt::Key_PageDown;
  if (mods == 2) return arrows || key == Qt::Key_End || key == Qt::Key_Home;
  if (mods == 3) return key == Qt::Key_End || key == Qt::Key_Home;
  return false;
}

Value empty_of(char type) {
  switch (type) {
    case 'C':
    case 'M':
      return Value::text("");
    case 'L':
      return Value::logical(false);
    case 'D':
      return Value::date({});
    case 'T':
      return Value::dateTime({});
    default:
      return Value::number(0);
  }
}

bool same_type(const Value& a, const Value& b) {
  if (a.isText() && b.isText()) return true;
  if (a.isNumeric() && b.isNumeric()) return true;
  return a.type() == b.type();
}

// Identical: the same characters and length, or the same value.
bool identical(const Value& a, const Value& b) {
  if (a.isText() && b.isText()) return a.asText() == b.asText();
  if (a.isNumeric() && b.isNumeric()) return a.asNumber() == b.asNumber();
  return a == b;
}

}  // namespace

std::string copy2clip(const Value& v) {
  if (v.isText()) return text::rtrim(v.asText());
  if (v.isNumeric()) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%20.6f", v.asNumber());
    return text::trim(buf);
  }
  if (v.type() == 'L') return v.asLogical() ? ".T." : ".F.";
  if (v.type() == 'D' || v.type() == 'T') return persisted_text(v, PersistKind::Plain);
  return "";
}

Value paste2text(const std::string& t, const Value& field) {
  if (field.isText()) return Value::text(t);
  if (field.isNumeric()) return Value::number(std::atof(t.c_str()));
  if (field.type() == 'L') return Value::logical(t == ".T.");
  if (field.type() == 'D' || field.type() == 'T') {
    auto v = persisted_value(t, field, PersistKind::Plain);
    return v ? *v : empty_of(field.type());
  }
  return Value::text("");
}

celledit::celledit(QWidget* control, CellKind kind, agrid* grid, int column)
    : QObject(control), control_(control), kind_(kind), grid_(grid), column_(column) {
  control_->installEventFilter(this);
  if (grid_ && column_ >= 0) {
    const agridcolumn& c = grid_->columns.at(static_cast<size_t>(column_));
    Error_Multiple_Entry = c.Error_Multiple_Entry;
    IndexTag = c.IndexTag;
    dblclick_message = c.dblclick_message;
    bound = c.bound;
    readonly = c.readonly || grid_->ReadOnly;
    if (auto* cb = dynamic_cast<QAbstractButton*>(control_); cb && kind_ == CellKind::CheckBox)
      connect(cb, &QAbstractButton::clicked, this, [this] {
        InteractiveChange();
        Click();
      });
    if (auto* combo = dynamic_cast<QComboBox*>(control_); combo && kind_ == CellKind::ComboBox) {
      combo->view()->installEventFilter(this);
      connect(combo, &QComboBox::activated, this, [this] { Click(); });
    }
  }
}

int celledit::position() const { return grid_ ? grid_->display_position(column_) : 0; }

bool celledit::may_not_change() const {
  aform* f = grid_ ? grid_->form() : dynamic_cast<aform*>(control_->window());
  return f && upper(f->userrestrictions).find('C') != std::string::npos;
}

std::string celledit::field_name() const { return upper(controlfield); }

table::WorkArea* celledit::table_of_field() {
  if (!grid_) return nullptr;
  const std::string f = field_name();
  if (auto p = f.find('.'); p != std::string::npos) return grid_->model_().session().find(f.substr(0, p));
  return grid_->model_().area();
}

Value celledit::field_value() {
  table::WorkArea* a = table_of_field();
  if (!a) return Value();
  std::string f = field_name();
  if (auto p = f.find('.'); p != std::string::npos) f = f.substr(p + 1);
  if (f.empty() || a->table().fieldIndex(f) < 0) return Value();
  return a->field(f);
}

Value celledit::value() const {
  if (auto* t = dynamic_cast<atextbox*>(control_)) return t->value();
  if (auto* c = dynamic_cast<acheckbox*>(control_)) return Value::logical(c->isChecked());
  if (auto* c = dynamic_cast<acombobox*>(control_)) return Value::text(c->currentText().toStdString());
  if (auto* s = dynamic_cast<aspinner*>(control_)) return s->value();
  return Value::text("");
}

void celledit::set_value(const Value& v) {
  if (auto* t = dynamic_cast<atextbox*>(control_)) {
    t->designed = v;
    t->set_value(v);
  } else if (auto* c = dynamic_cast<acheckbox*>(control_)) {
    c->setChecked(v.asLogical());
  } else if (auto* cb = dynamic_cast<acombobox*>(control_)) {
    cb->setCurrentText(QString::fromStdString(text::rtrim(v.isText() ? v.asText() : copy2clip(v))));
  } else if (auto* s = dynamic_cast<aspinner*>(control_)) {
    s->set_value(v);
  }
}

void celledit::Init() {
  if (!grid_) {
    if (!readonly && may_not_change()) readonly = true;
    return;
  }
  const agridcolumn& c = grid_->columns.at(static_cast<size_t>(column_));
  if (kind_ == CellKind::CheckBox) {
    grid_->cellcolors(control_, "ICB");
    return;
  }
  const std::string src = upper(c.controlsource);
  if (!src.empty() && src.front() != '(') {
    std::string field = src.substr(0, src.find('+'));
    if (auto p = field.find("->"); p != std::string::npos) field = field.substr(p + 2);
    else if (auto q = field.find('.'); q != std::string::npos) field = field.substr(q + 1);
    if (controlfield.empty()) controlfield = field;
    table::WorkArea* a = table_of_field();
    if (kind_ == CellKind::Text && InputMask.empty() && a) {
      for (const auto& fd : a->table().fields()) {
        if (upper(fd.name) != upper(field_name().substr(field_name().find('.') + 1))) continue;
        if (fd.type == 'C') {
          InputMask.assign(fd.width, 'X');
        } else if (fd.type == 'N') {
          InputMask = fd.decimals == 0 ? std::string(fd.width, '9')
                                       : std::string(fd.width - fd.decimals - 1, '9') + "." +
                                             std::string(fd.decimals, '9');
        }
        if (!InputMask.empty()) Format = "TKR";
        if (auto* le = dynamic_cast<atextbox*>(control_); le && fd.type == 'C') le->setMaxLength(fd.width);
      }
    }
  }
  if (!readonly && may_not_change()) {
    readonly = true;
    disabled_input = true;
  }
  grid_->cellcolors(control_, "I");
}

void celledit::When() {
  left_ = false;
  if (grid_) {
    if (kind_ == CellKind::CheckBox) {
      readonly = may_not_change() || disabled_input;
    } else if (kind_ == CellKind::ComboBox && grid_->columns[static_cast<size_t>(column_)].readonly) {
      readonly = true;
    }
    const bool ro = disabled_input || readonly;
    grid_->cellcolors(control_, ro ? "WD" : "W");
    entryrecno = grid_->recno();
  }
  const Value v = field_value();
  if (kind_ == CellKind::CheckBox)
    entryvalue = v.isNull() ? Value::logical(false) : v;
  else if (v.isNull())
    entryvalue = Value::text("");
  else
    entryvalue = v.isEmpty() ? empty_of(v.type()) : v;
  set_value(entryvalue);
}

void celledit::GotFocus() {
  if (!grid_) return;
  if (kind_ == CellKind::Memo && grid_->host->editmemo) grid_->host->editmemo = false;
  aform* f = grid_->form();
  if (kind_ == CellKind::CheckBox || kind_ == CellKind::ComboBox) {
    if (kind_ == CellKind::ComboBox) listmark = "f";
    if (f && !f->initdone) return;
  }
  if (grid_->giveupfocus > 0) {
    focus_correction();
  } else if (kind_ == CellKind::CheckBox && QApplication::mouseButtons() == Qt::NoButton) {
    hasfocus = true;
  }
}

void celledit::focus_correction() {
  grid_->correctfocus = grid_->giveupfocus;
  grid_->getfocusnotzero();
  grid_->giveupfocus = 0;
  if (aform* f = grid_->form()) f->unlockform({}, {}, true);
}

void celledit::disabled_input_event() {
  frame::ask_message(dblclick_message ? 4003 : 4001, {}, "exclaim", {"Ok"});
}

bool celledit::copy(bool to_system) {
  const Value v = kind_ == CellKind::Text || kind_ == CellKind::Memo ? field_value() : value();
  grid_->clipboard = {field_name(), v};
  if (to_system) QApplication::clipboard()->setText(QString::fromStdString(copy2clip(v)));
  return true;
}

bool celledit::paste() {
  if (grid_->clipboard.first.empty()) return false;
  if (disabled_input || may_not_change()) {  // a read-only user changes no row by pasting
    disabled_input_event();
    return true;
  }
  table::WorkArea& a = grid_->area();
  const AreaPosition here = position_of(a);
  std::string field = grid_->clipboard.first;
  if (auto p = field.find('.'); p != std::string::npos) field = field.substr(p + 1);
  const Value copied = grid_->clipboard.second;
  const std::string system = QApplication::clipboard()->text().toStdString();
  for (size_t i = 0; i < grid_->SelectedArray.size(); ++i) {
    if (!grid_->SelectedArray[i]) continue;
    a.goRow(grid_->row_id(static_cast<long>(i) + 1));
    a.replace(field, copied.isEmpty() ? paste2text(system, a.field(field)) : copied);
  }
  restore_position(a, here);
  grid_->refresh();
  grid_->clearselectedarray(grid_->recno());
  return true;
}

bool celledit::KeyPress(int key, int mods) {
  // In a modal form Ctrl+P is the screen print, which the application's binding runs.
  if (key == Qt::Key_P && mods == 2) {
    if (auto* d = dynamic_cast<QDialog*>(control_->window()); d && d->isModal()) return true;
  }
  const bool ctrl = mods == 2;
  const bool multi = grid_ && (grid_->MultiSelectEnabled || grid_->browsegrid);
  if (kind_ == CellKind::CheckBox) {
    if (multi && ctrl && key == Qt::Key_C) return copy(false);
    if (multi && ctrl && key == Qt::Key_V && paste()) return true;
    if (multi && grid_->multi_sel_keypress(key, mods)) return true;
    if ((key == Qt::Key_Up || key == Qt::Key_Down) && mods == 0) return false;
    if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Right || key == Qt::Key_Left) && mods == 0) {
      const bool back = key == Qt::Key_Left;
      QCoreApplication::postEvent(control_, new QKeyEvent(QEvent::KeyPress, back ? Qt::Key_Backtab : Qt::Key_Tab,
                                                          back ? Qt::ShiftModifier : Qt::NoModifier));
      return true;
    }
    if (disabled_input && key != Qt::Key_Tab && key != Qt::Key_Backtab) {
      disabled_input_event();
      return true;
    }
    return false;
  }
  if (kind_ == CellKind::ComboBox) {
    if ((key == Qt::Key_Space && mods == 0) || ((key == Qt::Key_Down || key == Qt::Key_Up) && mods == 4))
      listmark = listmark == "t" ? "f" : "t";
    if (ctrl && (key == Qt::Key_Z || key == Qt::Key_Left)) set_value(entryvalue);
    if (!grid_ || listmark != "f") return false;
    const bool ro = readonly || grid_->columns[static_cast<size_t>(column_)].readonly;
    const bool leaving = mods == 0 && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Right ||
                                       key == Qt::Key_Left || key == Qt::Key_Tab);
    if (ro)
      exitvalue.reset();
    else if (mods == 0 && (nav_key(key) || leaving))
      exitvalue = value();
    else if (!keeps_exit_value(key, mods))
      exitvalue.reset();
    if (leaving || (key == Qt::Key_Backtab)) Valid();
    if (multi && ctrl && key == Qt::Key_C) return copy(false);
    if (multi && ctrl && key == Qt::Key_V && paste()) return true;
    if (multi && grid_->multi_sel_keypress(key, mods)) {
      exitvalue.reset();
      return true;
    }
    return false;
  }
  // Text box, memo box, spinner.
  const bool consumed = text_keys(key, mods);
  if (kind_ != CellKind::Memo) return consumed;
  // The memo box opens its editor whatever the text box did with the key.
  if (std::find(std::begin(kMemoKeeps), std::end(kMemoKeeps), key) != std::end(kMemoKeeps)) return consumed;
  edit_memo(key, mods);
  return true;
}

bool celledit::text_keys(int key, int mods) {
  const bool ctrl = mods == 2;
  const bool multi = grid_ && (grid_->MultiSelectEnabled || grid_->browsegrid);
  if (disabled_input && !matches(std::begin(kAllowedWhenDisabled), std::end(kAllowedWhenDisabled), key, mods) &&
      !matches(std::begin(kAllowedWhenDisabled), std::end(kAllowedWhenDisabled), key, -1)) {
    disabled_input_event();
    return true;
  }
  if (mods == 0 && nav_key(key))
    exitvalue = value();
  else if (!keeps_exit_value(key, mods))
    exitvalue.reset();
  if (grid_) {
    aform* f = grid_->form();
    if (f && f->refreshing)
      dorefresh = true;
    else if (dorefresh) {
      dorefresh = false;
      control_->update();
    }
    if (multi) {
      if (ctrl && key == Qt::Key_C) return copy(true);
      if (ctrl && key == Qt::Key_V && paste()) return true;
      if (grid_->multi_sel_keypress(key, mods)) return true;
    }
  }
  if (ctrl && key == Qt::Key_PageDown) {
    DblClick();
    return true;
  }
  return false;
}

void celledit::bind() {
  if (!grid_ || readonly || disabled_input || field_name().empty()) return;
  table::WorkArea* a = table_of_field();
  if (!a || a->eof()) return;
  // A control left after the grid went to another record (a refresh, a save) writes nothing
  // there: its value belongs to the record it was entered on.
  if (a == grid_->model_().area() && grid_->recno() != entryrecno) return;
  std::string f = field_name();
  if (auto p = f.find('.'); p != std::string::npos) f = f.substr(p + 1);
  if (a->table().fieldIndex(f) < 0) return;
  const Value old = a->field(f);
  Value v = value();
  if (old.isNumeric() && v.isText()) v = Value::number(std::atof(v.asText().c_str()));
  if (!identical(old, v)) a->replace(f, v);
}

bool celledit::buffered_change(table::WorkArea& a, bool keyfield) {
  std::string f = field_name();
  if (auto p = f.find('.'); p != std::string::npos) f = f.substr(p + 1);
  switch (a.fieldState(f)) {
    case table::FieldState::Unchanged:
      return false;
    case table::FieldState::AppendedUnchanged:
      return keyfield;
    default:
      return true;
  }
}

bool celledit::didfieldchange(bool keyfield) {
  if (!grid_) return false;
  table::WorkArea* a = table_of_field();
  const Value f = field_value();
  if (!a || f.isNull()) return false;
  const bool typed = kind_ == CellKind::Text || kind_ == CellKind::Memo || kind_ == CellKind::ComboBox;
  if (typed && !same_type(f, entryvalue)) return false;
  if (typed && kind_ != CellKind::Memo && editcorrection) return true;
  if (kind_ == CellKind::Spinner) {
    if (identical(f, entryvalue)) return false;
    return a->buffered() && buffered_change(*a, false);
  }
  if (identical(f, entryvalue) && (!f.isEmpty() || !keyfield)) return false;
  if (a->buffered()) return buffered_change(*a, keyfield);
  return kind_ == CellKind::Text && !identical(f, entryvalue);
}

bool celledit::checkforedit(bool changed) {
  aform* f = grid_ ? grid_->form() : nullptr;
  const int pos = position();
  const bool ok = grid_ && (changed || grid_->correctfocus == pos) && grid_->giveupfocus == 0 &&
                  !(f && f->commandclick) && grid_->host->frontmost;
  if (!ok) {
    editcorrection = false;
    return false;
  }
  if (kind_ != CellKind::CheckBox) editcorrection = grid_->correctfocus == pos;
  grid_->correctfocus = 0;
  return true;
}

void celledit::enable_save() {
  GridHost* h = grid_->host;
  if (!h->Command_Save) return;
  h->Command_Save->setEnabled(true);
  if (h->Command_Revert) h->Command_Revert->setEnabled(true);
}

void celledit::duplicate_check() {
  table::WorkArea& a = *table_of_field();
  const table::TagDef* tag = a.table().tagDef(IndexTag);
  if (!tag) return;
  const Value key = expr::evaluate(tag->keyExpr, a);
  if (key.isEmpty()) return;
  const std::string order = a.order();
  const bool desc = a.descending();
  const long entry = grid_->row_id(entryrecno);
  a.setOrder(tag->name);
  bool duplicate = false;
  for (a.seek(key); !a.eof() && identical(expr::evaluate(tag->keyExpr, a), key); a.skip())
    if (a.rowId() != entry) {
      duplicate = true;
      break;
    }
  a.setOrder(order, desc);
  a.goRow(entry);
  if (!duplicate) return;
  grid_->clearselectedarray(grid_->recno());
  const int answer = frame::ask(*Error_Multiple_Entry, "exclaim", {"Correct", "Revert"});
  grid_->giveupfocus = position();
  if (answer == 2) {
    std::string f = field_name();
    if (auto p = f.find('.'); p != std::string::npos) f = f.substr(p + 1);
    const Value stored = a.rowId() < 0 ? empty_of(a.field(f).type()) : a.oldValue(f);
    a.replace(f, stored);
    set_value(stored);
  }
  a.goRow(entry);
}

void celledit::Valid(bool keyfield) {
  if (left_) return;
  left_ = true;
  if (kind_ == CellKind::CheckBox) {
    hasfocus = false;
    return;
  }
  if (kind_ == CellKind::ComboBox) listmark = "f";
  if (exitvalue && !readonly && kind_ != CellKind::Memo) {
    const bool put_back = kind_ == CellKind::ComboBox ? value().isEmpty() && !identical(entryvalue, *exitvalue)
                                                      : !identical(entryvalue, *exitvalue);
    if (put_back) {
      set_value(*exitvalue);
      bind();
    }
  }
  exitvalue.reset();
  if (!grid_ || disabled_input || readonly) return;
  table::WorkArea* a = table_of_field();
  if (!a) return;
  const bool changed = didfieldchange(keyfield);
  switch (kind_) {
    case CellKind::Text: {
      if (changed && Error_Multiple_Entry && a->buffered()) duplicate_check();
      const bool differs = !identical(field_value(), entryvalue);
      if (a->bufferMode() == table::BufferMode::OptimisticTable &&
          ((changed && differs) || !a->modifiedRows().empty()))
        enable_save();
      break;
    }
    case CellKind::Memo:
      if (!identical(field_value(), entryvalue)) enable_save();
      break;
    case CellKind::ComboBox:
      if (changed || !a->modifiedRows().empty()) enable_save();
      break;
    case CellKind::Spinner:
      if (changed) enable_save();
      break;
    case CellKind::CheckBox:
      break;
  }
}

void celledit::hand_over_record() {
  if (entryrecno != grid_->host->activerecord || grid_->mouserecrdchg) {
    grid_->mouserecrdchg = false;
    grid_->editrecno = entryrecno;
    if (grid_->giveupfocus == 0 && grid_->editfields) grid_->editfields();
  }
}

void celledit::sort_follow_up() {
  const std::string name = grid_->normalise_field(controlfield);
  const Value v = value();
  if (same_type(v, entryvalue) && !name.empty() && !identical(v, entryvalue) && grid_->giveupfocus == 0 &&
      name == grid_->sortcolumn && QApplication::mouseButtons() == Qt::NoButton)
    grid_->resetrecordpointer(true, true);
}

void celledit::LostFocus() {
  if (!grid_) return;
  if (kind_ == CellKind::CheckBox) {
    hasfocus = false;
    hand_over_record();
    return;
  }
  if (kind_ == CellKind::ComboBox) lastclick = false;
  grid_->cellcolors(control_, "L");
  hand_over_record();
  sort_follow_up();
}

void celledit::DblClick(int key, int modifiers) {
  if (kind_ == CellKind::Memo)
    edit_memo(key, modifiers);
  else if (grid_)
    frame::ask_message(4002, {}, "exclaim", {"Ok"});
}

void celledit::edit_memo(int key, int modifiers) {
  table::WorkArea* a = table_of_field();
  if (!a || a->eof()) return;
  std::string field = field_name();
  if (auto p = field.find('.'); p != std::string::npos) field = field.substr(p + 1);
  std::string memo = text::trim(a->field(field).asText());
  bool firstkey = false;
  if (memo.empty() && key >= 32 && key <= 122 && (modifiers == 0 || modifiers == 1)) {
    const char c = static_cast<char>(key);
    memo = std::string(1, modifiers == 1 || !std::isalpha(static_cast<unsigned char>(c))
                              ? c
                              : static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    firstkey = true;
  }
  GridHost& host = *grid_->host;
  std::string file;
  try {
    file = frame::tempfilename(program(), "dbf", "M");
    table::Table::create(file, {{"MEM", 'M'}}, {}, true);
    table::Session temp;
    table::WorkArea& t = temp.use(file, {.alias = "TEMPMEMO"});
    t.appendBlank();
    t.replace("MEM", Value::memo(memo));
  } catch (const XbaseError&) {
    frame::ask_message(3303, {}, "stop", {"Ok"});
    std::filesystem::remove(file);
    return;
  }
  if (host.editmemo) host.editmemo = true;
  // The cell's editor may close, and this object go, while the memo editor is open: nothing
  // of it is used afterwards.
  const bool no_input = disabled_input;
  if (host.edit_memo_field) host.edit_memo_field(file, no_input, firstkey);
  std::string edited;
  {
    table::Session temp;
    table::WorkArea& t = temp.use(file, {.alias = "TEMPMEMO"});
    t.goTop();
    edited = text::trim(t.field("MEM").asText());
  }
  if (edited != memo && !no_input) {
    a->replace(field, Value::memo(edited));
    if (host.Command_Save) host.Command_Save->setEnabled(true);
    if (host.Command_Save && host.Command_Revert) host.Command_Revert->setEnabled(true);
  }
  std::filesystem::path p(file);
  std::filesystem::remove(p);
  std::filesystem::remove(p.replace_extension(".fpt"));
}

bool celledit::MouseDown(int button, int mods) {
  if (!grid_) return false;
  if (grid_->MultiSelectEnabled) grid_->mouseclicks(button, mods, this);
  if (kind_ == CellKind::CheckBox) return (!bound && !hasfocus) || disabled_input;
  if (kind_ == CellKind::ComboBox) {
    if (mods == 0 && button == 1 && lastclick) listmark = listmark == "t" ? "f" : "t";
    return !lastclick;
  }
  return false;
}

bool celledit::MouseUp() {
  if (!grid_) return false;
  if (kind_ == CellKind::ComboBox) {
    if (lastclick) return false;
    lastclick = true;
    return true;
  }
  if (kind_ != CellKind::CheckBox) return false;
  if ((!bound && !hasfocus) || disabled_input || readonly) {
    if (hasfocus && (disabled_input || readonly)) frame::ask_message(4001, {}, "exclaim", {"Ok"});
    hasfocus = true;
    return true;
  }
  return false;
}

void celledit::InteractiveChange() {
  if (!grid_ || !grid_->MultiSelectEnabled) return;
  if (table::WorkArea* a = table_of_field(); a && a->buffered()) enable_save();
}

void celledit::DropDown() {
  if (aform* f = grid_ ? grid_->form() : nullptr) f->refreshing = true;
}

void celledit::RightClick() {
  aform* f = grid_ ? grid_->form() : nullptr;
  if (f) {
    grid_->lockform("rightclick");
    grid_->resetcellfocus(grid_->host->activerecord, f->lastgridrow, f->lastgridcolumn, f->lastgridleftcolumn);
    grid_->unlockform("rightclick", true);
    if (kind_ != CellKind::CheckBox && kind_ != CellKind::ComboBox && grid_->activerow() > 0 &&
        grid_->activecolumn() > 0) {
      f->lastgridcolumn = grid_->activecolumn();
      f->lastgridleftcolumn = std::max(1, grid_->leftcolumn());
      f->lastgridrow = grid_->activerow();
    }
  }
  if (auto* form = dynamic_cast<aform*>(control_->window()); form && form->Popup) form->Popup();
}

void celledit::Click() {
  if (kind_ == CellKind::ComboBox) {
    listmark = "f";
    if (aform* f = grid_ ? grid_->form() : nullptr) f->refreshing = false;
    return;
  }
  if (!grid_ || kind_ != CellKind::CheckBox || disabled_input || readonly || controlfield.empty()) return;
  const Value v = value();
  if (identical(v, entryvalue)) return;
  table::WorkArea* a = table_of_field();
  if (!a || a->eof()) return;
  std::string f = field_name();
  if (auto p = f.find('.'); p != std::string::npos) f = f.substr(p + 1);
  a->replace(f, v);
  if (a->buffered()) enable_save();
}

bool celledit::eventFilter(QObject* watched, QEvent* e) {
  if (watched != control_) {
    if (e->type() == QEvent::Show) DropDown();  // the combo box's list
    return false;
  }
  switch (e->type()) {
    case QEvent::ContextMenu:
      RightClick();
      return true;
    case QEvent::FocusIn:
      When();
      GotFocus();
      return false;
    case QEvent::FocusOut:
      bind();
      Valid();
      LostFocus();
      return false;
    case QEvent::KeyPress: {
      auto* k = static_cast<QKeyEvent*>(e);
      return KeyPress(k->key(), modifier_bits(k->modifiers()));
    }
    case QEvent::MouseButtonPress: {
      auto* m = static_cast<QMouseEvent*>(e);
      const int button = m->button() == Qt::LeftButton ? 1 : m->button() == Qt::RightButton ? 2 : 4;
      return MouseDown(button, modifier_bits(m->modifiers()));
    }
    case QEvent::MouseButtonRelease:
      return MouseUp();
    case QEvent::MouseButtonDblClick:
      DblClick();
      return true;
    default:
      return false;
  }
}

}  // namespace vy::ui
