/*
 * Shows the records of one work area as a table and keeps the table's current cell and the area's
 * record pointer in step: currentChanged() moves the pointer to the cell's record,
 * follow_pointer() moves the cell to the pointer's record. init() comes after the columns are
 * filled; it reads the stored layout, scales the grid and fits the captions, and the destructor
 * stores the layout again. A header click runs from the event filter through header_click() to
 * displayorder(), which picks an index tag, reloads the rows and places the sort arrow.
 * Multi-selection is kept as one flag per record number, set by mouse and key handlers and read by
 * the row colours. Longer steps run between lockform() and unlockform(), which pass the form's
 * freeze an owner name made from the grid's name and the step.
 */
#include "ui/agrid.h"

#include <QFile>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTime>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "frame/prompt.h"
#include "platform/text/text.h"
#include "settings/settings.h"
#include "ui/aform.h"
#include "ui/callers.h"
#include "ui/celledit.h"
#include "ui/env.h"
#include "ui/persist.h"

namespace vy::ui {

using text::upper;

namespace {
QString to_q(const std::string& s) { return QString::fromStdString(s); }

// Rounds to a whole number before making the text, so layout values are stored without fractions:
// 17.6 is kept as 18.
std::string number_text(double v) { return persisted_text(Value::number(std::round(v)), PersistKind::Plain); }

// The field part of a control source or control field: after "." or "->" when it names an alias.
std::string without_alias(const std::string& f) {
  // The arrow is looked for before the dot, and only the first separator counts: "ORDERS->QTY" and
  // "ORDERS.QTY" both give "QTY", and a bare "QTY" comes back unchanged.
  if (auto p = f.find("->"); p != std::string::npos) return f.substr(p + 2);
  if (auto p = f.find('.'); p != std::string::npos) return f.substr(p + 1);
  return f;
}

// Seconds since midnight with milliseconds as the fraction: 00:01:30.250 gives 90.25. Only
// differences between two values are used, to time a double click.
double seconds_now() { return QTime::currentTime().msecsSinceStartOfDay() / 1000.0; }
// The cell controls: the current cell of an editable grid gets the control its column
// designs, with edit tracking; the control binds its field itself when it is left.
class gridcells : public QStyledItemDelegate {
 public:
  explicit gridcells(agrid* grid) : QStyledItemDelegate(grid), grid_(grid) {}

  // A column with its own `cellcontrol` supplies the widget, which is remembered in
  // `open_control_` so that a reset of the rows can close it. For the other columns a new control
  // is made by kind and handed to a celledit together with the grid and the column number, so the
  // edit tracking knows which field it serves.
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const override {
    const agridcolumn& c = grid_->columns.at(static_cast<size_t>(index.column()));
    if (c.cellcontrol) return open_control_ = c.cellcontrol(parent);
    QWidget* control = nullptr;
    switch (c.kind) {
      case CellKind::CheckBox:
        control = new acheckbox(parent);
        break;
      case CellKind::ComboBox: {
        auto* combo = new acombobox(parent);
        combo->addItems(c.items);
        combo->setEditable(true);
        control = combo;
        break;
      }
      case CellKind::Spinner: {
        auto* spin = new aspinner(parent);
        // The range is set wide so that a field's value isn't cut down to a spin box's narrow
        // default range.
        spin->setRange(-1e9, 1e9);
        control = spin;
        break;
      }
      default:
        control = new atextbox(parent);
        break;
    }
    auto* edit = new celledit(control, c.kind, grid_, index.column());
    edit->Init();
    return control;
  }
  void setEditorData(QWidget*, const QModelIndex&) const override {}  // the control's When reads the field
  void setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const override {}
  // A column's own control is hidden and kept, because the column may hand out the same widget
  // again; the others go to the base class, which disposes of them. The column is checked against
  // the list first: an invalid index has column -1, which turns into a huge unsigned number and so
  // fails the test.
  void destroyEditor(QWidget* editor, const QModelIndex& index) const override {
    const auto column = static_cast<size_t>(index.column());
    if (editor == open_control_) open_control_ = nullptr;
    if (column < grid_->columns.size() && grid_->columns[column].cellcontrol) return editor->hide();
    QStyledItemDelegate::destroyEditor(editor, index);
  }
  // The column's own control while it edits a cell.
  QWidget* open_control() const { return open_control_; }

