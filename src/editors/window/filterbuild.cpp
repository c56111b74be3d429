/*
 * Runs a modal dialog in which values move from an available list to a selected list, and returns
 * the filter built from the selected ones. build_values fills the left list from the query and the
 * two check boxes; buttons and drags share the same click methods to change the right list.
 * ok_click, cancel_click and closeEvent set filterresult and mark done_, which choose reads after
 * exec. While a list has the focus the double-click interval of the whole application is changed,
 * with the former one kept in old_interval_ until it is put back.
 */
#include "editors/window/filterbuild.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDropEvent>
#include <QGridLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <utility>

#include "editors/window/formmenu.h"
#include "frame/prompt.h"
#include "platform/text/text.h"

namespace vy::editors {

using text::trim;
using text::upper;

namespace {
// Each item keeps its value and its description under these roles; comparisons and the finished
// filter read the value role.
constexpr int kValueRole = Qt::UserRole, kDescRole = Qt::UserRole + 1;
constexpr int kListDoubleClick = 3000;  // ms, while a list has the focus
constexpr int kDragThreshold = 8;       // pixels

// Case and surrounding blanks do not count, so "ab " and "AB" are one value in the lists.
bool same(const std::string& a, const std::string& b) { return upper(trim(a)) == upper(trim(b)); }

QString text_of(const QModelIndex& index, int role) { return index.data(role).toString(); }

void skipped_message() {
  frame::ask(std::string("Entries holding characters not allowed in a filter (quotes, colons) were skipped."),
             "exclaim", {"Ok"});
}
}  // namespace

void listcolumns::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QStyleOptionViewItem opt = option;
  initStyleOption(&opt, index);
  // With the text emptied the style draws only background, selection and focus; the two columns
  // are painted over that by hand.
  opt.text.clear();
  QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
  style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
  const QRect r = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, opt.widget);
  painter->save();
  painter->setPen(opt.palette.color(opt.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text));
  // The description starts `value` pixels from the left edge of the text area, so descriptions
  // line up in every row. Text too wide for its column is shortened with an ellipsis.
  const QRect columns[] = {{r.left(), r.top(), value, r.height()}, {r.left() + value, r.top(), desc, r.height()}};
  const QString texts[] = {text_of(index, Qt::DisplayRole), text_of(index, kDescRole)};
  for (int k = 0; k < 2; ++k)
    painter->drawText(columns[k], Qt::AlignLeft | Qt::AlignVCenter,
                      opt.fontMetrics.elidedText(texts[k], Qt::ElideRight, columns[k].width()));
  painter->restore();
}

QSize listcolumns::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QSize s = QStyledItemDelegate::sizeHint(option, index);
  // The width is that of both columns together, whatever the texts are; only the height comes from
  // the base class.
  s.setWidth(value + desc);
  return s;
}

