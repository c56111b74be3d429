/*
 * Runs a tabbed editor window in which page 1 edits a master table and the later pages show the
 * rows of their own tables that match the current master record. A command first takes in the cell
 * being edited, usually runs the screen's checks, hands the work to the Editor, then redraws the
 * grids and puts the record pointers back. Pages and slots count from 1, while grids, hosts_ and
 * area() count from 0, hence the many "slot - 1". The switching_ flag marks moves made by the code
 * itself, so that they are not taken for the user's choice. open_editor() must succeed before
 * activation events are handled, and closing_ stops work on tables that are being closed. Lookup
 * combos edit fields of the master record and are brought up to date through reloads_.
 */
#include "editors/window/multipage.h"

#include <QAbstractItemDelegate>
#include <QApplication>
#include <QCloseEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <utility>

#include "editors/window/formmenu.h"
#include "editors/window/memoedit.h"
#include "editors/window/printstart.h"
#include "frame/prompt.h"
#include "platform/expr/expression.h"
#include "platform/expr/format.h"
#include "platform/text/text.h"
#include "settings/settings.h"

namespace vy::editors {

using text::trim;
using text::upper;

// The record is passed as a callback and asked for at each use, so the combo keeps no work area of
// its own. With NoInsert, Qt does not add typed text to the list; validate() decides what becomes
// of it.
cbolookup::cbolookup(frame::Program& program, LookupKind kind, std::function<table::WorkArea&()> record,
                     DefineScreen define, QWidget* parent)
    : ui::acombobox(parent), engine(program, kind, std::move(define)), record_(std::move(record)) {
  engine.main_window = [] { return ui::find_form("MAINPOLL") != nullptr; };
  setEditable(true);
  setInsertPolicy(QComboBox::NoInsert);
  // In a cell, the grid's commit of the cell runs Valid instead.
  connect(lineEdit(), &QLineEdit::editingFinished, this, [this] {
    // back_to_cell also serves as the mark that the combo sits in a grid cell. In the record panel
    // it stays empty, and the combo's own signals run the check.
    if (!back_to_cell) validate();
  });
  connect(this, &QComboBox::activated, this, [this] {
    if (!back_to_cell) validate();
  });
}

// An ordinary row with code "A1" and description "Bolt" shows "A1" and carries "Bolt" as item
// data; the add row is the other way round. The text is saved first because clear() empties an
// editable combo.
void cbolookup::fill() {
  const QSignalBlocker quiet(this);
  const QString text = currentText();
  clear();
  for (const LookupRow& r : engine.rows())
    addItem(QString::fromStdString(r.kind == LookupRow::Add ? r.desc : r.code),
            QString::fromStdString(r.kind == LookupRow::Add ? r.code : r.desc));
  setEditText(text);
}

// The engine's list is renewed before fill() reads its rows, and the field's text is set last
// because fill() puts back whatever the combo showed before.
void cbolookup::reload(bool initial) {
  table::WorkArea& a = record_();
  engine.refreshitemlist(a, initial);
  engine.when(a);
  fill();
  const QSignalBlocker quiet(this);
  setEditText(a.eof() ? QString() : QString::fromStdString(trim(a.field(engine.source().field).asText())));
  // A numeric field is shown through numberText(), which replaces the text just set from asText().
  if (a.field(engine.source().field).isNumeric())
    setEditText(QString::fromStdString(expr::numberText(a.field(engine.source().field).asNumber())));
  setEnabled(!a.eof());
}

void cbolookup::showPopup() {
  engine.refreshitemlist(record_());
  fill();
  ui::acombobox::showPopup();
}

// The new value is written to the field before the engine judges it, and reload() then shows what
// the field holds afterwards, whatever the verdict. Without a current record nothing is written
// and the answer is Refused.
LookupCombo::Verdict cbolookup::validate() {
  table::WorkArea& a = record_();
  if (a.eof()) return LookupCombo::Verdict::Refused;
  const int k = currentIndex();
  std::string value = currentText().toStdString();
  // The add row is chosen by its text; the engine knows it by its code.
  if (k >= 0 && itemText(k) == currentText() && !itemData(k).toString().isEmpty() &&
      k < static_cast<int>(engine.rows().size()) && engine.rows()[k].kind == LookupRow::Add)
    value = engine.rows()[k].code.empty() ? engine.rows()[k].desc : engine.rows()[k].code;
  const std::string before = trim(a.field(engine.source().field).asText());
  // An unchanged value needs no write and no check, unless the engine still holds a notinlist
  // entry. This also makes a second signal for the same choice harmless.
  if (value == before && engine.notinlist().empty()) return LookupCombo::Verdict::Accepted;
  const Value stored = a.field(engine.source().field);
  // The type of the stored value decides how the text is written. For a number, atof() takes the
  // leading digits: "12" gives 12, and text with no number at its start gives 0.
  a.replace(engine.source().field, stored.isNumeric() ? Value::number(std::atof(value.c_str())) : Value::text(value));
  const LookupCombo::Verdict v = engine.valid(a, value);
  if (v == LookupCombo::Verdict::Accepted && engine.enable_save) engine.enable_save();
  reload();
  // The focus goes back only after reload(), so the user returns to a combo that already shows the
  // field's present content.
  if (v == LookupCombo::Verdict::Refused) back_to_cell ? back_to_cell() : setFocus();
  return v;
}

// At least one design with a matching config page is needed, since grids.front() is used without a
// test once the pages are built.
frmmultipagegrids::frmmultipagegrids(const std::string& name, frame::Program& program, Settings& settings,
                                     EditorConfig config, std::vector<PageDesign> pages, QWidget* parent)
    : ui::aform(name, parent), reviewer(this) {
  setObjectName(QString::fromStdString(name));
  setWindowFlags(Qt::Window | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
  setMinimumSize(416, 175);
  resize(760, 480);
  userrestrictions = config.userrestrictions;
  // These slot settings are read from config here because the Editor takes it over by move a few
  // lines below; after that the pages are reached through editor_->config().
  pageslots.third_table = config.pages.size() > 2 && !config.pages[2].database.empty();
  pageslots.of(1).settingsfield = config.settingsfield;
  pageslots.of(1).settingskey = config.settingskey;
  editor_ = std::make_unique<Editor>(program, settings, session_, std::move(config), reviewer, this);
  Pframe = new ui::apageframe(this);
  Pframe->setObjectName("pframe");
  pframe = Pframe;
  // Design k goes with config page k, and the shorter list sets the number of tabs.
  for (size_t k = 0; k < pages.size() && k < editor_->config().pages.size(); ++k) {
    auto* page = new QWidget(Pframe);
    page->setObjectName(QString("Page%1").arg(k + 1));
    // The alias is the file's stem in capitals, so "data/items.dbf" gives "ITEMS". close_tables()
    // derives it in the same way and must keep matching.
    const std::string alias = upper(std::filesystem::path(editor_->config().pages[k].database).stem().string());
    auto* g = new ui::agrid(session_, alias, page);
    g->setObjectName("Grid");
    g->ReadOnly = !editor_->allowed('C');  // restriction C: no changes
    g->columns = std::move(pages[k].columns);
    auto host = std::make_unique<ui::GridHost>();
    host->keyfield = editor_->config().pages[k].keyfield;
    host->edit_memo_field = edit_memo_field;
    // The grid keeps a plain pointer while hosts_ owns the host. Moving the unique_ptr into the
    // vector does not move the object, so the pointer stays good.
    g->host = host.get();
    hosts_.push_back(std::move(host));
    auto* layout = new QVBoxLayout(page);
    QLabel* heading = nullptr;
    if (k > 0 && pages[k].heading) {
      heading = new QLabel(page);
      heading->setObjectName("heading");
      layout->addWidget(heading);
      headings_of_.push_back(pages[k].heading);
    } else {
      // A page without a heading still gets an empty entry here and a null label in headings, so
      // that index k means the same page in all these lists.
      headings_of_.push_back({});
    }
    headings.push_back(heading);
    kinds_.push_back(pages[k].add_kind);
    layout->addWidget(g, 1);
    if (k == 0) {
      // Page 1 alone has this panel. It takes the controls whose field has no column in the grid.
      record_panel = new QWidget(page);
      record_panel->setObjectName("record_panel");
      new QFormLayout(record_panel);
      layout->addWidget(record_panel);
    }
    Pframe->addTab(page, QString::fromStdString(pages[k].caption));
    grids.push_back(g);
    // The Down key past the last row adds a row to this page's table.
    hosts_.back()->findcolumnnbr = [g](const std::string& key) {
      // The sources are gathered at each call, so columns that add_user_columns() appends later
      // are found too.
      std::vector<std::string> sources;
      for (const ui::agridcolumn& col : g->columns) sources.push_back(col.controlsource);
      return editors::findcolumnnbr(key.empty() ? g->host->keyfield : key, sources);
    };
    hosts_.back()->addnewrecord = [this, k] {
      const long id = editor_->addnewrecord(false, k);
      if (k == 0 && Command_AddOther) set_lastaddtype("DOWN");
      // A new master row must go through page1_record() so that the detail pages switch to its
      // rows; a new detail row only has to be noted in its slot.
      k == 0 ? page1_record(id) : page2_record(id);
      editor_->area(k);
      return id;
    };
    g->AfterRowColChange = [this, k] {
      // Moves made by refresh() or show_details() arrive here as well. Without this test they
      // would overwrite the record the user chose, or read tables during closing.
      if (switching_ || closing_) return;
      table::WorkArea& a = editor_->area(k);
      if (a.eof()) return;
      k == 0 ? page1_record(a.rowId()) : page2_record(a.rowId());
    };
  }
  grid = grids.front();
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Pframe, 1);
  auto* row = new QHBoxLayout;
  Command_Add = new ui::acommandbutton(this, "Command_Add", "&Add");
  Command_Print = new ui::acommandbutton(this, "Command_Print", "&Print");
  Command_Locate = new ui::acommandbutton(this, "Command_Locate", "&Locate...");
  Command_Delete = new ui::acommandbutton(this, "Command_Delete", "&Delete");
  Command_Save = new ui::acommandbutton(this, "Command_Save", "&Save");
  Command_Revert = new ui::acommandbutton(this, "Command_Revert", "&Revert");
  Command_Close = new ui::acommandbutton(this, "Command_Close", "&Close");
  for (auto* b : {Command_Add, Command_Delete, Command_Locate, Command_Print}) row->addWidget(b);
  buttons_row_ = row;
  row->addStretch(1);
  for (auto* b : {Command_Save, Command_Revert, Command_Close}) row->addWidget(b);
  layout->addLayout(row);
  Command_Save->setEnabled(false);
  Command_Revert->setEnabled(false);
  // The hosts were made before the buttons existed, so they get their pointers in this second
  // pass.
  for (auto& h : hosts_) {
    h->Command_Save = Command_Save;
    h->Command_Revert = Command_Revert;
  }
  connect(Command_Add, &QPushButton::clicked, this, [this] { add(); });
  connect(Command_Save, &QPushButton::clicked, this, [this] { save(); });
  connect(Command_Revert, &QPushButton::clicked, this, [this] { revert(); });
  connect(Command_Print, &QPushButton::clicked, this, [this] { print(); });
  connect(Command_Delete, &QPushButton::clicked, this, [this] { remove(); });
  connect(Command_Locate, &QPushButton::clicked, this, [this] { locate(); });
  // A cancelled dialog returns an empty string, which locatespecial below takes as no search. The
  // callback is a member, so a screen can put its own question in its place.
  ask_locate = [this] {
    return QInputDialog::getText(this, windowTitle(), "Find the record whose key begins with:").toStdString();
  };
  editor_->before_walk = [this] { bring_details_into_walk(); };
  editor_->locatespecial = [this] {
    const std::string key = ask_locate ? ask_locate() : std::string();
    if (!key.empty()) editor_->find_key(key);
  };
  connect(Command_Close, &QPushButton::clicked, this, [this] { close_click(); });
  editor_->multipage = true;
  // The editor counts pages from 0 and the screen's callback from 1. Inside the lambda,
  // copycurrentrecord is the window's own member, tested at call time so that it may be set later.
  editor_->copycurrentrecord = [this](char letter, size_t page) {
    if (copycurrentrecord) copycurrentrecord(letter, static_cast<int>(page) + 1);
  };
  editor_->addtype = [this](bool copy, size_t page) {
    if (page == 0 && Command_AddOther) set_lastaddtype(copy ? "COPY" : "ADD");
  };
  Popup = [this] { show_form_menu(*this); };  // also a right click on a page's tab
  // Alt+1 and Alt+2 go to their pages.
  for (int k = 0; k < Pframe->count() && k < 2; ++k)
    connect(new QShortcut(QKeySequence(Qt::ALT | (Qt::Key_1 + k)), this), &QShortcut::activated, this,
            [this, k] { Pframe->setCurrentIndex(k); });
  // Connected after the tabs were added, because adding the first tab already changes the current
  // index and would run page_click() too early.
  connect(Pframe, &QTabWidget::currentChanged, this, [this](int index) {
    if (!switching_) page_click(index + 1);
  });
}

frmmultipagegrids::~frmmultipagegrids() {
  // After a normal close closing_ is set and there is nothing left to do. The session is also
  // asked for the master's alias, so destroy() is not run once that table is gone.
  if (editor_ && !closing_ && session_.find(grids.front()->model_().alias())) editor_->destroy();
}

// Returns false if the pages are refused or the load does not end in Open. The fixed arrays of
// three limit the database check and the remembered records to the first three slots.
bool frmmultipagegrids::open_editor(const PageLoad& args) {
  const auto& pages = editor_->config().pages;
  std::array<std::string, 3> databases;
  for (size_t k = 0; k < pages.size() && k < 3; ++k) databases[k] = pages[k].database;
  if (pages_refused(editor_->program(), session_, databases, args.checkslot, args.slot2_optional,
                    args.slot3_optional, editor_->config().maxreccount))
    return false;
  if (editor_->load({.limit = false, .buffering = !args.no_buffering, .remembered = false}) != LoadResult::Open)
    return false;
  // Each slot on its remembered record; its grid remembers the key of the record chosen there.
  std::array<long, 3> remembered{};
  for (size_t k = 0; k < hosts_.size() && k < 3; ++k) {
    PageSlot& s = pageslots.of(static_cast<int>(k) + 1);
    table::WorkArea& a = editor_->area(k);
    // A slot without a settings key of its own is looked up by its page's key field.
    go_remembered(a, editor_->settings(), s.settingsfield, s.settingskey.empty() ? pages[k].keyfield : s.settingskey);
    // Row 0 stands for "nothing remembered"; a slot without a settings field keeps it even though
    // its table has a current row.
    if (!s.settingsfield.empty() && !a.eof()) remembered[k] = a.rowId();
    hosts_[k]->settingsfield = s.settingsfield;
    hosts_[k]->settingskey = s.settingskey;
  }
  editor_->area(0);
  lockform("init");
  pageslots.reset_cells();
  // The user columns join each grid's column list before init() runs on the grid below.
  add_user_columns();
  table::WorkArea& master = editor_->area(0);
  // The master's row is noted before the grids are set up and restored afterwards, so pointer
  // moves during the setup do not lose the start record.
  const long noted = master.eof() ? 0 : master.rowId();
  for (ui::agrid* g : grids) {
    g->init();
    // A single click only selects a cell; typing, the edit key or a double click opens it.
    g->setEditTriggers(QAbstractItemView::AnyKeyPressed | QAbstractItemView::EditKeyPressed |
                       QAbstractItemView::DoubleClicked);
  }
  init();
  editor_->enable_buttons();
  if (noted) master.goRow(noted);
  // The slot is set directly instead of through page1_record(), so the lookups and the detail
  // filters are brought up to date by the two lines below.
  pageslots.of(1).pageactiverecord = noted;
  for (const auto& r : reloads_) r();
  show_details();
  // A detail slot's remembered record counts when it is one of the master record's rows.
  for (size_t k = 1; k < remembered.size() && k < hosts_.size(); ++k) {
    // This has to follow show_details(): rowOf() looks in the filtered grid and gives a negative
    // number for a row of another master record, which is then ignored.
    if (!remembered[k] || grids[k]->model_().rowOf(remembered[k]) < 0) continue;
    editor_->area(k).goRow(remembered[k]);
    pageslots.of(static_cast<int>(k) + 1).pageactiverecord = remembered[k];
  }
  editor_->area(0);
  refresh();
  Pframe->pagecaptions(1);
  // From here on event() reacts to the window being activated or left.
  initdone = true;
  unlockform({}, {}, true);
  return true;
}

void frmmultipagegrids::add_user_columns() {
  // A user field whose caption is only its own name gets no column here.
  auto plain = [](std::string t) {
    // A caption "Unit Price" and a field "UNITPRICE" both become "UNITPRICE", so they count as the
    // same name.
    std::erase(t, ' ');
    return upper(t);
  };
  for (size_t k = 0; k < grids.size(); ++k) {
    ui::agrid* g = grids[k];
    std::vector<std::string> names;
    for (const ui::agridcolumn& col : g->columns) names.push_back(col.name);
    for (const UserColumn& u : addusercolms(editor_->program(), session_, editor_->config().pages[k].database, names)) {
      if (plain(u.caption) == plain(u.field)) continue;
      ui::agridcolumn col;
      col.name = "Column_" + u.field;
      col.controlsource = g->model_().alias() + "." + u.field;
      col.caption = u.caption;
      // Logical fields get a check box and memo fields a memo cell; other types are edited as
      // text.
      col.kind = u.type == 'L' ? ui::CellKind::CheckBox : u.type == 'M' ? ui::CellKind::Memo : ui::CellKind::Text;
      g->columns.push_back(col);
    }
  }
}

void frmmultipagegrids::show_details() {
  // The detail grids' own moves here are not the user's choice of a record.
  const bool was = std::exchange(switching_, true);
  table::WorkArea& master = editor_->area(0);
  const auto& pages = editor_->config().pages;
  for (size_t k = 1; k < pages.size() && k < grids.size(); ++k) {
    table::WorkArea& d = editor_->area(k);
    // With no master record the filter is false for each row, so the detail grids are empty.
    // Otherwise a key of 12 gives "KEY = 12" and a text key "A7  " gives KEY = "A7", with the
    // trailing blanks cut, where KEY is the page's key field.
    std::string condition = ".F.";
    if (!master.eof()) {
      const Value key = expr::evaluate(pages[0].keyfield, master);
      condition = pages[k].keyfield + " = " +
                  (key.isNumeric() ? expr::numberText(key.asNumber()) : "\"" + text::rtrim(key.asText()) + "\"");
    }
    d.setFilter(condition);
    // The pointer may stand on a row the new filter hides, so it goes to the first matching row,
    // or to the end if there is none.
    d.goTop();
    grids[k]->refresh();
    if (headings[k]) headings[k]->setText(QString::fromStdString(master.eof() ? std::string() : headings_of_[k](master)));
  }
  editor_->area(0);
  // The earlier value is put back instead of false, so a caller that had already set the flag
  // keeps it.
  switching_ = was;
}

void frmmultipagegrids::page1_record(long id) {
  // Filtering and reloading are done only when the slot answers true, which spares that work on
  // moves that need no update.
  if (pageslots.page1_record(id)) {
    show_details();
    for (const auto& r : reloads_) r();
  }
}

void frmmultipagegrids::page2_record(long id) { pageslots.page2_record(id); }

// The tab has already changed when this runs, while lastactivepage still names the page being
// left. That page's record is checked first, and on refusal the old tab is put back under
// switching_, so that this function is not entered again. Calling it with the page already active
// skips the check and just sets the page up anew.
bool frmmultipagegrids::page_click(int page) {
  if (closing_) return false;
  const int left = lastactivepage;
  if (left != page && refused(left, false)) {
    switching_ = true;
    Pframe->setCurrentIndex(left - 1);
    switching_ = false;
    frame::ask_message(6515, {}, "", {"Ok"});
    return false;
  }
  Pframe->pagecaptions(page);
  if (page == 1) {
    // Coming to page 1 applies the detail pages, but their answers do not stop the switch;
    // apply_pages() is the version that can stop a command.
    if (applypage2) applypage2();
    if (pageslots.third_table && applypage3) applypage3();
  }
  lastactivepage = page;
  editor_->area(pageslots.slot_of(page) - 1);
  if (page == 1) show_details();
  editor_->enable_buttons();
  if (page == 1) unlockform({}, {}, true);
  return true;
}

// Coming back to the window re-enters the current page. The slot's record is read again first,
// since the pointer may have moved while another window was active.
void frmmultipagegrids::got_focus() {
  restore_freeze();
  const int page = Pframe->currentIndex() + 1;
  const int slot = pageslots.focus_slot_of(page);
  // A page can point to a slot that has no grid; its record is then left alone.
  if (slot <= static_cast<int>(grids.size())) {
    table::WorkArea& a = editor_->area(slot - 1);
    pageslots.of(slot).pageactiverecord = a.eof() ? 0 : a.rowId();
    hosts_[slot - 1]->activerecord = pageslots.of(slot).pageactiverecord;
  }
  page_click(page);
  if (editmemo) editmemo = false;
}

void frmmultipagegrids::deactivate() { park_freeze(); }

bool frmmultipagegrids::event(QEvent* e) {
  const bool handled = ui::aform::event(e);
  // Activation events can arrive before the tables are open and after they are closed, so they are
  // passed on to the base class only.
  if (initdone && !closing_) {
    if (e->type() == QEvent::WindowActivate) got_focus();
    if (e->type() == QEvent::WindowDeactivate) deactivate();
  }
  return handled;
}

// Returns the new row's id, or 0 if nothing was added. An empty copy differs from false: whether a
// choice was given is passed to the editor along with the choice itself. leave_cell() comes before
// the check so that the check sees the value just typed.
long frmmultipagegrids::add(std::optional<bool> copy) {
  if (!editor_->allowed('A')) return 0;
  leave_cell();
  const int s = pageslots.slot_of(lastactivepage);
  if (!record_check(lastactivepage, true)) return 0;
  // A detail row belongs to the current master record: none, no row.
  if (s > 1 && editor_->area(0).eof()) return 0;
  commandclick = true;
  const long id = editor_->add(kinds_[s - 1], copy.has_value(), s - 1, copy.value_or(false));
  // The master's new row has to refilter the detail pages, so it takes the longer path; a detail
  // row only becomes its slot's active record.
  if (id && s == 1) page1_record(id);
  else if (id) pageslots.of(s).pageactiverecord = id;
  refresh();
  if (id) focus_key_column(s);
  commandclick = false;
  return id;
}

// The new row's key column takes the focus.
void frmmultipagegrids::focus_key_column(int slot) {
  ui::agrid* g = grids[slot - 1];
  table::WorkArea& a = editor_->area(slot - 1);
  const int row = a.eof() ? -1 : g->model_().rowOf(a.rowId());
  const int column = g->host->findcolumnnbr(g->host->keyfield);
  if (isVisible()) g->setFocus();
  // findcolumnnbr() counts from 1 and the model from 0, so column 3 becomes index 2. A result of 0
  // or less falls back to the first column.
  if (row >= 0) g->setCurrentIndex(g->model_().index(row, std::max(0, column - 1)));
}

void frmmultipagegrids::add_addother(const std::string& caption, std::function<void()> click) {
  // The button is made once. A later call only swaps the action, which works because the click
  // handler looks up addother_ at the time of the click.
  if (!Command_AddOther) {
    Command_AddOther = new ui::acommandbutton(this, "Command_AddOther", QString::fromStdString(caption));
    buttons_row_->insertWidget(buttons_row_->indexOf(Command_Add) + 1, Command_AddOther);
    connect(Command_AddOther, &QPushButton::clicked, this, [this] {
      if (addother_) addother_();
    });
  }
  addother_ = std::move(click);
  lastaddtype = editor_->settings().get(objectName().toStdString(), "OrderAddType", "");
}

void frmmultipagegrids::set_lastaddtype(const std::string& type) {
  lastaddtype = type;
  // Written under the form's object name, the same place from which add_addother() reads it back.
  editor_->settings().set(objectName().toStdString(), "OrderAddType", type);
}

// Runs the screen's check on the page's record and tells whether the record must not be left. With
// giveupfocus 0 and correctfocus 3, a change of tab passes (corrections false), but add or save is
// refused (corrections true).
bool frmmultipagegrids::refused(int page, bool corrections) {
  const int slot = pageslots.slot_of(page);
  ui::agrid* g = grids[slot - 1];
  table::WorkArea& a = editor_->area(slot - 1);
  // Without a record there is nothing to correct, so marks left from an earlier one are cleared.
  if (a.eof()) {
    g->giveupfocus = g->correctfocus = 0;
    return false;
  }
  // Cleared before the check so that a mark found afterwards comes from this run. correctfocus is
  // left as it is, since it may stem from an earlier edit.
  g->giveupfocus = 0;
  // The check runs as if no command button had been clicked; the flag is put back straight after.
  const bool was = std::exchange(commandclick, false);
  const bool ok = !editfields || editfields(page);
  commandclick = was;
  editor_->area(slot - 1);
  return !ok || g->giveupfocus != 0 || (corrections && g->correctfocus != 0);
}

bool frmmultipagegrids::record_check(int page, bool corrections) {
  if (!refused(page, corrections)) return true;
  back_to_cell(pageslots.slot_of(page));
  return false;
}

// The focus back on the record's failing cell: the column the check named, else the one being
// corrected, else the current one. The check is done: the cell takes edits again.
void frmmultipagegrids::back_to_cell(int slot) {
  ui::agrid* g = grids[slot - 1];
  table::WorkArea& a = editor_->area(slot - 1);
  const int named = g->giveupfocus > 0 ? g->giveupfocus : g->correctfocus;
  int column = named > 0 ? g->column_at(named) : -1;
  // Used when no column was named or the named one has no place in the grid. Without a current
  // cell the index is -1, which becomes column 0.
  if (column < 0) column = std::max(g->currentIndex().column(), 0);
  const int row = a.eof() ? -1 : g->model_().rowOf(a.rowId());
  if (isVisible()) g->setFocus();
  if (row >= 0) g->setCurrentIndex(g->model_().index(row, column));
  g->giveupfocus = 0;
}

// From a detail page: the screen applies its pages; either may stop the command.
bool frmmultipagegrids::apply_pages() {
  // A missing callback counts as agreement, and a refusal by page 2 means page 3 is not applied at
  // all.
  if (applypage2 && !applypage2()) return false;
  return !applypage3 || applypage3();
}

// Changes the tab without the checks and page applying of page_click(). Save and revert use it to
// work from page 1 and then return to the user's page.
void frmmultipagegrids::show_page(int page) {
  switching_ = true;
  Pframe->setCurrentIndex(page - 1);
  switching_ = false;
  Pframe->pagecaptions(page);
  lastactivepage = page;
}

void frmmultipagegrids::add_deletedone(std::function<void()> deletedone) {
  if (!Command_Deletedone) {
    Command_Deletedone = new ui::acommandbutton(this, "Command_Deletedone", "Delete D&one");
    buttons_row_->insertWidget(buttons_row_->indexOf(Command_Delete) + 1, Command_Deletedone);
    connect(Command_Deletedone, &QPushButton::clicked, this, [this] { remove_done(); });
  }
  deletedone_ = std::move(deletedone);
  editor_->enable_buttons();
}

// A cell being edited gives its value to the buffer as the focus leaves it.
void frmmultipagegrids::leave_cell() {
  // Only a widget inside a grid counts as an open cell; focus on the grid itself means nothing is
  // being typed. Command_Close merely receives the focus and is not clicked.
  QWidget* focus = QApplication::focusWidget();
  for (ui::agrid* g : grids)
    if (focus && focus != g && g->isAncestorOf(focus)) Command_Close->setFocus();
}

void frmmultipagegrids::remove() {
  if (!editor_->allowed('D')) return;
  leave_cell();
  commandclick = true;
  const int s = pageslots.slot_of(lastactivepage);
  if (s == 1) {
    // The master's deletion (with the screen's own deletion first) leaves its nearest record.
    editor_->delete_records();
    after_delete(1);
  } else {
    delete_detail(s);
  }
  commandclick = false;
}

void frmmultipagegrids::delete_detail(int slot) {
  table::WorkArea& d = editor_->area(slot - 1);
  ui::agrid* g = grids[slot - 1];
  if (d.eof()) return;
  const long noted = d.rowId();
  // The row's position is noted before the deletion, because it is the place to fall back to if
  // the row goes.
  const int row = std::max(g->model_().rowOf(noted), 0);
  // A grid that allows a multi-selection deletes its selected rows.
  std::optional<std::vector<long>> selected;
  // No value means the grid has no multi-selection, while an empty list means it has one with
  // nothing selected. SelectedArray counts from 0 and row_id() from 1.
  if (g->MultiSelectEnabled) {
    selected.emplace();
    for (size_t i = 0; i < g->SelectedArray.size(); ++i)
      if (g->SelectedArray[i]) selected->push_back(g->row_id(static_cast<long>(i) + 1));
  }
  const std::vector<long> left = editor_->delete_records(selected, slot - 1);
  editor_->area(slot - 1);
  g->refresh();
  // The noted row when it stays, else the row that took its place, else the one before it.
  const auto& ids = g->model_().ids();
  if (g->model_().rowOf(noted) >= 0) {
    d.goRow(noted);
  } else if (ids.empty()) {
    d.goBottom();
    d.skip();  // no row left: the end of the table
  } else {
    // With five rows, deleting index 1 lands on the row now at index 1. Deleting the last, index
    // 4, leaves four rows, and min(4, 3) gives the new last row.
    d.goRow(ids[std::min(static_cast<size_t>(row), ids.size() - 1)]);
  }
  if (selected) {
    // The rows a Cancel left unvisited stay selected.
    const long here = d.eof() ? 0 : d.rowId();
    // Positions have shifted with the deletion, so the selection is rebuilt from row ids instead
    // of being kept.
    g->clearselectedarray();
    for (long id : left) {
      // recno() is asked after the pointer has moved to the row, and the range test drops a row
      // that no longer has a place in the grid.
      d.goRow(id);
      if (const long index = g->recno(); index > 0 && index <= static_cast<long>(g->SelectedArray.size()))
        g->SelectedArray[static_cast<size_t>(index - 1)] = true;
    }
    // Marking the rows moved the pointer, so it returns to the row chosen above, or past the last
    // row if there was none.
    if (here) d.goRow(here);
    else if (!d.eof()) {
      d.goBottom();
      d.skip();
    }
  }
  after_delete(slot);
}

// Back on the acted-on page's record: its key remembered, the buttons set, the focus in its grid.
void frmmultipagegrids::after_delete(int slot) {
  table::WorkArea& a = editor_->area(slot - 1);
  ui::agrid* g = grids[slot - 1];
  if (editor_->pending()) {
    Command_Save->setEnabled(true);
    Command_Revert->setEnabled(true);
  }
  const long here = a.eof() ? 0 : a.rowId();
  if (slot == 1) page1_record(here);
  else pageslots.of(slot).pageactiverecord = here;
  g->remember_key();
  refresh();
  editor_->area(slot - 1);
  // refresh() redraws the grids and finishes on the master, so the slot's own row is set again.
  // This is done only if the grid still shows that row.
  if (here && g->model_().rowOf(here) >= 0) a.goRow(here);
  g->follow_pointer();
  editor_->enable_buttons();
  editor_->area(slot - 1);
  if (isVisible()) g->setFocus();
}

void frmmultipagegrids::remove_done() {
  if (!editor_->allowed('D')) return;
  leave_cell();
  commandclick = true;
  table::WorkArea& master = editor_->area(0);
  const long noted = master.eof() ? 0 : master.rowId();
  if (deletedone_) deletedone_();
  // The screen's callback does the deleting, so the buttons are set here from what is now pending
  // in the editor.
  if (editor_->pending()) {
    Command_Save->setEnabled(true);
    Command_Revert->setEnabled(true);
  }
  // The master back on its record, or the nearest one left.
  editor_->skiptonotdeleted(noted);
  if (pageslots.slot_of(lastactivepage) == 1) {
    after_delete(1);
  } else {
    // The master may now stand on another record, so the detail filters are renewed before the
    // page is entered again.
    show_details();
    editor_->enable_buttons();
    page_click(lastactivepage);
  }
  commandclick = false;
}

bool frmmultipagegrids::locate(int page) {
  leave_cell();
  commandclick = true;
  // Pages other than 2 and 3 mean the master, and so does page 3 without a third table: locate(3)
  // then works on slot 1.
  const int s = page == 2 || (page == 3 && pageslots.third_table) ? page : 1;
  table::WorkArea& a = editor_->area(s - 1);
  bool ran = a.eof() || !editfields || editfields(s);
  // Only the master is searched. For a detail slot the call runs the check, remembers the key and
  // refreshes.
  if (ran && s == 1) {
    ran = editor_->locate();
    page1_record(editor_->area(0).eof() ? 0 : editor_->area(0).rowId());
  }
  if (s <= 2) grids[s - 1]->remember_key();
  refresh();
  if (s == 1) page_click(lastactivepage);
  commandclick = false;
  return ran;
}

// A failed check or a refusing detail page ends the command before anything is saved. The editor
// saves with page 1 in front; then the details are filtered again, as the master may have moved,
// and the user's page returns.
void frmmultipagegrids::save() {
  leave_cell();
  const int page = lastactivepage;
  if (!record_check(page)) return;
  if (page != 1 && !apply_pages()) return;
  show_page(1);
  editor_->save();
  show_details();
  refresh();
  if (page != 1) show_page(page);
}

// The save and revert walks visit the master's changed records: a master record whose detail
// rows alone changed joins them.
void frmmultipagegrids::bring_details_into_walk() {
  table::WorkArea& master = editor_->area(0);
  const long here = master.eof() ? 0 : master.rowId();
  const auto& pages = editor_->config().pages;
  std::vector<Value> keys;
  for (size_t k = 1; k < pages.size() && k < grids.size(); ++k) {
    table::WorkArea& d = editor_->area(k);
    const long at = d.eof() ? 0 : d.rowId();
    const std::string filter = d.filter();
    // The filter is lifted because changed rows may belong to other master records than the
    // current one. Filter and row are put back afterwards.
    d.setFilter("");
    for (long id : d.modifiedRows()) {
      d.goRow(id);
      keys.push_back(expr::evaluate(pages[k].keyfield, d));
    }
    d.setFilter(filter);
    if (at) d.goRow(at);
  }
  if (keys.empty()) return;
  // The list is taken before the loop writes to any record, and records already in it are skipped
  // because the walk visits them anyway. For example, a changed detail row with key 12 brings in
  // an unchanged master record with key 12.
  const std::vector<long> changed = master.modifiedRows();
  for (master.goTop(); !master.eof(); master.skip()) {
    const Value key = expr::evaluate(pages[0].keyfield, master);
    const bool wanted = std::any_of(keys.begin(), keys.end(), [&key](const Value& v) { return same_key(v, key); });
    if (!wanted || std::find(changed.begin(), changed.end(), master.rowId()) != changed.end()) continue;
    const std::string first = master.table().fields().front().name;
    master.replace(first, master.field(first));  // its own value: the record joins the walk unchanged
  }
  if (here) master.goRow(here);
  else master.goTop();
}

// Unlike save(), this does not run record_check(), so a record that fails its check can still be
// reverted.
void frmmultipagegrids::revert() {
  leave_cell();
  const int page = lastactivepage;
  if (page != 1 && !apply_pages()) return;
  show_page(1);
  editor_->revert();
  show_details();
  refresh();
  if (page != 1) show_page(page);
}

void frmmultipagegrids::close_click() {
  leave_cell();
  const int page = lastactivepage;
  if (!record_check(page)) return;
  if (page != 1 && !apply_pages()) return;
  // This leads to closeEvent(), where the editor can still turn the closing down.
  close();
}

// The page counts from 0 here, and one out of range only causes a refresh. The row is set twice
// because redrawing the grid and moving its current cell can shift the pointer.
void frmmultipagegrids::highlight_row(size_t page, long id) {
  if (page >= grids.size()) return refresh();
  ui::agrid* g = grids[page];
  editor_->area(page).goRow(id);
  g->refresh();
  if (const int row = g->model_().rowOf(id); row >= 0) g->setCurrentIndex(g->model_().index(row, 0));
  g->clearselectedarray(g->activerow());
  editor_->area(page).goRow(id);
}

void frmmultipagegrids::print() {
  if (!print_request) return;
  // The user comes back to the cell the print left: page 1's record and column, or page 2.
  ui::agrid* g = grids.front();
  table::WorkArea& master = editor_->area(0);
  const long record = master.eof() ? 0 : master.rowId();
  const int column = std::max(g->currentIndex().column(), 0);
  const int page = lastactivepage;
  print_click(*editor_, print_request);
  editor_->area(0);
  g->refresh();
  // The old record is taken up again only if the grid still shows it after printing.
  if (record && g->model_().rowOf(record) >= 0) master.goRow(record);
  refresh();
  editor_->enable_buttons();
  if (page == 1) {
    // refresh() puts the grid on column 0, so the column noted before printing is restored here.
    if (const int row = master.eof() ? -1 : g->model_().rowOf(master.rowId()); row >= 0)
      g->setCurrentIndex(g->model_().index(row, column));
    g->setFocus();
  } else {
    page_click(page);
  }
}

// The combo goes into the master grid's column for its field if there is one, else into the record
// panel. Only in the grid does it get back_to_cell, which also moves its check to the grid's
// commit.
cbolookup* frmmultipagegrids::add_lookup(LookupKind kind, const std::string& caption, DefineScreen define) {
  auto* c = new cbolookup(editor_->program(), kind, [this]() -> table::WorkArea& { return editor_->area(0); },
                          std::move(define), record_panel);
  c->setObjectName(QString::fromStdString("cbo" + text::lower(lookup_source(kind).field)));
  c->engine.enable_save = [this] {
    Command_Save->setEnabled(true);
    Command_Revert->setEnabled(true);
    // The combo writes to the table directly, so the grid has to be repainted to show the new
    // value.
    grids.front()->viewport()->update();
  };
  const int column = add_cell_control(lookup_source(kind).field, c, [c] { c->reload(); });
  if (column < 0) {
    add_record_control(caption, c, [c] { c->reload(); });
    return c;
  }
  ui::agrid* g = grids.front();
  // Enter, Tab and leaving the cell commit it: that is the combo's Valid.
  connect(g->itemDelegate(), &QAbstractItemDelegate::commitData, c, [c](QWidget* editor) {
    // The delegate serves the whole grid, so commits from other cells' editors arrive here too.
    if (editor == c) c->validate();
  });
  // Back into the cell of the record that holds the refused value, once the cell was left
  // (a click elsewhere may have moved the grid meanwhile).
  c->back_to_cell = [this, g, column] {
    // The row id is taken now, as the pointer may have moved when the timer fires. The delay lets
    // the running commit finish before the cell is opened again, and the row number is worked out
    // only then.
    const long id = editor_->area(0).rowId();
    QTimer::singleShot(0, g, [g, column, id] {
      const int row = g->model_().rowOf(id);
      if (row < 0) return;
      const QModelIndex cell = g->model_().index(row, column);
      g->setCurrentIndex(cell);  // an editable grid opens the cell's editor on it
      if (!g->indexWidget(cell)) g->edit(cell);
    });
  };
  return c;
}

// Returns the column's index, or -1 if no column shows the field; in that case the control and the
// reload list are left untouched.
int frmmultipagegrids::add_cell_control(const std::string& field, QWidget* control, std::function<void()> reload) {
  ui::agrid* g = grids.front();
  auto named = [&field](const ui::agridcolumn& col) {
    const std::string& source = col.controlsource;
    // The part after the last "." or ">" is compared without regard to case, so "ITEMS.code" and
    // "items->code" both match CODE.
    const size_t dot = source.find_last_of(".>");
    return upper(dot == std::string::npos ? source : source.substr(dot + 1)) == upper(field);
  };
  const auto col = std::find_if(g->columns.begin(), g->columns.end(), named);
  if (col == g->columns.end()) return -1;
  const int column = static_cast<int>(col - g->columns.begin());
  control->setParent(g->viewport());
  control->hide();
  // The control is loaded from the record each time the cell asks for it. The lambda holds its own
  // copy of reload, so moving the original into reloads_ below is fine.
  col->cellcontrol = [control, reload](QWidget*) {
    reload();
    return control;
  };
  reloads_.push_back(std::move(reload));
  return column;
}

void frmmultipagegrids::add_record_control(const std::string& caption, QWidget* control, std::function<void()> reload) {
  // The cast relies on the constructor having given record_panel a QFormLayout.
  static_cast<QFormLayout*>(record_panel->layout())->addRow(QString::fromStdString(caption), control);
  reloads_.push_back(std::move(reload));
}

void frmmultipagegrids::refresh() {
  if (closing_) return;  // unloaded: its tables are closed
  table::WorkArea& a = editor_->area(0);
  const long here = a.eof() ? 0 : a.rowId();
  // Redrawing moves the grids' current cells; with the flag set, AfterRowColChange leaves the
  // slots' active records alone.
  switching_ = true;
  grids.front()->refresh();
  const int row = here ? grids.front()->model_().rowOf(here) : -1;
  // The master grid goes back to its record but to column 0; a caller that needs another column
  // must set it afterwards.
  if (row >= 0) grids.front()->setCurrentIndex(grids.front()->model_().index(row, 0));
  grids.front()->follow_pointer();
  for (size_t k = 1; k < grids.size(); ++k) grids[k]->refresh();
  switching_ = false;
  for (const auto& r : reloads_) r();
  editor_->area(0);
}

void frmmultipagegrids::buttons(const Buttons& b) {
  Command_Add->setEnabled(b.add);
  if (Command_AddOther) Command_AddOther->setEnabled(b.add);
  Command_Print->setEnabled(b.print);
  Command_Locate->setEnabled(b.locate);
  Command_Delete->setEnabled(b.del);
  if (Command_Deletedone) {
    // The button needs the right to delete, a window that is not modal and the setting "T". Since
    // the default is "F", it stays hidden unless switched on.
    const bool on = b.del && !isModal() &&
                    editor_->settings().get("VyCommon", "EnableDeleteDoneOrders", "F", "ini") == "T";
    Command_Deletedone->setEnabled(on);
    Command_Deletedone->setVisible(on);
  }
  grids.front()->setEnabled(b.grid);
  Command_Save->setEnabled(b.save);
  Command_Revert->setEnabled(b.revert);
}

void frmmultipagegrids::closeEvent(QCloseEvent* e) {
  if (closing_) return e->accept();
  // The editor may refuse to close. The window then stays open, redrawn because the attempt may
  // have moved the records.
  if (!editor_->close()) {
    refresh();
    return e->ignore();
  }
  // Set before the tables go, so that grid and activation events during the unloading do nothing
  // and a second close is accepted at once.
  closing_ = true;
  unload();
  close_tables();
  e->accept();
}

void frmmultipagegrids::close_tables() {
  const auto& pages = editor_->config().pages;
  for (size_t k = 0; k < pages.size() && k < 3; ++k) {
    const std::string alias = upper(std::filesystem::path(pages[k].database).stem().string());
    // The machine table is the program's own, not this window's.
    if (!alias.empty() && alias != "POLL") session_.close(alias);
  }
}

}  // namespace vy::editors