 private:
  agrid* grid_;
  // Mutable because Qt's createEditor() is const. The QPointer turns null by itself if the control
  // is destroyed elsewhere.
  mutable QPointer<QWidget> open_control_;
};

}  // namespace

// Shift counts 1, Ctrl 2 and Alt 4, so Ctrl+Shift is 3. The mouse code tests single bits
// (`modifiers & 6` is Ctrl or Alt), while the key code compares whole sums.
int modifier_bits(Qt::KeyboardModifiers m) {
  return (m & Qt::ShiftModifier ? 1 : 0) | (m & Qt::ControlModifier ? 2 : 0) | (m & Qt::AltModifier ? 4 : 0);
}

// Shortens from the end until the text with its dots fits. "Quantity" is tried whole, then as
// "Quant...", "Quan..." and so on. The search stops at one letter even if that is still too wide,
// so the result can exceed the room in a very narrow column.
std::string fit_caption(const std::string& caption, const std::function<bool(const std::string&)>& fits) {
  if (fits(caption) || caption.empty()) return caption;
  if (caption.size() < 4) return caption.substr(0, 1) + "...";
  // Starting three characters short keeps the dotted text no longer than the caption itself. The
  // subtraction can't wrap because captions under four characters have returned already.
  size_t kept = caption.size() - 3;
  while (kept > 1 && !fits(caption.substr(0, kept) + "...")) --kept;
  return caption.substr(0, kept) + "...";
}

// `host` starts out pointing at the grid's own host data. The active record, the key expressions
// and the append hooks are reached through this pointer, so use it instead of `own_host_` when
// changing them.
agrid::agrid(table::Session& session, const std::string& alias, QWidget* parent)
    : Control<QTableView>(parent), host(&own_host_), model_ref_(session, alias, this) {
  movetype = kHeightGrows | kWidthGrows;
  setModel(&model_ref_);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Qt's own selection is off because selected rows are drawn from SelectedArray through the
  // model's background colours.
  setSelectionMode(QAbstractItemView::NoSelection);
  horizontalHeader()->setSectionsMovable(true);
  horizontalHeader()->setMinimumSectionSize(1);  // a user may narrow a column to nearly nothing
  // Qt delivers a header's mouse events to its viewport, so the filter has to sit there and not on
  // the header.
  horizontalHeader()->viewport()->installEventFilter(this);
  // The view doesn't own a delegate given to setItemDelegate(); the grid as parent is what deletes
  // it.
  auto* cells = new gridcells(this);
  setItemDelegate(cells);
  // A reset of the rows drops the open cell editor without knowing its cell: a column's own
  // control is closed first, while its cell is known, so that it is hidden and kept.
  connect(&model_ref_, &QAbstractItemModel::modelAboutToBeReset, this, [this, cells] {
    if (QWidget* control = cells->open_control()) closeEditor(control, QAbstractItemDelegate::NoHint);
  });
  RecordSource = text::upper(alias);
}

// The columns and the header still exist in the destructor's body, and save_layout() needs both.
// It stores nothing if init() never ran.
agrid::~agrid() { save_layout(); }

// Throws error 52 when the alias has no open area. Code that may run without a table, such as the
// focus and key events, tests `model_ref_.area()` before calling this.
table::WorkArea& agrid::area() {
  table::WorkArea* a = model_ref_.area();
  if (!a) throw XbaseError(52, model_ref_.alias(), "Alias " + model_ref_.alias() + " is not found");
  return *a;
}

// Null when the window holding the grid isn't an aform, so callers check the result.
aform* agrid::form() const { return dynamic_cast<aform*>(window()); }

// Joins the object names from the window down to the grid, skipping unnamed parents: a grid "grid"
// on a page "page1" of a form "orders" gives "orders\page1\grid". The path is the settings key of
// the layout, so renaming one of these objects loses touch with the stored values.
std::string agrid::object_path() const {
  std::string path = objectName().toStdString();
  for (QWidget* p = parentWidget(); p; p = p->parentWidget()) {
    if (!p->objectName().isEmpty()) path = p->objectName().toStdString() + "\\" + path;
    if (p->isWindow()) break;
  }
  return path;
}

// ---- init, layout, scaling ----

void agrid::read_layout() {
  Settings* s = env().settings;
  if (!s || !savesettings) return;
  const std::string key = object_path();
  auto stored = [&](const std::string& name) { return s->get(key, name, std::string_view()); };
  // An entry that is missing or empty leaves the value set by the form in place. Sizes are stored
  // in design units, so they must be read before adjust_size() takes its first copy of the design.
  if (auto t = stored("SortColumn"); !t.empty()) sortcolumn = text::trim(t);
  if (auto t = stored("SortDirection"); !t.empty()) sortdirection = std::atoi(t.c_str());
  if (auto t = stored("RowHeight"); !t.empty()) RowHeight = std::atoi(t.c_str());
  if (auto t = stored("HeaderHeight"); !t.empty()) HeaderHeight = std::atoi(t.c_str());
  const double fontsize = font().pointSizeF();
  columnfontsize = fontsize;
  // A stored size can only enlarge the column font: with a grid font of 9 points, a stored 7 gives
  // 9 and a stored 12 gives 12.
  if (auto t = stored("ColumnFontSize"); !t.empty()) columnfontsize = std::max(std::atof(t.c_str()), fontsize);
}

// May be called again. The stored layout, the geometry and the original captions are handled on
// the first run only; sources, rows, edit triggers and the selection are set up each time.
// read_layout() has to precede adjust_size(), which scales the values it read.
void agrid::init() {
  if (first_init_) read_layout();
  if (Settings* s = env().settings) disablecolmfocus = s->get("VyCommon", "DisableColumnFocus", "F") == "T";
  std::vector<std::string> sources;
  for (auto& c : columns) {
    c.controlsource = upper(c.controlsource);
    sources.push_back(c.controlsource);
  }
  // The model must know its columns before adjust_size() runs, because widths and positions are
  // set on the header sections that the model provides.
  model_ref_.setColumns(sources);
  model_ref_.reload();
  if (first_init_) adjust_size();
  // In an editable grid a cell's control opens as soon as the cell becomes current, or on a key
  // press.
  setEditTriggers(ReadOnly ? QAbstractItemView::NoEditTriggers
                           : QAbstractItemView::CurrentChanged | QAbstractItemView::AnyKeyPressed);
  // Saved records are numbered up to this count; recno() and row_id() place unsaved rows, which
  // have negative ids, after it.
  BaseRecCnt = model_ref_.area() ? static_cast<long>(area().recordCount()) : 0;
  if (MultiSelectEnabled) {
    sizeselectedarray();
    LastSelectedRecord = LastSelectedRow = 0;
    SelectedColor = env().settings ? system_colour(10) : QColor(0, 0, 128);
    // Both arguments are ignored: the record is taken from recno(), that is from where the area's
    // pointer stands when the colour is asked for.
    model_ref_.background = [this](table::WorkArea&, long) -> std::optional<QColor> {
      return selected(recno()) ? SelectedColor : QColor(Qt::white);
    };
    model_ref_.foreground = [](table::WorkArea&, long) -> std::optional<QColor> { return QColor(Qt::black); };
  }
  for (size_t i = 0; i < columns.size(); ++i) {
    CustHead& h = columns[i].header;
    if (first_init_) {
      // `origcaption` stays untranslated for the column menu, which translates it itself.
      // `initcaption` is the full translated text that AdjustCaption() shortens from each time, so
      // widening a column brings the whole caption back.
      h.origcaption = columns[i].caption;
      h.initcaption = frame::translatecaption(h.origcaption);
    }
    h.width = columnWidth(static_cast<int>(i));
    // Runs only for the column displayed last, and before AdjustCaption(), so that a width changed
    // by the hook is already in force when the caption is fitted.
    if (adjustlastcolumn && display_position(static_cast<int>(i)) == static_cast<int>(columns.size()))
      adjustlastcolumn();
    AdjustCaption(static_cast<int>(i));
  }
  // displayorder() compares these entries with an upper-cased field by plain equality, so they are
  // upper-cased once here.
  for (auto& row : ordersettings)
    for (auto& e : row) e = upper(e);
  sortcolumn = upper(sortcolumn);
  QWidget* holder = parentWidget();
  // The arrow images are children of the grid's parent, not of the grid, so that they can lie over
  // the header. An image of that name already there is left alone, which keeps a repeated init()
  // from adding a second one.
  auto make_arrow = [&](const std::string& suffix, std::string& name) {
    const QString n = objectName() + to_q(suffix);
    if (!holder || holder->findChild<aimage*>(n, Qt::FindDirectChildrenOnly)) return;
    auto* img = new aimage(holder);
    img->setObjectName(n);
    const bool bmp = QFile::exists(to_q((progdir() / "arwup.bmp").string()));
    img->setProperty("picture", bmp ? "arwup.bmp" : "arwup.ico");
    img->setGeometry(x(), y() + 4, image_width, image_height);
    img->setAttribute(Qt::WA_TranslucentBackground);
    // Clicks on the arrow reach eventFilter(), which treats them as clicks on the header
    // underneath.
    img->installEventFilter(this);
    img->hide();
    name = n.toStdString();
  };
  make_arrow("Arrow", arrowimage);
  make_arrow("Arrow1", leftparrowimage);
  first_init_ = false;
}

// The first call records the unscaled design and each call computes from that record, so repeated
// calls don't pile up: a left of 20 at scale 1.5 gives 30 however often this runs. Changes made to
// RowHeight or HeaderHeight after the first call are overwritten by the next one.
void agrid::adjust_size() {
  if (!design_) {
    design_ = Design{y(), x(), width(), height(), font().pointSizeF(), RowHeight, HeaderHeight,
                     columnfontsize > 0 ? columnfontsize : font().pointSizeF()};
  }
  const Scale s = run_scale();
  const Design& d = *design_;
  setGeometry(static_cast<int>(std::lround(d.left * s.width)), static_cast<int>(std::lround(d.top * s.height)),
              static_cast<int>(std::lround(d.width * s.width)), static_cast<int>(std::lround(d.height * s.height)));
  RowHeight = static_cast<int>(std::lround(d.row_height * s.height));
  HeaderHeight = static_cast<int>(std::lround(d.header_height * s.height));
  columnfontsize = d.column_font * s.height;
  // With a minimum of 1 the row height follows RowHeight instead of being held up by the style's
  // own minimum.
  verticalHeader()->setMinimumSectionSize(1);
  verticalHeader()->setDefaultSectionSize(RowHeight);
  horizontalHeader()->setFixedHeight(HeaderHeight);
  QFont f = font();
  // pointSizeF() is -1 for a font sized in pixels; such a font is left as it is. The lower bound
  // of one point avoids sizes of zero or less, which Qt refuses.
  if (d.font > 0) {
    f.setPointSizeF(std::max(1.0, d.font * s.height));
    setFont(f);
  }
  place_columns();
}

void agrid::place_columns() {
  const Scale s = run_scale();
  Settings* st = env().settings;
  // `nosavecolwidth` leaves out the stored column positions as well as the widths, both here and
  // in save_layout().
  const bool stored = st && savesettings && !nosavecolwidth;
  const std::string key = object_path();
  std::vector<std::pair<int, int>> order;  // wanted position, column
  for (size_t i = 0; i < columns.size(); ++i) {
    double w = columns[i].width;
    int pos = static_cast<int>(i) + 1;
    if (stored) {
      if (auto t = st->get(key, columns[i].name + "_Width", std::string_view()); !t.empty()) w = std::atof(t.c_str());
      if (auto t = st->get(key, columns[i].name + "_Order", std::string_view()); !t.empty()) pos = std::atoi(t.c_str());
    }
    setColumnWidth(static_cast<int>(i), static_cast<int>(std::lround(w * s.width)));
    order.push_back({pos, static_cast<int>(i)});
  }
  // The pairs sort by wanted position and then by column number, so two columns asking for the
  // same place keep their design order.
  std::stable_sort(order.begin(), order.end());
  QHeaderView* h = horizontalHeader();
  // Places are filled from the left, so a move takes a section from further right and doesn't
  // disturb those already placed. The visual index is asked afresh because each move shifts the
  // rest. For the order 1, 2, 0 the sections go from 0 1 2 to 1 0 2 to 1 2 0.
  for (size_t target = 0; target < order.size(); ++target)
    h->moveSection(h->visualIndex(order[target].second), static_cast<int>(target));
  for (size_t i = 0; i < columns.size(); ++i) AdjustCaption(static_cast<int>(i));
}

void agrid::save_layout() {
  Settings* s = env().settings;
  // Before init() the fields hold plain design values that were never scaled; dividing them by the
  // scale would store wrong sizes.
  if (!s || !savesettings || first_init_) return;
  const Scale sc = run_scale();
  const std::string key = object_path();
  s->set(key, "SortColumn", sortcolumn);
  s->set(key, "SortDirection", std::to_string(sortdirection));
  // Dividing by the scale returns the size to design units, so a layout saved at one scale fits
  // another: a row height of 27 at scale 1.5 is stored as 18.
  s->set(key, "RowHeight", number_text(RowHeight / sc.height));
  s->set(key, "HeaderHeight", number_text(HeaderHeight / sc.height));
  s->set(key, "ColumnFontSize", number_text(columnfontsize / sc.height));
  if (nosavecolwidth) return;
  for (size_t i = 0; i < columns.size(); ++i) {
    s->set(key, columns[i].name + "_Width", number_text(columnWidth(static_cast<int>(i)) / sc.width));
    s->set(key, columns[i].name + "_Order", number_text(display_position(static_cast<int>(i))));
  }
}

// ---- record source and pointer ----

std::string agrid::whatrecordsource() const {
  // An explicit RecordSource wins, then the alias in the first column's source, then the session's
  // current area. The result may be empty when none of them gives a name.
  if (!RecordSource.empty()) return RecordSource;
  std::string src = columns.empty() ? std::string() : columns[0].controlsource;
  std::string alias;
  if (auto p = src.find("->"); p != std::string::npos)
    alias = src.substr(0, p);
  else if (auto q = src.find('.'); q != std::string::npos)
    alias = src.substr(0, q);
  if (alias.empty() && model_ref_.session().current()) alias = model_ref_.session().current()->alias();
  // Drops a function call around the field: "STR(ORDERS->QTY)" leaves "STR(ORDERS" above, and the
  // part after the last bracket is "ORDERS".
  if (auto p = alias.rfind('('); p != std::string::npos) alias = alias.substr(p + 1);
  return upper(alias);
}

// A positive number for the record under the pointer, or 0 without an area or at the end of file.
// Unsaved rows have negative ids and are numbered after the saved ones: with a BaseRecCnt of 100,
// id -2 becomes 102. The selection flags are indexed by this number.
long agrid::recno() {
  table::WorkArea* a = model_ref_.area();
  if (!a || a->eof()) return 0;
  const long id = a->rowId();
  return id < 0 ? BaseRecCnt - id : id;
}

// The way back from recno(): with a BaseRecCnt of 100, 102 becomes -2 if row -2 is still among the
// modified rows. Otherwise 102 is taken as a real record number, as it is once the row has been
// saved under it.
long agrid::row_id(long index) {
  if (index > BaseRecCnt && model_ref_.area()) {
    const auto rows = area().modifiedRows();
    if (std::find(rows.begin(), rows.end(), -(index - BaseRecCnt)) != rows.end()) return -(index - BaseRecCnt);
  }
  return index;
}

// The owner name is the grid's name, with the step after a dot if one is given. unlockform()
// builds it the same way, so both calls of a step must pass the same text.
void agrid::lockform(const std::string& child) {
  if (aform* f = form()) f->lockform(objectName().toStdString() + (child.empty() ? "" : "." + child));
}

void agrid::unlockform(const std::string& child, bool force) {
  aform* f = form();
  // Until the form sets `initdone` no unlock gets through, so the freeze lasts while the form is
  // being built.
  if (!f || !f->initdone) return;
  f->unlockform(objectName().toStdString() + (child.empty() ? "" : "." + child), {}, force);
}

// Column numbers in this class are indexes into `columns`, counted from 0 and unaffected by
// dragging; positions are what the user sees, counted from 1. column_at() converts the other way
// and gives -1 outside the range.
int agrid::display_position(int column) const { return horizontalHeader()->visualIndex(column) + 1; }

int agrid::column_at(int position) const {
  if (position < 1 || position > static_cast<int>(columns.size())) return -1;
  return horizontalHeader()->logicalIndex(position - 1);
}

int agrid::column_named(const std::string& name) const {
  for (size_t i = 0; i < columns.size(); ++i)
    if (upper(columns[i].name) == upper(name)) return static_cast<int>(i);
  return -1;
}

int agrid::activecolumn() const {
  const QModelIndex c = currentIndex();
  return c.isValid() ? display_position(c.column()) : 0;
}

// Counted from the first visible row, starting at 1: current row 12 with row 10 at the top gives
// 3. A current row scrolled off above the top gives zero or less, so callers check the range.
int agrid::activerow() const {
  const QModelIndex c = currentIndex();
  if (!c.isValid()) return 0;
  const int top = rowAt(0);
  return c.row() - std::max(top, 0) + 1;
}

int agrid::leftcolumn() const {
  const int logical = columnAt(0);
  return logical < 0 ? 1 : display_position(logical);
}

// How far a page key moves. With height 300, scale 1, a header of 20 and rows of 18 it is (300 -
// 24.5 - 20) / 19 = 13.4, so 13. At least 1 is returned so that paging moves even in a tiny grid.
int agrid::page_rows() const {
  const double rows = (height() - 24.5 * run_scale().height - HeaderHeight) / (RowHeight + 1);
  return std::max(1, static_cast<int>(rows));
}

// The rows are reloaded first because follow_pointer() looks the record up among the model's rows.
void agrid::refresh() {
  model_ref_.reload();
  sizeselectedarray();
  follow_pointer();
}

// Moves the cell to the pointer's record and keeps the column, or takes the first displayed column
// when there was no current cell. Nothing happens at the end of file, when the record isn't among
// the rows, or when the cell is in that row already.
void agrid::follow_pointer() {
  table::WorkArea* a = model_ref_.area();
  if (!a || a->eof()) return;
  const int row = model_ref_.rowOf(a->rowId());
  if (row < 0) return;
  QModelIndex c = currentIndex();
  const int col = c.isValid() ? c.column() : column_at(1);
  if (!c.isValid() || c.row() != row) setCurrentIndex(model_ref_.index(row, std::max(col, 0)));
}

void agrid::set_active(long record) {
  host->activerecord = record;
}

// Notes the cell on the form, where resetrecordpointer() picks it up to return to the same column
// after the rows were reordered.
void agrid::record_last_cell() {
  aform* f = form();
  if (!f || !currentIndex().isValid()) return;
  f->lastgridcolumn = activecolumn();
  f->lastgridleftcolumn = std::max(1, leftcolumn());
  f->lastgridrow = activerow();
}

// Brings the cell back to the host's active record after a change of order, or to the first record
// if the active one isn't found. Unless told otherwise it returns to the column last used, except
// when `disablecolmfocus` is set; then it goes to the first position.
void agrid::resetrecordpointer(std::optional<bool> restorelast, bool nofocus) {
  const bool last = restorelast.value_or(!disablecolmfocus);
  lockform("resetrecordpointer");
  aform* f = form();
  const int ncol = static_cast<int>(columns.size());
  int column = 1, left = 1;
  if (f) {
    if (last && f->lastgridcolumn > 0) column = std::min(f->lastgridcolumn, ncol);
    if (f->lastgridleftcolumn > 0) left = std::min(f->lastgridleftcolumn, ncol);
  }
  long target = host->activerecord;
  int row = 0;
  table::WorkArea& a = area();
  int n = 0;
  // Walking in the current order finds the record's row as well as the record: if the order gives
  // records 7, 3, 9, a target of 9 ends with row 3. A target of 0 means no active record and runs
  // to the end.
  for (a.goTop(); !a.eof(); a.skip()) {
    ++n;
    if (target != 0 && static_cast<long>(a.recno()) == target) {
      row = n;
      break;
    }
  }
  if (row == 0) {
    a.goTop();
    target = a.eof() ? 0 : static_cast<long>(a.recno());
    row = 1;
  }
  resetcellfocus(target, row, column, left, nofocus);
  ChangedDisplayOrder = false;
  unlockform("resetrecordpointer");
}

// Display positions are absolute here, so the left column is not needed to find the cell.
void agrid::resetcellfocus(long record, int row, int column, int, std::optional<bool> nofocus) {
  // When the caller doesn't say whether to take the focus, the call stack decides: a caller whose
  // entry contains "NOSETFOCUS" leaves the focus where it is.
  const bool nf = nofocus.value_or(getcallingprogram(program().stack.innermost_first(), "RESETCELLFOCUS").find("NOSETFOCUS") != std::string::npos);
  const bool keep = noforceunlock;
  table::WorkArea& a = area();
  a.goTop();
  // A positive number is a record number and a negative one the id of an unsaved row. Zero, or a
  // number beyond the count, leaves the pointer on the first record.
  if (record > 0 && record <= static_cast<long>(a.recordCount()))
    a.go(static_cast<uint32_t>(record));
  else if (record < 0)
    a.goRow(record);
  if (sortdirection != 0) model_ref_.reload();
  if (!nf) setFocus();
  aform* f = form();
  const int count = static_cast<int>(a.recordCount());
  if (f) {
    // Keeps the given row if it lies within the records, else the visible active row, else 0 for
    // unknown.
    f->lastgridrow = (row >= 1 && row <= count) ? row : (activerow() >= 1 && activerow() <= count ? activerow() : 0);
    if (activecolumn() > 0) f->lastgridcolumn = activecolumn();
  }
  if (MultiSelectEnabled) clearselectedarray(recno());
  // The wanted column lies left of the visible part, so the view goes back one page before the
  // cell is set.
  if (column > 0 && column < leftcolumn())
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() - horizontalScrollBar()->pageStep());
  if (row > 0 && !a.eof()) {
    // The row of the cell comes from the pointer's record; the `row` argument only says whether a
    // cell is to be set.
    const int r = model_ref_.rowOf(a.rowId());
    const int logical = column_at(column > 0 ? column : 1);
    if (r >= 0) setCurrentIndex(model_ref_.index(r, std::max(logical, 0)));
  }
  // Setting the current cell can open its editor, which takes the focus, so the grid asks for it a
  // second time.
  if (!nf) setFocus();
  // Events raised by the focus and cell changes may run other code of the grid, so the caller's
  // value is put back.
  noforceunlock = keep;
  viewport()->update();
}