// The order of the steps matters: widgets first, then the stored check box states, then the
// available values, then the caller's filter, which looks up its descriptions among those values.
// The button states come last because they depend on both lists.
frmfilterbuild::frmfilterbuild(FilterQuery query, bool one, std::string existing, QWidget* parent)
    : ui::aform("FRMFILTERBUILD", parent), selectone(one), q_(std::move(query)), existing_(std::move(existing)) {
  setObjectName("frmfilterbuild");
  setModal(true);
  setWindowTitle(QString::fromStdString(frame::translatecaption("Select Values for Filter")));
  setMinimumSize(454, 257);
  resize(560, 340);
  auto list = [this](const char* name) {
    auto* l = new ui::alistbox(this);
    l->setObjectName(name);
    l->setSelectionMode(QAbstractItemView::ExtendedSelection);
    l->setDragEnabled(true);
    l->setAcceptDrops(true);
    l->setDragDropMode(QAbstractItemView::DragDrop);
    // Qt sends drag and drop events to the viewport and focus events to the list itself, so both
    // are watched.
    l->viewport()->installEventFilter(this);
    l->installEventFilter(this);
    return l;
  };
  FileValues = list("FileValues");
  SelectValues = list("SelectValues");
  // Without column widths both lists keep their default delegate, which shows the value only. Each
  // new delegate is owned by its list.
  if (const std::optional<FilterColumns> c = filter_columns(q_)) {
    FileValues->setItemDelegate(new listcolumns(c->available, c->desc, FileValues));
    SelectValues->setItemDelegate(new listcolumns(c->selected, c->desc, SelectValues));
  }
  SelectValues->setEnabled(false);
  Command_Add = new ui::acommandbutton(this, "Command_Add", "A&dd >");
  Command_Remove = new ui::acommandbutton(this, "Command_Remove", "< Re&move");
  Command_AddAll = new ui::acommandbutton(this, "Command_AddAll", "&Add All >");
  Command_RemoveAll = new ui::acommandbutton(this, "Command_RemoveAll", "< Remove A&ll");
  Command_Ok = new ui::acommandbutton(this, "Command_Ok", "&Ok");
  Command_Cancel = new ui::acommandbutton(this, "Command_Cancel", "&Cancel");
  for (auto* b : {Command_Add, Command_Remove, Command_AddAll, Command_RemoveAll, Command_Ok}) b->setEnabled(false);
  chkexistingfilters = new ui::acheckbox(this);
  chkexistingfilters->setObjectName("chkexistingfilters");
  chkexistingfilters->setText("Use existing filters");
  chkemptyvalues = new ui::acheckbox(this);
  chkemptyvalues->setObjectName("chkemptyvalues");
  chkemptyvalues->setText("Include blank/zero values");
  for (auto* c : {chkexistingfilters, chkemptyvalues}) {
    c->logical = true;
    c->savesettings = true;
  }
  auto* layout = new QGridLayout(this);
  auto* available = new ui::alabel(this);
  available->setText("A&vailable Values:");
  available->setBuddy(FileValues);
  auto* selected = new ui::alabel(this);
  selected->setText("S&elected Values:");
  selected->setBuddy(SelectValues);
  layout->addWidget(available, 0, 0);
  layout->addWidget(selected, 0, 2);
  layout->addWidget(FileValues, 1, 0);
  auto* buttons = new QVBoxLayout;
  for (auto* b : {Command_Add, Command_Remove, Command_AddAll, Command_RemoveAll}) buttons->addWidget(b);
  buttons->addStretch(1);
  for (auto* b : {Command_Ok, Command_Cancel}) buttons->addWidget(b);
  layout->addLayout(buttons, 1, 1);
  layout->addWidget(SelectValues, 1, 2);
  layout->addWidget(chkexistingfilters, 2, 0);
  layout->addWidget(chkemptyvalues, 2, 2, Qt::AlignRight);
  layout->setColumnStretch(0, 1);
  layout->setColumnStretch(2, 1);
  connect(Command_Add, &QPushButton::clicked, this, [this] { add_click(); });
  connect(Command_Remove, &QPushButton::clicked, this, [this] { remove_click(); });
  connect(Command_AddAll, &QPushButton::clicked, this, [this] { addall_click(); });
  connect(Command_RemoveAll, &QPushButton::clicked, this, [this] { removeall_click(); });
  connect(Command_Ok, &QPushButton::clicked, this, [this] { ok_click(); });
  connect(Command_Cancel, &QPushButton::clicked, this, [this] { cancel_click(); });
  Popup = [this] { show_form_menu(*this); };
  // Rows are remembered counting from 1, so that 0 can stand for none in eventFilter.
  connect(FileValues, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
    lastfilevalues = FileValues->row(item) + 1;
    Command_Add->setEnabled(FileValues->count() > 0);
  });
  connect(SelectValues, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
    lastselectvalues = SelectValues->row(item) + 1;
    Command_Remove->setEnabled(true);
  });
  init();  // the check boxes take their stored values
  // Connected only after init, so loading the stored states does not rebuild the list; the call
  // below does the first fill.
  for (auto* c : {chkexistingfilters, chkemptyvalues}) connect(c, &QCheckBox::toggled, this, [this] { build_values(); });
  build_values();
  // The caller's filter shows as chosen, also values the table no longer holds.
  for (const std::string& v : parse_filter(existing_)) {
    // A value that occurs twice in the caller's filter is shown once.
    if (in_selected(v)) continue;
    std::string desc;
    // A value missing from the available list gets an empty description.
    for (int i = 0; i < FileValues->count(); ++i)
      if (same(value_of(FileValues->item(i)), v)) desc = FileValues->item(i)->data(kDescRole).toString().toStdString();
    add_entry(SelectValues, v, desc);
  }
  const bool any = SelectValues->count() > 0;
  SelectValues->setEnabled(any);
  Command_Ok->setEnabled(any);
  Command_RemoveAll->setEnabled(any);
  Command_AddAll->setEnabled(FileValues->count() != SelectValues->count() && FileValues->count() > 0);
  initdone = true;
  unlockform({}, {}, true);
}

frmfilterbuild::~frmfilterbuild() {
  // Nonzero means the interval is still changed, for instance when the dialog ends while a list
  // has the focus.
  if (old_interval_) QApplication::setDoubleClickInterval(old_interval_);
}

