/*
 * Builds the one-grid editor window and passes its buttons on to the engine. An action first takes
 * the focus out of an open cell, so that its value reaches the buffer, then calls the engine, and
 * then brings the grid back to the engine's record. The current record of the engine's first work
 * area is the state both sides share: `refresh` moves the grid to it, and `host_.activerecord`
 * follows. `open_editor` has to succeed before the form is of use, and `closeEvent` decides
 * whether pending changes let it go. `make_editor` turns a catalogue design into such a form
 * without opening it.
 */
#include "editors/window/onegrid.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QVBoxLayout>

#include "editors/catalog.h"
#include "editors/window/formmenu.h"
#include "editors/window/memoedit.h"
#include "ui/env.h"
#include "platform/text/text.h"

namespace vy::editors {

// The engine is made before the grid, because the grid's alias and its read-only state come from
// the configuration the engine has taken over.
frmonegrid::frmonegrid(const std::string& name, frame::Program& program, Settings& settings, EditorConfig config,
                       std::vector<ui::agridcolumn> columns, QWidget* parent)
    : ui::aform(name, parent), reviewer(this) {
  setObjectName(QString::fromStdString(name));
  setWindowFlags(Qt::Window | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
  setMinimumSize(348, 175);
  resize(640, 400);
  // Read here because the next statement moves `config` into the engine; after that it holds
  // nothing to rely on.
  userrestrictions = config.userrestrictions;
  editor_ = std::make_unique<Editor>(program, settings, session_, std::move(config), reviewer, this);
  // The alias is the file name alone in capitals: a database "data/orders.dbf" gives "ORDERS".
  const std::string alias = text::upper(std::filesystem::path(editor_->config().pages.at(0).database).stem().string());
  Grid = new ui::agrid(session_, alias, this);
  Grid->setObjectName("Grid");
  Grid->ReadOnly = !editor_->allowed('C');  // restriction C: no changes
  Grid->columns = std::move(columns);
  grid = Grid;
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Grid, 1);
  auto* row = new QHBoxLayout;
  Command_Add = new ui::acommandbutton(this, "Command_Add", "&Add");
  Command_Delete = new ui::acommandbutton(this, "Command_Delete", "&Delete");
  Command_Locate = new ui::acommandbutton(this, "Command_Locate", "&Locate...");
  Command_Save = new ui::acommandbutton(this, "Command_Save", "&Save");
  Command_Revert = new ui::acommandbutton(this, "Command_Revert", "&Revert");
  Command_Close = new ui::acommandbutton(this, "Command_Close", "&Close");
  Command_Save->setEnabled(false);
  Command_Revert->setEnabled(false);
  for (auto* b : {Command_Add, Command_Delete, Command_Locate}) row->addWidget(b);
  row->addStretch(1);
  for (auto* b : {Command_Save, Command_Revert, Command_Close}) row->addWidget(b);
  layout->addLayout(row);
  connect(Command_Add, &QPushButton::clicked, this, [this] { add(); });
  connect(Command_Delete, &QPushButton::clicked, this, [this] { remove(); });
  connect(Command_Locate, &QPushButton::clicked, this, [this] { locate(); });
  connect(Command_Save, &QPushButton::clicked, this, [this] { save(); });
  connect(Command_Revert, &QPushButton::clicked, this, [this] { revert(); });
  connect(Command_Close, &QPushButton::clicked, this, [this] { close(); });
  Popup = [this] { menu(); };
  ask_locate = [this] {
    return QInputDialog::getText(this, windowTitle(), "Find the record whose key begins with:").toStdString();
  };

  const EditorConfig& c = editor_->config();
  host_.settingsfield = c.settingsfield;
  host_.settingskey = c.settingskey;
  host_.keyfield = c.pages[0].keyfield;
  host_.Command_Save = Command_Save;
  host_.Command_Revert = Command_Revert;
  host_.edit_memo_field = edit_memo_field;
  host_.addnewrecord = [this] { return editor_->addnewrecord(false); };
  // The sources are gathered anew at each call, since `open_editor` appends the user columns after
  // this function is set.
  host_.findcolumnnbr = [this](const std::string& key) {
    std::vector<std::string> sources;
    for (const ui::agridcolumn& col : Grid->columns) sources.push_back(col.controlsource);
    return editors::findcolumnnbr(key, sources);
  };
  // The grid keeps the address of `host_`, so the host is a member of the form and not a local of
  // the constructor.
  Grid->host = &host_;
  // An empty answer, which is also what a cancelled input dialog gives, skips the search and
  // leaves the record where it is.
  editor_->locatespecial = [this] {
    const std::string key = ask_locate ? ask_locate() : std::string();
    if (!key.empty()) editor_->find_key(key);
  };
}

// `destroy` runs only while the grid's alias is still open in the session; a form whose table was
// never opened, or is closed already, skips it.
frmonegrid::~frmonegrid() {
  if (editor_ && session_.find(Grid->model_().alias())) editor_->destroy();
}

// A refused load returns before `lockform`, so no lock is left behind. The user columns are added
// before the grid's init, which then finds the full set.
bool frmonegrid::open_editor() {
  if (editor_->load() != LoadResult::Open) return false;
  lockform();
  // Columns for the table's user fields, captioned from `userflds`.
  std::vector<std::string> names;
  for (const ui::agridcolumn& col : Grid->columns) names.push_back(col.name);
  const std::string table = editor_->config().pages[0].database;
  for (const UserColumn& u : addusercolms(editor_->program(), session_, table, names)) {
    ui::agridcolumn col;
    col.name = "Column_" + u.field;
    col.controlsource = Grid->model_().alias() + "." + u.field;
    col.caption = u.caption;
    // Logical fields become check boxes and memo fields memo cells; fields of other types, numbers
    // and dates included, are shown as text.
    col.kind = u.type == 'L' ? ui::CellKind::CheckBox : u.type == 'M' ? ui::CellKind::Memo : ui::CellKind::Text;
    Grid->columns.push_back(col);
  }
  // The record the load left current, noted before the init steps and gone back to after them; 0
  // stands for a table at its end, such as an empty one, and then no move is made.
  const long noted = editor_->area(0).eof() ? 0 : editor_->area(0).rowId();
  host_.activerecord = noted;
  Grid->init();
  // A cell opens for editing when the user types or asks, never merely because the current
  // cell moved: a refresh after a save moves it without the user.
  Grid->setEditTriggers(QAbstractItemView::AnyKeyPressed | QAbstractItemView::EditKeyPressed |
                        QAbstractItemView::DoubleClicked);
  init();
  editor_->enable_buttons();
  if (noted) editor_->area(0).goRow(noted);
  refresh();
  initdone = true;
  unlockform({}, {}, true);
  return true;
}

// A column reports its header's `initcaption` where there is one, else its `caption`.
std::vector<GridColumn> frmonegrid::columns() {
  std::vector<GridColumn> out;
  for (const ui::agridcolumn& col : Grid->columns)
    out.push_back({col.name, col.controlsource, col.header.initcaption.empty() ? col.caption : col.header.initcaption});
  return out;
}

// The engine's record is noted before the grid is redrawn and the grid is then set to it. At the
// end of the table, or when the model has no row for the record, the grid's current cell is left
// alone.
void frmonegrid::refresh() {
  table::WorkArea& a = editor_->area(0);
  const long here = a.eof() ? 0 : a.rowId();
  Grid->refresh();
  // The view's reset may have moved the grid to its first row: the engine's record stays.
  const int row = here ? Grid->model_().rowOf(here) : -1;
  if (row >= 0) {
    // The column the user was in is kept; without a current cell it is the first one.
    const int column = std::max(0, Grid->currentIndex().isValid() ? Grid->currentIndex().column() : 0);
    Grid->setCurrentIndex(Grid->model_().index(row, column));
  }
  Grid->follow_pointer();
  // Read again instead of taken from `here`, because setting the current cell and following the
  // pointer can both act on the record pointer.
  host_.activerecord = editor_->area(0).eof() ? 0 : editor_->area(0).rowId();
}

// The work area moves first, since `refresh` takes the grid to the area's record; `activerow` is
// asked for only after that.
void frmonegrid::highlight(long id) {
  editor_->area(0).goRow(id);
  refresh();
  Grid->clearselectedarray(Grid->activerow());
}

void frmonegrid::buttons(const Buttons& b) {
  Command_Add->setEnabled(b.add);
  Command_Delete->setEnabled(b.del);
  Command_Locate->setEnabled(b.locate);
  Command_Save->setEnabled(b.save);
  Command_Revert->setEnabled(b.revert);
  // Permission to add is enough to keep the grid usable: `grid` false with `add` true still
  // enables it.
  Grid->setEnabled(b.grid || b.add);
}

// An answer of 0 from the engine means no new row, and the grid then stays as it was.
void frmonegrid::add() {
  leave_cell();
  commandclick = true;
  if (editor_->add() != 0) {
    refresh();
    // The key column of the new row takes the focus.
    const int row = Grid->model_().rowOf(editor_->area(0).rowId());
    const int column = host_.findcolumnnbr(host_.keyfield);
    if (isVisible()) Grid->setFocus();  // first: the cell editor opens on the index set next
    // The column number is taken as counted from 1 and the model's as counted from 0: 3 becomes 2,
    // and 0 for a key column that is not found becomes the first column.
    if (row >= 0) Grid->setCurrentIndex(Grid->model_().index(row, std::max(0, column - 1)));
  }
  commandclick = false;
}

void frmonegrid::remove() {
  leave_cell();
  commandclick = true;
  editor_->delete_records();
  back_to_grid();
  commandclick = false;
}

void frmonegrid::locate() {
  leave_cell();
  commandclick = true;
  editor_->locate();
  back_to_grid();
  commandclick = false;
}

// A cell being edited gives its value to the buffer as the focus leaves it; afterwards the grid
// takes the focus back on the current record.
void frmonegrid::leave_cell() {
  QWidget* focus = QApplication::focusWidget();
  // Only the focus goes to Close, no click. Focus on the grid itself or outside it means no cell
  // editor has it, so nothing is moved.
  if (focus && focus != Grid && Grid->isAncestorOf(focus)) Command_Close->setFocus();
}

void frmonegrid::back_to_grid() {
  refresh();
  // A hidden form is refreshed only; it does not ask for the focus.
  if (!isVisible()) return;
  Grid->setFocus();
  Grid->follow_pointer();
}

void frmonegrid::save() {
  leave_cell();
  editor_->save();
  back_to_grid();
}

void frmonegrid::revert() {
  leave_cell();
  editor_->revert();
  back_to_grid();
}

// Sets `exitmaster`, on which `closeEvent` skips the engine's close and its question.
// `closesaveerror` is only ever raised here: a later call with false does not take it back.
void frmonegrid::mark_ending(bool close_save_error) {
  exitmaster = true;
  if (close_save_error) editor_->closesaveerror = true;
}

// A refusal by the engine's `close` redraws the grid and keeps the window open. When the program
// is ending, `destroy` takes the place of that step and the close cannot be refused.
void frmonegrid::closeEvent(QCloseEvent* e) {
  if (closing_) return e->accept();
  leave_cell();
  if (!exitmaster && !editor_->close()) {
    refresh();
    return e->ignore();
  }
  if (exitmaster) editor_->destroy();
  // Set before `unload`, so that a further close event is accepted at once and the ending steps
  // run a single time.
  closing_ = true;
  unload();
  e->accept();
}

std::vector<MenuEntry> frmonegrid::menu_rows() { return shortcut_rows(describe_form(*this)); }

void frmonegrid::menu() { show_form_menu(*this, choose_row); }

}  // namespace vy::editors