// Returns to the cell that an edit must not leave: `giveupfocus` holds its display position and
// `editrecno` its record, and both must be non-zero. A position that isn't a real one, such as a
// negative value, falls back to the first column. `giveupfocus` is not cleared here.
void agrid::getfocusnotzero() {
  if (giveupfocus == 0 || editrecno == 0) return;
  lockform("getfocusnotzero");
  int column = column_at(giveupfocus);
  if (column < 0) column = column_at(1);
  // While this is set, currentChanged() doesn't end the freeze by force, so the form stays still
  // until the cell is in place and the unlock below ends it.
  noforceunlock = true;
  aform* f = form();
  if (f) f->lastgridcolumn = display_position(column);
  set_active(editrecno);
  table::WorkArea& a = area();
  int row = 0, n = 0;
  for (a.goTop(); !a.eof(); a.skip()) {
    ++n;
    if (static_cast<long>(a.recno()) == editrecno) {
      row = n;
      break;
    }
  }
  if (editrecno <= 0 || editrecno > static_cast<long>(a.recordCount()) || row == 0) {
    a.goTop();
    set_active(a.eof() ? 0 : static_cast<long>(a.recno()));
    row = 1;
  }
  resetcellfocus(host->activerecord, row, giveupfocus, f ? f->lastgridleftcolumn : 1, true);
  editrecno = 0;
  noforceunlock = false;
  unlockform("getfocusnotzero", true);
  setFocus();
}