std::string frmfilterbuild::value_of(const QListWidgetItem* item) {
  return item->data(kValueRole).toString().toStdString();
}

void frmfilterbuild::add_entry(QListWidget* list, const std::string& value, const std::string& desc) {
  // Passing the list to the constructor appends the item and makes the list its owner.
  auto* item = new QListWidgetItem(QString::fromStdString(value), list);
  item->setData(kValueRole, QString::fromStdString(value));
  item->setData(kDescRole, QString::fromStdString(desc));
}

bool frmfilterbuild::in_selected(const std::string& value) const {
  for (int i = 0; i < SelectValues->count(); ++i)
    if (same(value_of(SelectValues->item(i)), value)) return true;
  return false;
}

void frmfilterbuild::build_values() {
  // Works on a copy, so q_ keeps the flags the caller gave. The selected list is not touched by a
  // refill.
  FilterQuery q = q_;
  q.existing = chkexistingfilters->isChecked();
  q.blanks = chkemptyvalues->isChecked();
  FileValues->clear();
  for (const FilterEntry& e : filter_values(q)) add_entry(FileValues, e.value, e.desc);
}

void frmfilterbuild::addall_state() {
  // Counts are compared, not contents: 5 available and 5 selected values turn the button off. In
  // single-choice mode it is off in any case.
  Command_AddAll->setEnabled(FileValues->count() != SelectValues->count() && !selectone && FileValues->count() > 0);
}

void frmfilterbuild::add_click() {
  // In single-choice mode the new choice replaces the old one, so the list is emptied before the
  // duplicate test below.
  if (selectone) SelectValues->clear();
  int skipped = 0, added = 0;
  QListWidgetItem* last = nullptr;
  for (int i = 0; i < FileValues->count(); ++i) {
    QListWidgetItem* item = FileValues->item(i);
    if (!item->isSelected()) continue;
    // Set before the tests, so a skipped or duplicate entry can also be the one that stays
    // highlighted.
    last = item;
    const std::string v = value_of(item);
    if (!filter_allowed(v)) {
      ++skipped;
      continue;
    }
    if (in_selected(v)) continue;
    // The first allowed entry is already in; a second one brings message 4314 and ends the loop,
    // leaving that first one chosen.
    if (selectone && added == 1) {
      frame::ask_message(4314, {}, "exclaim", {"Ok"});
      break;
    }
    add_entry(SelectValues, v, item->data(kDescRole).toString().toStdString());
    ++added;
  }
  // Only the last entry looked at keeps its highlight.
  for (int i = 0; i < FileValues->count(); ++i)
    if (FileValues->item(i) != last) FileValues->item(i)->setSelected(false);
  if (skipped) skipped_message();
  addall_state();
  Command_Add->setEnabled(false);
  Command_RemoveAll->setEnabled(true);
  SelectValues->setEnabled(true);
  Command_Ok->setEnabled(true);
  Command_Ok->setFocus();
}

void frmfilterbuild::remove_click() {
  bool removed = false;
  // Runs from the end because taking an item out shifts the rows after it, and those have been
  // visited already.
  for (int i = SelectValues->count() - 1; i >= 0; --i)
    if (SelectValues->item(i)->isSelected()) {
      // takeItem gives up the list's ownership, so the item must be deleted here.
      delete SelectValues->takeItem(i);
      removed = true;
    }
  SelectValues->clearSelection();
  Command_Remove->setEnabled(false);
  Command_AddAll->setEnabled(FileValues->count() > 0);
  const bool left = SelectValues->count() > 0;
  SelectValues->setEnabled(left);
  Command_RemoveAll->setEnabled(left);
  // With nothing left an empty filter may still be confirmed.
  Command_Ok->setEnabled(left || removed);
  (Command_Ok->isEnabled() ? Command_Ok : Command_Cancel)->setFocus();
}

void frmfilterbuild::addall_click() {
  int skipped = 0;
  for (int i = 0; i < FileValues->count(); ++i) {
    const std::string v = value_of(FileValues->item(i));
    if (!filter_allowed(v)) ++skipped;
    else if (!in_selected(v)) add_entry(SelectValues, v, "");
  }
  if (skipped) skipped_message();
  FileValues->clearSelection();
  Command_Add->setEnabled(false);
  Command_AddAll->setEnabled(false);
  Command_RemoveAll->setEnabled(true);
  SelectValues->setEnabled(true);
  Command_Ok->setEnabled(true);
  Command_Ok->setFocus();
}

