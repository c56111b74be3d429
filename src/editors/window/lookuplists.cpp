/*
 * Fills three choosers and carries the user's pick to where it is used. The state box shows and
 * writes one field of the record its callback supplies, then lets the screen react. The order box
 * turns the caption shown back into an index tag, sets it on up to two open tables and asks for a
 * redisplay; two flags, one for a choice already run and one for a navigation key, decide which
 * events do this. The machine list keeps its rows parallel to its entries.
 */
#include "editors/window/lookuplists.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <set>

#include "frame/texts.h"
#include "platform/text/text.h"
#include "ui/aform.h"

namespace vy::editors {

cbostate::cbostate(std::function<table::WorkArea&()> record, std::string field, QWidget* parent)
    : ui::acombobox(parent), record_(std::move(record)), field_(std::move(field)) {
  // The code is padded to four places, so "AB" is followed by four blanks and the name. reload and
  // validate use the entry's data (code, then country), not this text.
  for (const StateRow& r : state_rows())
    addItem(QString("%1  %2").arg(r.code, -4).arg(r.name), QStringList{r.code, r.country});
  connect(this, &QComboBox::activated, this, [this] { validate(); });
}

void cbostate::reload() {
  table::WorkArea& a = record_();
  const QSignalBlocker quiet(this);
  const std::string code = a.eof() ? std::string() : text::trim(a.field(field_).asText());
  // Stays -1 when the stored code is not in the list, so the box goes blank instead of keeping the
  // previous record's state.
  int at = -1;
  for (int k = 0; k < count(); ++k)
    if (itemData(k).toStringList().value(0).toStdString() == code) at = k;
  setCurrentIndex(at);
  setEnabled(!a.eof());
}

bool cbostate::validate() {
  table::WorkArea& a = record_();
  if (a.eof() || currentIndex() < 0) return false;
  const QStringList row = itemData(currentIndex()).toStringList();
  const std::string code = row.value(0).toStdString();
  // Picking the stored code again writes nothing and leaves Save alone; blanks around the stored
  // value are no change.
  if (text::trim(a.field(field_).asText()) == code) return false;
  a.replace(field_, Value::text(code));
  if (updatecountry) updatecountry(row.value(1).toStdString());
  if (enable_save) enable_save();
  return true;
}

cbodisporder::cbodisporder(table::Session& session, std::vector<std::pair<std::string, std::string>> sequencesettings,
                           QCheckBox* chkdescending, QWidget* parent)
    : ui::acombobox(parent), session_(session), rows_(std::move(sequencesettings)), descending_(chkdescending) {
  savesettings = true;
  for (const auto& [caption, tag] : rows_) addItem(QString::fromStdString(frame::translatecaption(caption)));
  // After sorting, list positions no longer match rows_, so clickaction finds the tag by its
  // translated caption.
  model()->sort(0);
  setCurrentIndex(0);
  connect(this, &QComboBox::activated, this, [this] {  // Click
    if (!navkey_) clickaction();
  });
  if (descending_) connect(descending_, &QCheckBox::toggled, this, [this] { clickaction(); });
}

void cbodisporder::keyPressEvent(QKeyEvent* e) {
  static const std::set<int> navigation{Qt::Key_Up,  Qt::Key_Down, Qt::Key_PageUp, Qt::Key_PageDown,
                                        Qt::Key_Home, Qt::Key_End,  Qt::Key_Tab,    Qt::Key_Backtab};
  // Must be set before the base class gets the key: an arrow key makes it emit activated, whose
  // handler reads this flag.
  navkey_ = navigation.contains(e->key());
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
    if (!ran_) clickaction();
    return e->accept();
  }
  ui::acombobox::keyPressEvent(e);
}

void cbodisporder::mousePressEvent(QMouseEvent* e) {
  navkey_ = false;
  ui::acombobox::mousePressEvent(e);
}

void cbodisporder::focusInEvent(QFocusEvent* e) {
  ran_ = false;
  // The user is about to choose an order: the form's screen must not stay frozen.
  if (auto* form = dynamic_cast<ui::aform*>(window())) form->unlockform({}, {}, true);
  ui::acombobox::focusInEvent(e);
}

void cbodisporder::focusOutEvent(QFocusEvent* e) {
  ui::acombobox::focusOutEvent(e);
  // The list's own popup or another window taking the focus is not leaving the box.
  const bool left = e->reason() != Qt::PopupFocusReason && e->reason() != Qt::ActiveWindowFocusReason;
  if (left && !ran_ && !navkey_) clickaction();
}

void cbodisporder::clickaction() {
  std::string tag;
  for (const auto& [caption, t] : rows_)
    if (QString::fromStdString(frame::translatecaption(caption)) == currentText()) tag = t;
  const bool down = descending_ && descending_->isChecked();
  for (const std::string& alias : {database, database2}) {
    if (alias.empty()) continue;
    table::WorkArea* a = session_.find(alias);
    if (!a) continue;
    if (tag.empty()) a->setOrder("");
    else a->setOrder(tag, down);
  }
  // Set before the redisplay, so losing the focus during it does not run the choice again.
  ran_ = true;
  if (redisplay) redisplay();
}

lstselectmachines::lstselectmachines(QWidget* parent) : ui::alistbox(parent) {
  setSelectionMode(QAbstractItemView::MultiSelection);
}

bool lstselectmachines::refreshitemlist(const std::string& datadir) {
  const auto rows = machine_choices(datadir);
  clear();
  if (!rows) return false;
  rows_ = *rows;
  for (const MachineChoice& r : rows_) addItem(QString::fromStdString(r.desc));
  return true;
}

std::vector<MachineChoice> lstselectmachines::selected() const {
  std::vector<MachineChoice> out;
  // Entry k belongs to rows_[k], so the list must not be sorted. After a failed refresh it has no
  // entries and the result is empty.
  for (int k = 0; k < count(); ++k)
    if (item(k)->isSelected()) out.push_back(rows_.at(k));
  return out;
}

}  // namespace vy::editors