// Looks up the colours for an action code and puts them into the control's palette. An unknown
// code changes nothing, and "ICB" has no selected pair, so the control keeps its own highlight
// colours.
void agrid::cellcolors(QWidget* control, const std::string& action) {
  struct Pair {
    QColor back, fore;
  };
  struct Rule {
    const char* action;
    std::optional<Pair> normal, selected;
  };
  const QColor white(Qt::white), black(Qt::black), navy(0, 0, 128), grey(128, 128, 128);
  static const auto rules = [&] {
    return std::vector<Rule>{
        {"I", Pair{white, black}, Pair{navy, white}},
        {"W", Pair{white, black}, Pair{navy, white}},
        {"WD", Pair{grey, white}, Pair{grey, white}},
        {"L", Pair{white, black}, Pair{white, black}},
        {"ICB", Pair{white, black}, std::nullopt},
    };
  }();
  for (const Rule& r : rules) {
    if (action != r.action) continue;
    QPalette p = control->palette();
    if (r.normal) {
      p.setColor(QPalette::Base, r.normal->back);
      p.setColor(QPalette::Window, r.normal->back);
      p.setColor(QPalette::Text, r.normal->fore);
      p.setColor(QPalette::WindowText, r.normal->fore);
    }
    if (r.selected) {
      p.setColor(QPalette::Highlight, r.selected->back);
      p.setColor(QPalette::HighlightedText, r.selected->fore);
    }
    control->setPalette(p);
  }
}

// ---- column menu ----