void frmfilterbuild::removeall_click() {
  SelectValues->clear();
  SelectValues->setEnabled(false);
  Command_Remove->setEnabled(false);
  Command_RemoveAll->setEnabled(false);
  Command_AddAll->setEnabled(FileValues->count() > 0);
  // Ok goes off here, while remove_click leaves it on after taking out the last entry.
  Command_Ok->setEnabled(false);
  Command_Cancel->setFocus();
}

void frmfilterbuild::ok_click() {
  std::vector<std::string> values;
  for (int i = 0; i < SelectValues->count(); ++i) values.push_back(value_of(SelectValues->item(i)));
  const std::string result = build_filter(values);
  // A text of exactly kMaxCriteriaLength characters is refused too. The dialog then stays open
  // with its selection, and filterresult is unchanged.
  if (result.size() >= kMaxCriteriaLength) {
    frame::ask_message(4315, {std::to_string(kMaxCriteriaLength)}, "stop", {"Ok"});
    return;
  }
  filterresult = result;
  // Set before accept, so that a close event or choose does not put the caller's filter back over
  // the result.
  done_ = true;
  accept();
}

void frmfilterbuild::cancel_click() {
  // The caller gets its own text back unchanged, not one rebuilt from the parsed values.
  filterresult = existing_;
  done_ = true;
  reject();
}

void frmfilterbuild::closeEvent(QCloseEvent* e) {
  // The close box is Cancel: the caller keeps its filter.
  if (!done_) filterresult = existing_;
  done_ = true;
  // The exchange leaves 0 behind, so the destructor does not set the interval a second time.
  if (old_interval_) QApplication::setDoubleClickInterval(std::exchange(old_interval_, 0));
  ui::aform::closeEvent(e);
}

std::string frmfilterbuild::choose() {
  exec();
  // Covers an end of exec that went through neither button nor close event, as Escape can do by
  // calling reject directly.
  if (!done_) filterresult = existing_;
  return filterresult;
}

bool frmfilterbuild::eventFilter(QObject* watched, QEvent* e) {
  const bool available = watched == FileValues || watched == FileValues->viewport();
  const bool chosen = watched == SelectValues || watched == SelectValues->viewport();
  if (!available && !chosen) return ui::aform::eventFilter(watched, e);
  switch (e->type()) {
    case QEvent::FocusIn:
      // Saved only while none is held; a second FocusIn would otherwise store the changed 3000 ms
      // as the former interval.
      if (!old_interval_) old_interval_ = QApplication::doubleClickInterval();
      QApplication::setDoubleClickInterval(kListDoubleClick);
      QApplication::setStartDragDistance(kDragThreshold);
      (available ? SelectValues : FileValues)->clearSelection();
      if (watched == FileValues || watched == SelectValues) {
        // Back on the entry last chosen here (the first when none or gone).
        auto* list = static_cast<QListWidget*>(watched);
        const int last = available ? lastfilevalues : lastselectvalues;
        const int row = last >= 1 && last <= list->count() ? last - 1 : 0;
        // No Clear flag is given, so entries already selected in this list stay selected. A
        // remembered row 7 in a list of 5 falls back to the first row.
        if (list->count() > 0) list->setCurrentRow(row, QItemSelectionModel::Select | QItemSelectionModel::Current);
      }
      Command_Add->setEnabled(available && FileValues->count() > 0);
      Command_Remove->setEnabled(chosen);
      break;
    case QEvent::FocusOut:
      if (old_interval_) QApplication::setDoubleClickInterval(old_interval_);
      old_interval_ = 0;
      break;
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      // Qt's drag enter and drag move events derive from QDropEvent, so one cast serves both
      // cases.
      auto* d = static_cast<QDropEvent*>(e);
      const QObject* from = d->source();
      // Only a drag from the opposite list is accepted; one within the same list or from elsewhere
      // is ignored.
      if ((chosen && from == FileValues) || (available && from == SelectValues)) d->acceptProposedAction();
      else d->ignore();
      if (chosen && from == FileValues) SelectValues->setEnabled(true);
      return true;
    }
    case QEvent::Drop: {
      auto* d = static_cast<QDropEvent*>(e);
      // The drop acts like the button and takes every selected entry of the source list; where it
      // lands does not matter.
      if (chosen && d->source() == FileValues) add_click();
      if (available && d->source() == SelectValues) remove_click();
      // After a move action Qt's source view would delete the dragged rows itself. IgnoreAction
      // prevents that, and returning true keeps the target list from inserting its own copies.
      d->setDropAction(Qt::IgnoreAction);
      d->accept();
      return true;
    }
    default: break;
  }
  return ui::aform::eventFilter(watched, e);
}

}  // namespace vy::editors