namespace vy::editors {

std::unique_ptr<frmonegrid> make_editor(const EditorDesign& design, frame::Program& program, Settings& settings,
                                        const std::string& restrictions, QWidget* parent) {
  EditorConfig config = design.config;
  // The caller's restrictions replace those of the design's own configuration, which is a copy, so
  // the catalogue entry stays unchanged.
  config.userrestrictions = restrictions;
  // The database name is used whole here, while the form's constructor takes the stem of it. The
  // column sources match the grid's alias when a design names its table plainly, such as "orders",
  // without directory or extension.
  const std::string alias = text::upper(config.pages[0].database);
  std::vector<ui::agridcolumn> columns;
  for (const ColumnDesign& c : design.columns) {
    ui::agridcolumn col;
    col.name = "Column_" + text::upper(c.field);
    col.controlsource = alias + "." + c.field;
    col.caption = c.caption;
    col.width = c.width;
    if (c.logical) col.kind = ui::CellKind::CheckBox;
    columns.push_back(col);
  }
  // The name is copied first: the configuration is moved into the form in the same call.
  const std::string name = config.name;
  auto form = std::make_unique<frmonegrid>(name, program, settings, std::move(config), std::move(columns), parent);
  form->setWindowTitle(QString::fromStdString(program.mqelsysname + " - " + design.title));
  return form;
}

}  // namespace vy::editors