void agrid::gridshortcut() {
  // Menu rows are counted from 1: row 1 reorders, row 2 is the separator and the columns follow
  // from row 3 in display order. Choice 4 is therefore cols[1], the second displayed column.
  // Adding a fixed row means changing the offset of 3 below.
  QStringList rows{"Reorder Columns", "-"};
  std::vector<int> cols;
  for (int pos = 1; pos <= static_cast<int>(columns.size()); ++pos) {
    const int c = column_at(pos);
    rows << to_q(frame::translatecaption(columns[static_cast<size_t>(c)].header.origcaption));
    cols.push_back(c);
  }
  // `choose_menu_row` can stand in for the popup menu. It has to answer in the same way, with the
  // row counted from 1, or 0 when nothing was chosen.
  auto pick = choose_menu_row ? choose_menu_row : [this](const QStringList& items) {
    QMenu menu(this);
    if (aform* f = form(); f && f->menufontsize > 0) {
      QFont mf = menu.font();
      mf.setPointSize(f->menufontsize);
      menu.setFont(mf);
    }
    std::vector<QAction*> acts;
    for (const QString& t : items) acts.push_back(t == "-" ? menu.addSeparator() : menu.addAction(t));
    QAction* chosen = menu.exec(QCursor::pos());
    for (size_t i = 0; i < acts.size(); ++i)
      if (acts[i] == chosen) return static_cast<int>(i) + 1;
    return 0;
  };
  const int choice = pick(rows);
  if (choice == 1) {
    gridcolummove();
  } else if (choice >= 3) {
    const int c = cols[static_cast<size_t>(choice - 3)];
    resetcellfocus(host->activerecord, activerow(), display_position(c), leftcolumn(), false);
    unlockform({}, true);
    setFocus();
  }
}

void agrid::gridcolummove() {
  lockform("columnmove");
  std::vector<std::tuple<int, std::string, int>> lactcolumns;
  for (int pos = 1; pos <= static_cast<int>(columns.size()); ++pos) {
    const int c = column_at(pos);
    lactcolumns.emplace_back(pos, frame::translatecaption(columns[static_cast<size_t>(c)].header.origcaption), c);
  }
  // The hook gets position, caption and column number of each column and reorders by changing the
  // positions. Equal positions are then sorted by caption. Without a hook the columns stay as they
  // are.
  if (grid_column_shift) {
    grid_column_shift(lactcolumns);
    std::stable_sort(lactcolumns.begin(), lactcolumns.end());
    QHeaderView* h = horizontalHeader();
    for (size_t target = 0; target < lactcolumns.size(); ++target)
      h->moveSection(h->visualIndex(std::get<2>(lactcolumns[target])), static_cast<int>(target));
  }
  unlockform("columnmove");
}

// Erasing shifts the numbers of the columns behind it, so the model is given the whole list again
// and each caption is refitted to its new number. An unknown name is ignored.
void agrid::deleteacolumn(const std::string& name) {
  const int c = column_named(name);
  if (c < 0) return;
  columns.erase(columns.begin() + c);
  std::vector<std::string> sources;
  for (auto& col : columns) sources.push_back(col.controlsource);
  model_ref_.setColumns(sources);
  model_ref_.reload();
  for (size_t i = 0; i < columns.size(); ++i) AdjustCaption(static_cast<int>(i));
}

// Copies a column's position and width to the twin grid. The twin is told with `replay` set, and
// in that mode header_click() doesn't call back here, which stops the two grids from answering
// each other endlessly.
void agrid::coordinatecolwidth(const std::string& name, int w, int position) {
  agrid* other = twin ? twin() : nullptr;
  if (!other) return;
  const int c = other->column_named(name);
  if (c < 0) return;
  other->horizontalHeader()->moveSection(other->horizontalHeader()->visualIndex(c), position - 1);
  other->setColumnWidth(c, w);
  other->header_click(c, true);
}

void agrid::refresharrows() {
  if (aimage* a = arrow()) a->update();
}

// ---- sorting ----

std::string agrid::normalise_field(const std::string& field) {
  // Brings a field into the form that the first order setting uses, and that one entry decides for
  // all fields. If its tag has a dot, "QTY" becomes "ORDERS.QTY" with the alias of the session's
  // current area; if not, "ORDERS.QTY" becomes "QTY".
  std::string f = upper(text::trim(field));
  if (f.empty()) return f;
  const bool tag_has_dot = !ordersettings.empty() && ordersettings[0].size() > 1 &&
                           ordersettings[0][1].find('.') != std::string::npos;
  const bool named = f.find('.') != std::string::npos;
  if (named && !tag_has_dot) return f.substr(f.find('.') + 1);
  if (!named && tag_has_dot) {
    table::WorkArea* cur = model_ref_.session().current();
    return upper((cur ? cur->alias() : std::string()) + "." + f);
  }
  return f;
}

std::string agrid::column_field(int column) const {
  const agridcolumn& c = columns.at(static_cast<size_t>(column));
  return upper(without_alias(c.controlsource));
}

// Sets the order for a field. A new field starts with direction 1; asking again for the same field
// steps from 1 to 2 and then to 0, the natural order. A field without a matching tag clears the
// sort, and header_click() recognises that by the empty `sortcolumn`.
void agrid::displayorder(const std::string& fieldarg, bool nocallback, bool keepdirection) {
  table::Session& s = model_ref_.session();
  const bool exact = s.settings().exact;
  // Exact comparison is switched on for the session while the order changes; the last line puts
  // the earlier setting back.
  s.settings().exact = true;
  const std::string field = normalise_field(fieldarg);
  table::WorkArea& a = area();
  const bool sorting = !ordersettings.empty() && !ordersettings[0].empty() && !ordersettings[0][0].empty();
  if (sorting) {
    const std::vector<std::string>* row = nullptr;
    for (const auto& r : ordersettings)
      if (!r.empty() && r[0] == field) {
        row = &r;
        break;
      }
    std::string tag;
    // The tag only has to contain the text of the setting's second entry, and the first match in
    // the table's tag list is taken.
    if (row && row->size() > 1) {
      for (const auto& t : a.table().tags())
        if (upper(t.name).find(upper((*row)[1])) != std::string::npos) {
          tag = t.name;
          break;
        }
    }
    if (!tag.empty()) {
      // The step back is undone by the step forward below: direction 2 becomes 1 and then 2 again,
      // and 0 becomes 2 and then 0. The tag is set anew with the direction unchanged.
      if (keepdirection) sortdirection = (sortdirection + 2) % 3;  // one step back in the cycle
      if (field != sortcolumn && !field.empty()) {
        a.setOrder(tag);
        sortdirection = 1;
      } else if (sortdirection == 0) {
        a.setOrder(tag);
        sortdirection = 1;
      } else if (sortdirection == 1) {
        a.setOrder(tag, true);
        sortdirection = 2;
      } else {
        a.setOrder("");
        sortdirection = 0;
      }
      sortcolumn = field;
    } else {
      sortcolumn.clear();
      sortdirection = 0;
    }
    if (sortcolumn.empty() && !a.table().tags().empty()) a.setOrder("");
    model_ref_.reload();
    moveupdatearrow();
    if (!nocallback && DisplayOrderChanged) DisplayOrderChanged();
    ChangedDisplayOrder = true;
  }
  // Also runs without order settings if a caller set the flag beforehand. resetrecordpointer()
  // clears it, so the cell is put back once for each change.
  if (ChangedDisplayOrder) {
    model_ref_.reload();
    resetrecordpointer();
  }
  s.settings().exact = exact;
}

// Looked up by name on each call instead of through a kept pointer, so the result is null when the
// image was never made or is gone.
aimage* agrid::arrow() const {
  QWidget* holder = parentWidget();
  return holder && !arrowimage.empty() ? holder->findChild<aimage*>(to_q(arrowimage)) : nullptr;
}

// Hides the arrow, then walks the visible columns from the left, adding up their widths, until it
// finds the sorted one. Captions are refitted on the way because the arrow's place depends on the
// caption's width. `coordinate` makes the walk run even when nothing is sorted.
void agrid::moveupdatearrow(int panel, bool coordinate) {
  if (coordinate) coordcols_ = true;
  const bool sorting = !ordersettings.empty() && !ordersettings[0].empty() && !ordersettings[0][0].empty();
  if (!sorting && !coordcols_) return;
  // The view has a single panel: the left-panel arrow never shows.
  if (panel != 2 || arrowimage.empty()) return;
  aimage* img = arrow();
  if (!img) return;
  const int leftborder = (verticalHeader()->isVisible() ? 11 : 0) + (DeleteMark ? 8 : 0);
  const int visible = width() - leftborder - 13;
  img->hide();
  if ((sortcolumn.empty() || sortdirection == 0) && !coordcols_) return;
  const int first = leftcolumn();
  int before = 0;
  for (int pos = 1; pos <= static_cast<int>(columns.size()); ++pos) {
    const int c = column_at(pos);
    const bool is_sort = column_field(c) == without_alias(sortcolumn) && !sortcolumn.empty();
    // Columns scrolled off to the left add no width; if the sorted one is among them the arrow
    // stays hidden.
    if (pos < first) {
      if (is_sort) return;
      continue;
    }
    AdjustCaption(c);
    const int w = columnWidth(c);
    int at = before + columns[static_cast<size_t>(c)].header.captionwidth + 5;
    const int right = before + w;
    // The arrow stands 5 behind the caption and is pulled back inside the column if it would stick
    // out. With an image 10 wide, a column starting at 100 and a caption of 40, it stands at 145;
    // if the column is only 52 wide it moves to 152 - 10 - 5 = 137. A column narrower than the
    // image plus 5 gets no arrow.
    if (at > visible || (at + image_width > right && w < image_width + 5)) {
      if (is_sort) return;
    } else if (at + image_width > right) {
      at = right - image_width - 5;
    }
    if (is_sort && sortdirection != 0) {
      const int top = y() + static_cast<int>(std::ceil((HeaderHeight - image_height) / 2.0)) + 2;
      const bool bmp = QFile::exists(to_q((progdir() / "arwup.bmp").string()));
      const char* pic = sortdirection == 1 ? (bmp ? "arwup.bmp" : "arwup.ico") : (bmp ? "arwdn.bmp" : "arwdn.ico");
      img->setProperty("picture", pic);
      // eventFilter() reads this name to find out which column a click on the arrow belongs to.
      img->setProperty("header", to_q(columns[static_cast<size_t>(c)].name));
      img->setGeometry(x() + leftborder + at, top, image_width, image_height);
      img->show();
      img->raise();
      return;
    }
    before += w + 1;
  }
  coordcols_ = false;
}

// Measures the full caption for the arrow's place and shows as much of it as the column has room
// for. It also updates `h.width`, so code that wants to notice a changed width must compare before
// calling this.
void agrid::AdjustCaption(int column) {
  CustHead& h = columns.at(static_cast<size_t>(column)).header;
  const QFontMetrics fm = horizontalHeader()->fontMetrics();
  h.captionwidth = fm.horizontalAdvance(to_q(h.initcaption));
  h.width = columnWidth(column);
  const int room = h.width;
  const std::string shown =
      fit_caption(h.initcaption, [&](const std::string& t) { return fm.horizontalAdvance(to_q(t)) <= room; });
  model_ref_.setHeader(column, to_q(shown));
}

// Decides between a drag and a click by the distance between press and release: more than 3 pixels
// is a resized or moved column, anything less sorts. `replay` marks a call on behalf of the twin
// grid, which is handled as a drag.
void agrid::header_click(int column, bool replay) {
  CustHead& h = columns.at(static_cast<size_t>(column)).header;
  const std::string key = columns[static_cast<size_t>(column)].name + ".cheader1";
  lockform(key);
  const bool sorting = !ordersettings.empty() && !ordersettings[0].empty() && !ordersettings[0][0].empty();
  if (replay || std::abs(h.endxmouse - h.startxmouse) > 3) {
    if (h.width != columnWidth(column)) {
      h.width = columnWidth(column);
      if (adjustlastcolumn) adjustlastcolumn();
      AdjustCaption(column);
    }
    if (sorting || replay) moveupdatearrow(2, replay);
    if (movecolmpicture) movecolmpicture();
    if (!replay) coordinatecolwidth(columns[static_cast<size_t>(column)].name, columnWidth(column),
                                    display_position(column));
    unlockform(key);
    return;
  }
  const std::string previous = sortcolumn;
  const std::string field = column_field(column);
  const bool keepfocus = disablecolmfocus;
  // With the switch off, resetrecordpointer() inside displayorder() returns to the column last
  // used instead of the first one.
  disablecolmfocus = false;
  displayorder(field);
  disablecolmfocus = keepfocus;
  AdjustCaption(column);
  moveupdatearrow();
  // No order exists for this column. The message depends on whether the host has
  // `has_cbodisporder` set or, failing that, whether a column holds the previous sort.
  if (sortcolumn.empty() || sortcolumn.find(field) == std::string::npos) {
    int held = -1;
    for (size_t i = 0; i < columns.size(); ++i)
      if (!previous.empty() && column_field(static_cast<int>(i)) == without_alias(previous)) held = static_cast<int>(i);
    if (host->has_cbodisporder)
      frame::ask_message(101, {}, "exclaim", {"Ok"});
    else if (held >= 0)
      frame::ask_message(102, {upper(columns[static_cast<size_t>(held)].header.initcaption)}, "exclaim", {"Ok"});
    else
      frame::ask_message(103, {}, "exclaim", {"Ok"});
    // The present record becomes the active one and the flag is forced, so that displayorder()
    // returns to this record even without order settings. A previous sort comes back in direction
    // 1, since `sortcolumn` was cleared in between.
    set_active(recno());
    ChangedDisplayOrder = true;
    displayorder(previous);
    AdjustCaption(column);
  }
  unlockform(key);
}

bool agrid::eventFilter(QObject* watched, QEvent* e) {
  const bool press = e->type() == QEvent::MouseButtonPress, release = e->type() == QEvent::MouseButtonRelease;
  const bool dbl = e->type() == QEvent::MouseButtonDblClick;
  if (!press && !release && !dbl) return Control<QTableView>::eventFilter(watched, e);
  auto* me = static_cast<QMouseEvent*>(e);
  const QPoint p = me->position().toPoint();
  if (watched == horizontalHeader()->viewport()) {
    // Release and double click belong to the section that was pressed, since a drag can end over
    // another one.
    const int section = press ? horizontalHeader()->logicalIndexAt(p) : press_section_;
    if (press) press_section_ = section;
    if (section < 0 || section >= static_cast<int>(columns.size())) return false;
    CustHead& h = columns[static_cast<size_t>(section)].header;
    // The right button is kept from the header; the menu opens when it is released.
    if (me->button() == Qt::RightButton) {
      if (release) {
        if (usegridshortcut)
          gridshortcut();
        else if (aform* f = form(); f && f->Popup)
          f->Popup();
      }
      return true;
    }
    if (press) {
      h.startxmouse = p.x();
      h.startymouse = p.y();
    } else if (release && me->button() == Qt::LeftButton) {
      // Qt sends a release after the double click too, and without this test that release would
      // sort once more.
      if (std::exchange(after_double_, false)) return false;  // the double click acted already
      h.endxmouse = p.x();
      h.endymouse = p.y();
      // The event still has to reach the header, which finishes its own resizing or moving; the
      // delayed call then sees the final width and position.
      QTimer::singleShot(0, this, [this, section] { header_click(section); });
    } else if (dbl) {
      // Equal start and end positions make header_click() take this as a click and not as a drag.
      h.startxmouse = h.endxmouse = p.x();
      after_double_ = true;
      QTimer::singleShot(0, this, [this, section] { header_click(section); });
      return true;
    }
    return false;
  }
  if (watched == arrow() && release) {
    const int c = column_named(arrow()->property("header").toString().toStdString());
    if (c >= 0) {
      CustHead& h = columns[static_cast<size_t>(c)].header;
      h.startxmouse = h.endxmouse = 0;
      header_click(c);
    }
    return true;
  }
  return Control<QTableView>::eventFilter(watched, e);
}

// ---- multi-selection ----

void agrid::sizeselectedarray() {
  // One flag for each record and modified row, and at least one. Growing the array keeps the flags
  // already set.
  const size_t n = std::max<size_t>(1, model_ref_.area() ? area().recordCount() + area().modifiedRows().size() : 1);
  SelectedArray.resize(n, false);
}

bool agrid::selected(long index) const {
  return index >= 1 && index <= static_cast<long>(SelectedArray.size()) && SelectedArray[static_cast<size_t>(index - 1)];
}

// Clears the flags and, if a row is given, selects the record under the pointer. The argument
// itself is only stored in LastSelectedRow, against which mouseclicks() compares the record
// number.
void agrid::clearselectedarray(std::optional<long> row) {
  sizeselectedarray();
  std::fill(SelectedArray.begin(), SelectedArray.end(), false);
  const long current = recno();
  if (row && current > 0) {
    if (current > static_cast<long>(SelectedArray.size())) SelectedArray.resize(static_cast<size_t>(current), false);
    SelectedArray[static_cast<size_t>(current - 1)] = true;
    LastSelectedRecord = current;
    LastSelectedRow = *row;
  }
  viewport()->update();
}

// Selects the records from LastSelectedRecord to the current one in display order, whichever comes
// first. In the order 7, 3, 9, 4 with 9 as anchor and 3 current, the walk turns on at 3 and off at
// 9, selecting both. The anchor isn't changed, so a further shifted move measures from the same
// record.
void agrid::setmultiselect() {
  sizeselectedarray();
  std::fill(SelectedArray.begin(), SelectedArray.end(), false);
  const long current = recno();
  table::WorkArea& a = area();
  const AreaPosition here = position_of(a);
  if (LastSelectedRecord == current) {
    if (current > 0) SelectedArray[static_cast<size_t>(current - 1)] = true;
  } else {
    bool inside = false;
    for (a.goTop(); !a.eof(); a.skip()) {
      const long r = recno();
      const bool end = r == LastSelectedRecord || r == current;
      if (end) inside = !inside;
      if ((inside || end) && r <= static_cast<long>(SelectedArray.size())) SelectedArray[static_cast<size_t>(r - 1)] = true;
      if (end && !inside) break;
    }
  }
  // The walk moved the area's pointer, and the callers still need the record it stood on.
  restore_position(a, here);
  viewport()->update();
}

// Steps through the selection: each call moves to the first record still selected, clears its flag
// and returns true; false means none is left. The selection is used up by this.
bool agrid::getmultiselect() {
  for (size_t i = 0; i < SelectedArray.size(); ++i) {
    if (!SelectedArray[i]) continue;
    SelectedArray[i] = false;
    const long index = static_cast<long>(i) + 1;
    LastSelectedRecord = index;
    area().goRow(row_id(index));
    follow_pointer();
    return true;
  }
  LastSelectedRecord = 0;
  return false;
}

// Plain clicks select one record, Shift extends from the last one, Ctrl or Alt toggles; Shift wins
// over the others. Without an earlier selected record each click counts as plain. A negative `now`
// means the current time.
void agrid::mouseclicks(int button, int modifiers, celledit* control, double now) {
  if (now < 0) now = seconds_now();
  lockform("mouseclicks");
  sizeselectedarray();
  const long r = recno();
  if (button == 1 && r > 0) {
    if (modifiers == 0 || LastSelectedRecord == 0) {
      // Tested before clearselectedarray(), which would set LastSelectedRow to this record and
      // make each quick second click look like a double click.
      if (control && now - LastTimeClicked <= doblclick && LastSelectedRow == r) control->DblClick();
      clearselectedarray(r);
    } else if (modifiers & 1) {
      setmultiselect();
    } else if (modifiers & 6) {
      if (r > static_cast<long>(SelectedArray.size())) SelectedArray.resize(static_cast<size_t>(r), false);
      SelectedArray[static_cast<size_t>(r - 1)] = !SelectedArray[static_cast<size_t>(r - 1)];
      LastSelectedRecord = r;
      viewport()->update();
    }
  }
  unlockform("mouseclicks");
  LastTimeClicked = now;
}

// Stores the key of the current record in the settings, provided the host names a field for it.
// `settingskey` takes precedence over `keyfield`; numbers are rounded to whole ones and text loses
// its trailing blanks.
void agrid::remember_key() {
  Settings* s = env().settings;
  if (!s || host->settingsfield.empty()) return;
  table::WorkArea& a = area();
  if (a.eof()) return;
  const std::string expr = host->settingskey.empty() ? host->keyfield : host->settingskey;
  if (expr.empty()) return;
  const Value v = expr::evaluate(expr, a);
  s->set("VyCommon", host->settingsfield,
         v.isNumeric() ? std::to_string(std::lround(v.asNumber())) : text::rtrim(v.asText()));
}

void agrid::move_records(long n) {
  table::WorkArea& a = area();
  // The end of file counts as the place after the last record, so going to the last one uses up a
  // step: -3 from there goes to the bottom and then two further up.
  if (a.eof() && n < 0) {
    a.goBottom();
    ++n;
  }
  if (n != 0 && !a.eof()) a.skip(n);
}

// Runs when the down key passes the last record. False means that adding isn't allowed here and
// the key is to be handled as a plain move; true means the key is dealt with, even if no record
// was added.
bool agrid::try_append(long before, bool editok, const std::string& altkeyfield) {
  aform* f = form();
  Settings* s = env().settings;
  const std::string restrictions = f ? upper(f->userrestrictions) : std::string();
  const bool allowed = (!s || s->get("VyCommon", "AutoAdd", "T") == "T") &&
                       restrictions.find_first_of("AC") == std::string::npos && !overridedownadd && !ReadOnly &&
                       giveupfocus == 0 && correctfocus == 0;
  if (!allowed) return false;
  table::WorkArea& a = area();
  auto back = [&] {
    if (before > 0) a.goRow(row_id(before));
  };
  // The record being left isn't finished, so the pointer returns to it and the hook gets a chance
  // to complete it. The hook may set `giveupfocus` or `correctfocus`, which is why both are tested
  // again below.
  if (!editok) {
    back();
    editrecno = before;
    if (editfields) editfields();
  }
  if (giveupfocus == 0 && correctfocus == 0) {
    if (f) f->commandclick = true;
    noforceunlock = true;
    // Returns to the natural order before adding: direction 0 is stepped back to 2 and forward to
    // 0, which sets the empty order.
    if (sortdirection != 0) {
      sortdirection = 0;
      ChangedDisplayOrder = true;
      displayorder(sortcolumn, false, true);
    }
    // The hook answers with a column number counted from 1; a number out of range means the first
    // column. It is turned into a display position because resetcellfocus() expects one.
    const int col = host->findcolumnnbr ? host->findcolumnnbr(altkeyfield) : 1;
    int focuspos = display_position(col >= 1 && col <= static_cast<int>(columns.size()) ? col - 1 : 0);
    const long added = host->addnewrecord ? host->addnewrecord() : 0;
    model_ref_.reload();
    sizeselectedarray();
    // Zero from the hook means that nothing was added, and the pointer goes back to the record it
    // came from.
    if (added != 0)
      a.goRow(added);
    else
      back();
    set_active(recno());
    editrecno = recno();
    refresh();
    resetcellfocus(added != 0 ? added : before, activerow(), focuspos, leftcolumn(), false);
    noforceunlock = false;
    unlockform({}, true);
    remember_key();
    if (f) f->commandclick = false;
    return true;
  }
  if (giveupfocus == -9) {
    back();
    follow_pointer();
  }
  return true;
}

// True means the key is used up; false passes it on to the table view, which may then move the
// cell itself.
bool agrid::multi_sel_keypress(int key, int mods, const std::string& altkeyfield) {
  table::WorkArea& a = area();
  sizeselectedarray();
  const bool shift = mods == 1, ctrl = mods == 2, none = mods == 0, ctrlshift = mods == 3;
  // currentChanged() releases the freeze under this same name once the cell has moved.
  auto freeze = [&] { lockform("rowcolumnchange"); };
  auto single = [&] { clearselectedarray(recno()); };
  auto after_move = [&](bool select_single) {
    follow_pointer();
    if (recno() == 0) return;
    if (select_single) single();
    set_active(recno());
    if (giveupfocus == 0) remember_key();
  };
  const bool up = key == Qt::Key_Up, down = key == Qt::Key_Down;
  const bool pgup = key == Qt::Key_PageUp, pgdn = key == Qt::Key_PageDown;
  const bool home = key == Qt::Key_Home, end = key == Qt::Key_End;
  if (ctrl && (pgup || pgdn)) return false;
  if (none && (up || down)) {
    freeze();
    const long before = recno();
    // Asked before the move, while the pointer still stands on the record that is being left.
    const bool editok = editbeforeaddok ? editbeforeaddok() : true;
    move_records(down ? 1 : -1);
    if (down && a.eof() && try_append(before, editok, altkeyfield)) return true;
    after_move(true);
    return true;
  }
  if ((key == Qt::Key_Tab || key == Qt::Key_Backtab) && (none || shift)) {
    freeze();
    return false;
  }
  // Extending needs a record to start from, so without one the key goes to the view.
  if (shift && (up || down) && !browsegrid) {
    if (LastSelectedRecord == 0) return false;
    freeze();
    move_records(down ? 1 : -1);
    if (!a.eof()) {
      setmultiselect();
      after_move(false);
    }
    return true;
  }
  // Moves the cell and leaves the selection alone, so that Ctrl+Space can then pick single
  // records.
  if (ctrl && (up || down)) {
    freeze();
    // Tries one step up to see whether this is the first record, then puts the pointer back.
    const bool was_first = up && !a.eof() && [&] {
      const AreaPosition here = position_of(a);
      a.skip(-1);
      const bool bof = a.bof();
      restore_position(a, here);
      return bof;
    }();
    move_records(down ? 1 : -1);
    if (!a.eof() && !was_first) after_move(false);
    return true;
  }
  if ((shift || ctrl) && key == Qt::Key_Space) {
    freeze();
    if (const long r = recno(); r > 0) {
      SelectedArray[static_cast<size_t>(r - 1)] = !SelectedArray[static_cast<size_t>(r - 1)];
      viewport()->update();
    }
    return true;
  }
  if ((none || (shift && !browsegrid)) && (pgup || pgdn)) {
    freeze();
    move_records(pgdn ? page_rows() : -page_rows());
    // Paging past the last record stops on it and doesn't add a new one.
    if (a.eof()) a.goBottom();
    if (shift) {
      setmultiselect();
      after_move(false);
    } else {
      after_move(true);
    }
    return true;
  }
  if (ctrlshift && (home || end) && !browsegrid) {
    freeze();
    home ? a.goTop() : a.goBottom();
    setmultiselect();
    after_move(false);
    return false;
  }
  if (ctrl && (home || end)) {
    freeze();
    home ? a.goTop() : a.goBottom();
    after_move(true);
    return false;
  }
  // Any other key reduces the selection to the current record before the view handles it.
  single();
  return false;
}

// ---- events ----

void agrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  QTableView::currentChanged(current, previous);
  if (!current.isValid() || !model_ref_.area()) return;
  table::WorkArea& a = area();
  const long id = model_ref_.idAt(current.row());
  // The pointer is moved only if it isn't there yet, as it is when the change came from
  // follow_pointer().
  if (a.eof() || a.rowId() != id) a.goRow(id);
  // Column number from 1 and record number: the second column on record 15 gives "2,15".
  Tag = std::to_string(current.column() + 1) + "," + std::to_string(a.recno());
  aform* f = form();
  if (f && f->initdone) {
    moveupdatearrow();
    if (movecolmpicture) movecolmpicture();
  }
  // Steps that set `noforceunlock` move the cell in the middle of their work and end the freeze
  // themselves.
  if (!noforceunlock) unlockform("rowcolumnchange", true);
  record_last_cell();
  if (AfterRowColChange) AfterRowColChange();
}

void agrid::focusOutEvent(QFocusEvent* e) {
  QTableView::focusOutEvent(e);
  if (!model_ref_.area()) return;
  // Kept so that getfocusnotzero() can return to this record.
  editrecno = recno();
  table::Session& s = model_ref_.session();
  // The cell is noted only while the grid's area is the session's current one.
  if (s.current() == model_ref_.area() && currentIndex().isValid()) record_last_cell();
  unlockform();
}

void agrid::focusInEvent(QFocusEvent* e) {
  lockform("setfocus");
  refresharrows();
  QTableView::focusInEvent(e);
  unlockform("setfocus");
}

void agrid::keyPressEvent(QKeyEvent* e) {
  // The area is tested because multi_sel_keypress() uses area(), which throws without a table.
  if ((MultiSelectEnabled || browsegrid) && model_ref_.area() &&
      multi_sel_keypress(e->key(), modifier_bits(e->modifiers())))
    return;
  QTableView::keyPressEvent(e);
}

void agrid::mousePressEvent(QMouseEvent* e) {
  pressed_x_ = e->position().toPoint().x();
  pressed_y_ = e->position().toPoint().y();
  QTableView::mousePressEvent(e);
  // The base class has made the clicked cell current by now, and currentChanged() has moved the
  // pointer, so recno() gives the clicked record.
  if (MultiSelectEnabled && e->button() == Qt::LeftButton)
    mouseclicks(1, modifier_bits(e->modifiers()));
}

void agrid::mouseReleaseEvent(QMouseEvent* e) {
  QTableView::mouseReleaseEvent(e);
  const QPoint p = e->position().toPoint();
  if (rect().contains(p) && std::abs(p.y() - pressed_y_) > 3) {
    moveupdatearrow();
    if (movecolmpicture) movecolmpicture();
  }
}

void agrid::contextMenuEvent(QContextMenuEvent* e) {
  aform* f = form();
  if (f && f->Popup)
    f->Popup();
  else
    QTableView::contextMenuEvent(e);
}

void agrid::scrollContentsBy(int dx, int dy) {
  QTableView::scrollContentsBy(dx, dy);
  // The arrow is a sibling of the grid and doesn't scroll with it, so a sideways scroll has to
  // place it again; scrolling up or down leaves the header where it is.
  if (dx != 0) {
    moveupdatearrow();
    if (movecolmpicture) movecolmpicture();
  }
}

}  // namespace vy::ui
