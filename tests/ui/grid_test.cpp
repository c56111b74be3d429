// The base grid over a real table: stored layout, header sorting, multi-selection and keys,
// and the edit tracking of its cell controls.
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>

#include "frame/prompt.h"
#include "platform/table/session.h"
#include "settings/settings.h"
#include "ui/aform.h"
#include "ui/agrid.h"
#include "ui/celledit.h"
#include "uitest.h"

namespace vy::ui {
namespace {

using table::BufferMode;

class Grid : public test::UiTest {
 protected:
  // parts: codes in mixed order; tags CODE and QTY.
  void SetUp() override {
    UiTest::SetUp();
    const std::string path = (root_ / "parts.dbf").string();
    table::Table::create(path, {{"CODE", 'C', 10}, {"QTY", 'N', 8, 2}, {"DONE", 'L'}, {"NOTE", 'M'}});
    table::WorkArea& a = session.use(path);
    const char* codes[] = {"pear", "apple", "fig", "kiwi", "date", "lime"};
    int qty = 10;
    for (const char* c : codes) {
      a.appendBlank();
      a.replace({{"CODE", Value::text(c)}, {"QTY", Value::number(qty++)}});
    }
    a.table().createTag("CODE", "UPPER(CODE)");
    a.table().createTag("QTY", "QTY");
    a.setBuffering(BufferMode::OptimisticTable);
    a.goTop();
  }

  // A grid on a form, as a derived grid designs it, initialised.
  agrid& make_grid(bool multi = false, bool keep_sort = false) {
    form.reset();  // a grid made before stores its layout now
    if (!keep_sort) settings().set("PARTFORM\\grdParts", "SortColumn", "");
    form = std::make_unique<aform>("PARTFORM");
    auto* g = new agrid(session, "parts", form.get());
    g->setObjectName("grdParts");
    g->setGeometry(10, 10, 400, 300);
    g->columns.resize(3);
    g->columns[0].name = "colCode";
    g->columns[0].controlsource = "parts.code";
    g->columns[0].caption = "Code";
    g->columns[0].width = 80;
    g->columns[1].name = "colQty";
    g->columns[1].controlsource = "parts.qty";
    g->columns[1].caption = "Quantity";
    g->columns[1].width = 60;
    g->columns[2].name = "colDone";
    g->columns[2].controlsource = "parts.done";
    g->columns[2].caption = "Done";
    g->columns[2].width = 40;
    g->columns[2].kind = CellKind::CheckBox;
    g->ordersettings = {{"CODE", "code"}, {"QTY", "qty"}};
    g->MultiSelectEnabled = multi;
    g->host = &host;
    g->init();
    form->initdone = true;
    grid = g;
    return *g;
  }

  std::vector<long> selected() const {
    std::vector<long> out;
    for (size_t i = 0; i < grid->SelectedArray.size(); ++i)
      if (grid->SelectedArray[i]) out.push_back(static_cast<long>(i) + 1);
    return out;
  }
  std::vector<long> shown() const { return grid->model_().ids(); }
  void go(long record) {
    grid->area().goRow(record);
    grid->follow_pointer();
  }

  table::Session session;
  GridHost host;
  std::unique_ptr<aform> form;
  agrid* grid = nullptr;
};

using L = std::vector<long>;

TEST_F(Grid, LayoutIsStoredInDesignUnitsAndRestoredScaled) {
  scale(1.5, 2);
  {
    agrid& g = make_grid();
    EXPECT_EQ(g.columnWidth(0), 160);
    EXPECT_EQ(g.RowHeight, 29);  // 19 scaled
    g.setColumnWidth(0, 120);   // the user narrows the column ...
    g.horizontalHeader()->moveSection(2, 0);  // ... and puts Done first
    g.displayorder("CODE");
    form.reset();  // closing the form stores the layout
  }
  const std::string key = "PARTFORM\\grdParts";
  EXPECT_EQ(settings().get(key, "colCode_Width"), "        60");  // 120 / 2
  EXPECT_EQ(settings().get(key, "colDone_Order"), "         1");
  EXPECT_EQ(settings().get(key, "RowHeight"), "        19");
  EXPECT_EQ(settings().get(key, "SortColumn"), "CODE");
  EXPECT_EQ(settings().get(key, "SortDirection"), "1");

  scale(1, 1);  // another screen
  agrid& g = make_grid(false, true);
  EXPECT_EQ(g.columnWidth(0), 60);
  EXPECT_EQ(g.display_position(2), 1);
  EXPECT_EQ(g.RowHeight, 19);
  EXPECT_EQ(g.sortcolumn, "CODE");
  EXPECT_EQ(g.sortdirection, 1);
  g.displayorder(g.sortcolumn, false, true);  // the host re-applies the stored sort
  EXPECT_EQ(g.sortdirection, 1);
  EXPECT_EQ(g.area().order(), "CODE");
}

TEST_F(Grid, NoSaveColWidthKeepsTheDesign) {
  {
    agrid& g = make_grid();
    g.nosavecolwidth = true;
    g.setColumnWidth(0, 20);
    form.reset();
  }
  EXPECT_EQ(settings().get("PARTFORM\\grdParts", "colCode_Width"), "");
  agrid& g = make_grid();
  EXPECT_EQ(g.columnWidth(0), 80);
}

TEST_F(Grid, HeaderClicksCycleAscendingDescendingNone) {
  frame::ScriptedPrompt script;
  frame::PromptScope scope(script);
  agrid& g = make_grid();
  const L record_order{1, 2, 3, 4, 5, 6};
  EXPECT_EQ(shown(), record_order);
  g.header_click(0);
  EXPECT_EQ(g.sortdirection, 1);
  EXPECT_EQ(shown(), (L{2, 5, 3, 4, 6, 1}));
  EXPECT_EQ(g.arrow()->property("picture").toString(), "arwup.ico");
  g.header_click(0);
  EXPECT_EQ(g.sortdirection, 2);
  EXPECT_EQ(shown(), (L{1, 6, 4, 3, 5, 2}));
  EXPECT_EQ(g.arrow()->property("picture").toString(), "arwdn.ico");
  g.header_click(0);
  EXPECT_EQ(g.sortdirection, 0);
  EXPECT_EQ(g.sortcolumn, "CODE");
  EXPECT_EQ(shown(), record_order);
  EXPECT_TRUE(g.arrow()->isHidden());
  // Another sortable column while one is descending starts ascending.
  g.header_click(0);
  g.header_click(0);
  g.header_click(1);
  EXPECT_EQ(g.sortcolumn, "QTY");
  EXPECT_EQ(g.sortdirection, 1);
  EXPECT_TRUE(script.asked.empty());
}

TEST_F(Grid, TwoPixelsAreAClickFourAreADrag) {
  agrid& g = make_grid();
  CustHead& h = g.columns[0].header;
  h.startxmouse = 10;
  h.endxmouse = 12;
  g.header_click(0);
  EXPECT_EQ(g.sortdirection, 1);
  h.endxmouse = 14;
  g.setColumnWidth(0, 20);  // the drag narrowed the column
  g.header_click(0);
  EXPECT_EQ(g.sortdirection, 1);
  EXPECT_EQ(h.width, 20);
  const QString shown = g.model_().headerData(0, Qt::Horizontal, Qt::DisplayRole).toString();
  EXPECT_TRUE(shown == "Code" || shown.endsWith("...")) << shown.toStdString();
}

TEST_F(Grid, HeaderMouseClicksSortAndADoubleClickIsTwoClicks) {
  agrid& g = make_grid();
  form->show();
  QWidget* header = g.horizontalHeader()->viewport();
  const QPoint at(g.horizontalHeader()->sectionViewportPosition(0) + 20, 5);
  auto send = [&](QEvent::Type type) {
    QMouseEvent e(type, at, header->mapToGlobal(at), Qt::LeftButton,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(header, &e);
    QCoreApplication::processEvents();
  };
  send(QEvent::MouseButtonPress);
  send(QEvent::MouseButtonRelease);
  EXPECT_EQ(g.sortdirection, 1);
  send(QEvent::MouseButtonPress);
  send(QEvent::MouseButtonRelease);
  send(QEvent::MouseButtonDblClick);
  send(QEvent::MouseButtonRelease);
  EXPECT_EQ(g.sortdirection, 0);  // the click and the double click: descending, then no order
  EXPECT_EQ(g.sortcolumn, "CODE");
}

TEST_F(Grid, KeepDirectionReappliesTheStoredDirection) {
  agrid& g = make_grid();
  for (int stored : {0, 1, 2}) {
    g.sortcolumn = "CODE";
    g.sortdirection = stored;
    g.displayorder("CODE", false, true);
    EXPECT_EQ(g.sortdirection, stored);
    EXPECT_EQ(g.area().order(), stored == 0 ? "" : "CODE");
    EXPECT_EQ(g.area().descending(), stored == 2);
  }
}

TEST_F(Grid, AColumnThatCannotSortIsAnsweredWithItsMessage) {
  struct Case {
    bool chooser;
    bool sorted_before;
    int message;
  };
  for (const Case& c : {Case{true, false, 101}, Case{false, true, 102}, Case{false, false, 103}}) {
    frame::ScriptedPrompt script;
    frame::PromptScope scope(script);
    host.has_cbodisporder = c.chooser;
    agrid& g = make_grid();
    if (c.sorted_before) g.header_click(1);  // Quantity ascending
    g.header_click(2);                       // Done has no tag
    ASSERT_EQ(script.asked.size(), 1u) << c.message;
    EXPECT_EQ(script.asked[0].number(), c.message);
    EXPECT_EQ(script.asked[0].icon, "exclaim");
    if (c.message == 102) {
      EXPECT_EQ(script.asked[0].params, (std::vector<std::string>{"QUANTITY"}));
      EXPECT_EQ(g.sortcolumn, "QTY");
      EXPECT_EQ(g.sortdirection, 1);
    } else {
      EXPECT_EQ(g.sortcolumn, "");
      EXPECT_EQ(shown(), (L{1, 2, 3, 4, 5, 6}));
    }
  }
}

TEST_F(Grid, AGridWithoutSortSettingsAnswers103) {
  frame::ScriptedPrompt script;
  frame::PromptScope scope(script);
  agrid& g = make_grid();
  g.ordersettings = {{""}};
  g.header_click(0);
  ASSERT_EQ(script.asked.size(), 1u);
  EXPECT_EQ(script.asked[0].number(), 103);
}

TEST_F(Grid, CaptionsShortenToFitTheColumn) {
  auto by_length = [](size_t room) {
    return [room](const std::string& t) { return t.size() <= room; };
  };
  EXPECT_EQ(fit_caption("Machine Count", by_length(13)), "Machine Count");
  EXPECT_EQ(fit_caption("Machine Count", by_length(12)), "Machine C...");
  EXPECT_EQ(fit_caption("Machine Count", by_length(6)), "Mac...");
  EXPECT_EQ(fit_caption("Qty", by_length(1)), "Q...");
  EXPECT_EQ(fit_caption("Machine Count", by_length(0)), "M...");
}

TEST_F(Grid, RecnoOfABufferedNewRecordCountsFromTheRecordCountAtInit) {
  agrid& g = make_grid();
  EXPECT_EQ(g.BaseRecCnt, 6);
  g.area().appendBlank();
  g.area().appendBlank();
  EXPECT_EQ(g.area().rowId(), -2);
  EXPECT_EQ(g.recno(), 8);
  EXPECT_EQ(g.row_id(8), -2);
  g.area().goBottom();
  g.area().skip();
  EXPECT_EQ(g.recno(), 0);
}

TEST_F(Grid, RecordSourceOfACalculatedColumn) {
  agrid& g = make_grid();
  g.RecordSource.clear();
  g.columns[0].controlsource = "(IIF(PORTLIST.PORTHANDLE>0,'OPEN','CLOSED'))";
  EXPECT_EQ(g.whatrecordsource(), "PORTLIST");
}

TEST_F(Grid, RecordPointerOfAFilteredOutRecordGoesToTheFirstRow) {
  agrid& g = make_grid();
  host.activerecord = 4;
  g.resetrecordpointer();
  EXPECT_EQ(g.area().recno(), 4u);
  g.area().setFilter("QTY > 13");
  g.refresh();
  host.activerecord = 2;
  g.resetrecordpointer();
  EXPECT_EQ(g.area().recno(), 5u);
  EXPECT_EQ(g.currentIndex().row(), 0);
}

TEST_F(Grid, ShiftClickSelectsTheRangeInTheOrderShown) {
  agrid& g = make_grid(true);
  g.displayorder("CODE");  // apple 2, date 5, fig 3, kiwi 4, lime 6, pear 1
  go(5);
  g.mouseclicks(1, 0, nullptr, 100);
  go(6);
  g.mouseclicks(1, 1, nullptr, 101);
  EXPECT_EQ(selected(), (L{3, 4, 5, 6}));  // date, fig, kiwi, lime
  go(3);
  g.mouseclicks(1, 2, nullptr, 102);  // Ctrl: off, and the anchor
  EXPECT_EQ(selected(), (L{4, 5, 6}));
  go(1);
  g.mouseclicks(1, 1, nullptr, 103);
  EXPECT_EQ(selected(), (L{1, 3, 4, 6}));  // fig to pear
  go(4);
  g.LastSelectedRecord = 4;
  g.mouseclicks(1, 1, nullptr, 104);
  EXPECT_EQ(selected(), (L{4}));
  // getmultiselect visits in record order and empties the selection.
  g.SelectedArray.assign(6, false);
  for (long r : {6, 2, 4}) g.SelectedArray[static_cast<size_t>(r - 1)] = true;
  std::vector<long> visited;
  while (g.getmultiselect()) visited.push_back(g.recno());
  EXPECT_EQ(visited, (L{2, 4, 6}));
  EXPECT_EQ(g.LastSelectedRecord, 0);
}

TEST_F(Grid, KeysMoveAndSelect) {
  agrid& g = make_grid(true);
  go(2);
  g.clearselectedarray(g.recno());
  EXPECT_TRUE(g.multi_sel_keypress(Qt::Key_Down, 0));
  EXPECT_EQ(g.recno(), 3);
  EXPECT_EQ(selected(), (L{3}));
  EXPECT_EQ(host.activerecord, 3);
  EXPECT_TRUE(g.multi_sel_keypress(Qt::Key_Down, 1));  // Shift+Down: range from the anchor
  EXPECT_EQ(selected(), (L{3, 4}));
  EXPECT_TRUE(g.multi_sel_keypress(Qt::Key_Down, 2));  // Ctrl+Down: moves, keeps the selection
  EXPECT_EQ(g.recno(), 5);
  EXPECT_EQ(selected(), (L{3, 4}));
  EXPECT_TRUE(g.multi_sel_keypress(Qt::Key_Space, 1));  // Shift+Space toggles without moving
  EXPECT_EQ(g.recno(), 5);
  EXPECT_EQ(selected(), (L{3, 4, 5}));
  EXPECT_TRUE(g.multi_sel_keypress(Qt::Key_PageDown, 0));  // the last page stops on the last record
  EXPECT_EQ(g.recno(), 6);
  EXPECT_EQ(selected(), (L{6}));
  EXPECT_FALSE(g.multi_sel_keypress(Qt::Key_A, 0));
  g.browsegrid = true;  // no ranges on a browse grid
  g.LastSelectedRecord = 2;
  EXPECT_FALSE(g.multi_sel_keypress(Qt::Key_Up, 1));
  EXPECT_EQ(selected(), (L{6}));
}

TEST_F(Grid, DownOnTheLastRecordAppendsOnlyWhereAllowed) {
  struct Case {
    const char* restrictions;
    bool readonly;
    bool override_add;
    const char* autoadd;
    bool appends;
  };
  const Case cases[] = {
      {"", false, false, "T", true},  {"A", false, false, "T", false}, {"C", false, false, "T", false},
      {"", true, false, "T", false},  {"", false, true, "T", false},   {"", false, false, "F", false},
  };
  for (const Case& c : cases) {
    settings().set("VyCommon", "AutoAdd", c.autoadd);
    agrid& g = make_grid(true);
    form->userrestrictions = c.restrictions;
    g.ReadOnly = c.readonly;
    g.overridedownadd = c.override_add;
    int appended = 0;
    host.findcolumnnbr = [](const std::string&) { return 2; };
    host.addnewrecord = [&] {
      ++appended;
      g.area().appendBlank();
      return g.area().rowId();
    };
    g.displayorder("CODE");  // sorted: the append switches to record order first
    go(1);                   // pear is last by code
    g.multi_sel_keypress(Qt::Key_Down, 0);
    EXPECT_EQ(appended, c.appends ? 1 : 0) << c.restrictions << c.readonly << c.override_add << c.autoadd;
    if (c.appends) {
      EXPECT_EQ(g.sortdirection, 0);
      EXPECT_EQ(g.recno(), 7);
      EXPECT_EQ(shown().back(), -1);
      EXPECT_EQ(g.activecolumn(), 2);
    } else {
      EXPECT_EQ(g.recno(), 0);  // past the last record, no current record
    }
    g.area().tableRevert(true);
  }
}

TEST_F(Grid, TheRememberedKeyIsWrittenOnMoves) {
  host.settingsfield = "LastPart";
  host.keyfield = "CODE";
  agrid& g = make_grid(true);
  go(1);
  g.multi_sel_keypress(Qt::Key_Down, 0);
  EXPECT_EQ(settings().get("VyCommon", "LastPart"), "apple");
}

TEST_F(Grid, ColumnMenuMovesTheFocusOrReleases) {
  agrid& g = make_grid();
  QStringList offered;
  g.choose_menu_row = [&](const QStringList& rows) {
    offered = rows;
    return 4;  // the second column
  };
  go(3);
  g.gridshortcut();
  EXPECT_EQ(offered, (QStringList{"Reorder Columns", "-", "Code", "Quantity", "Done"}));
  EXPECT_EQ(g.activecolumn(), 2);
  g.choose_menu_row = [](const QStringList&) { return 0; };
  g.gridshortcut();
  EXPECT_EQ(g.activecolumn(), 2);
}

// ---- cell controls ----

class Cells : public Grid {
 protected:
  // Cells of an editable grid.
  celledit& cell(int column, QWidget* control, CellKind kind) {
    grid->ReadOnly = false;
    auto* e = new celledit(control, kind, grid, column);
    e->Init();
    return *e;
  }
  void SetUp() override {
    Grid::SetUp();  // the application exists from here on
    save_ = std::make_unique<QPushButton>("Save");
    revert_ = std::make_unique<QPushButton>("Revert");
  }
  void TearDown() override {
    save_.reset();
    revert_.reset();
    Grid::TearDown();
  }
  std::unique_ptr<QPushButton> save_, revert_;
  QPushButton& save() { return *save_; }
  QPushButton& revert() { return *revert_; }
};

TEST_F(Cells, MasksFollowTheFieldTypes) {
  make_grid();
  auto* code = new atextbox(grid);
  auto* qty = new atextbox(grid);
  EXPECT_EQ(cell(0, code, CellKind::Text).InputMask, "XXXXXXXXXX");
  EXPECT_EQ(cell(1, qty, CellKind::Text).InputMask, "99999.99");
}

TEST_F(Cells, DuplicateKeyAsksCorrectOrRevert) {
  for (int answer : {1, 2}) {
    frame::ScriptedPrompt script({answer});
    frame::PromptScope scope(script);
    make_grid(true);
    grid->columns[0].Error_Multiple_Entry = frame::Message(std::string("That code is taken."));
    grid->columns[0].IndexTag = "CODE";
    save().setEnabled(false);
    host.Command_Save = &save();
    host.Command_Revert = &revert();
    auto* box = new atextbox(grid);
    celledit& e = cell(0, box, CellKind::Text);
    go(4);  // kiwi
    e.When();
    e.set_value(Value::text("FIG"));  // upper(code) of record 3
    e.bind();
    e.Valid();
    ASSERT_EQ(script.asked.size(), 1u);
    EXPECT_EQ(script.asked[0].buttons, (std::vector<std::string>{"Correct", "Revert"}));
    EXPECT_EQ(grid->giveupfocus, 1);
    EXPECT_EQ(grid->area().recno(), 4u);
    EXPECT_EQ(grid->area().field("CODE"), Value::text(answer == 1 ? "FIG       " : "kiwi      "));
    EXPECT_TRUE(save().isEnabled());
    grid->area().tableRevert(true);
  }
}

TEST_F(Cells, RevertBlanksTheKeyOfANewRecord) {
  frame::ScriptedPrompt script({2});
  frame::PromptScope scope(script);
  make_grid();
  grid->columns[0].Error_Multiple_Entry = frame::Message(std::string("taken"));
  grid->columns[0].IndexTag = "CODE";
  auto* box = new atextbox(grid);
  celledit& e = cell(0, box, CellKind::Text);
  grid->area().appendBlank();
  grid->refresh();
  e.When();
  e.set_value(Value::text("pear"));
  e.bind();
  e.Valid(true);
  ASSERT_EQ(script.asked.size(), 1u);
  EXPECT_EQ(grid->area().rowId(), -1);
  EXPECT_EQ(grid->area().field("CODE"), Value::text("          "));
}

TEST_F(Cells, ChangeTestReadsTheBufferedState) {
  make_grid();
  auto* box = new atextbox(grid);
  celledit& e = cell(0, box, CellKind::Text);
  go(1);
  e.When();
  EXPECT_FALSE(e.didfieldchange());
  grid->area().replace("CODE", Value::text("plum"));
  EXPECT_TRUE(e.didfieldchange());
  grid->area().appendBlank();  // an untouched key of a new record
  e.When();
  EXPECT_TRUE(e.didfieldchange(true));
  EXPECT_FALSE(e.didfieldchange(false));
}

TEST_F(Cells, AControlLeftAfterTheGridMovedWritesNothingToTheOtherRecord) {
  make_grid();
  auto* box = new atextbox(grid);
  celledit& e = cell(0, box, CellKind::Text);
  go(2);
  e.When();
  box->setText("plum");
  go(3);  // a refresh put the grid on another record before the control was left
  e.bind();
  EXPECT_EQ(grid->area().modifiedRows(), std::vector<long>{});
  go(2);
  e.When();
  box->setText("plum");
  e.bind();
  EXPECT_EQ(grid->area().field("CODE").asText().substr(0, 4), "plum");
}

TEST_F(Cells, AReadOnlyUserTypesNothingAndPastesNothing) {
  frame::ScriptedPrompt script;
  frame::PromptScope scope(script);
  make_grid(true);
  form->userrestrictions = "C";
  auto* box = new atextbox(grid);
  celledit& e = cell(0, box, CellKind::Text);
  EXPECT_TRUE(e.disabled_input);
  go(2);
  e.When();
  EXPECT_TRUE(e.KeyPress(Qt::Key_A, 0));
  EXPECT_FALSE(e.KeyPress(Qt::Key_Tab, 0));
  EXPECT_TRUE(e.KeyPress(Qt::Key_Down, 0));  // the grid moves
  ASSERT_EQ(script.asked.size(), 1u);
  EXPECT_EQ(script.asked[0].number(), 4001);
  // Copy is allowed; the paste into the selected rows is refused.
  go(2);
  e.When();
  EXPECT_TRUE(e.KeyPress(Qt::Key_C, 2));
  EXPECT_EQ(grid->clipboard.first, "CODE");
  grid->SelectedArray.assign(6, true);
  EXPECT_TRUE(e.KeyPress(Qt::Key_V, 2));
  ASSERT_EQ(script.asked.size(), 2u);
  EXPECT_EQ(script.asked[1].number(), 4001);
  EXPECT_TRUE(grid->area().modifiedRows().empty());
  // A check box cell refuses the paste too.
  auto* check = new acheckbox(grid);
  celledit& c = cell(2, check, CellKind::CheckBox);
  c.When();
  EXPECT_TRUE(c.KeyPress(Qt::Key_V, 2));
  EXPECT_EQ(script.asked.size(), 3u);
  EXPECT_TRUE(grid->area().modifiedRows().empty());
}

TEST_F(Cells, CopyAndPasteWriteEverySelectedRecord) {
  make_grid(true);
  auto* box = new atextbox(grid);
  celledit& e = cell(0, box, CellKind::Text);
  go(2);
  e.When();
  e.KeyPress(Qt::Key_C, 2);
  for (long r : {1, 4, 6}) grid->SelectedArray[static_cast<size_t>(r - 1)] = true;
  go(5);
  EXPECT_TRUE(e.KeyPress(Qt::Key_V, 2));
  EXPECT_EQ(grid->area().recno(), 5u);
  EXPECT_EQ(selected(), (L{5}));
  std::vector<long> rows = grid->area().modifiedRows();
  EXPECT_EQ(rows, (L{1, 4, 6}));
  grid->area().goRow(6);
  EXPECT_EQ(grid->area().field("CODE"), Value::text("apple     "));
}

TEST_F(Cells, CopyAndPasteTexts) {
  EXPECT_EQ(copy2clip(Value::number(12.5)), "12.500000");
  EXPECT_EQ(copy2clip(Value::logical(true)), ".T.");
  EXPECT_EQ(copy2clip(Value::text("ab  ")), "ab");
  EXPECT_EQ(paste2text("12.5", Value::number(0)), Value::number(12.5));
  EXPECT_EQ(paste2text(".T.", Value::logical(false)), Value::logical(true));
  EXPECT_EQ(paste2text("x", Value::logical(false)), Value::logical(false));
}

TEST_F(Cells, ALeavingKeyPutsItsValueBack) {
  make_grid();
  auto* box = new atextbox(grid);
  celledit& e = cell(0, box, CellKind::Text);
  go(2);
  e.When();
  e.set_value(Value::text("plum"));
  e.KeyPress(Qt::Key_Down, 0);
  e.set_value(Value::text("junk"));  // changed between the key and the validation
  e.Valid();
  EXPECT_EQ(e.value(), Value::text("plum"));
}

TEST_F(Cells, CheckBoxFirstClickOnlyGivesFocusAndReadOnlyClicksAre4001) {
  frame::ScriptedPrompt script;
  frame::PromptScope scope(script);
  make_grid();
  grid->columns[2].bound = false;
  auto* check = new acheckbox(grid);
  celledit& c = cell(2, check, CellKind::CheckBox);
  go(1);
  c.When();
  EXPECT_TRUE(c.MouseUp());  // the first click gives focus
  EXPECT_TRUE(c.hasfocus);
  EXPECT_FALSE(c.MouseUp());
  c.controlfield = "DONE";
  check->setChecked(true);
  c.Click();
  EXPECT_EQ(grid->area().field("DONE"), Value::logical(true));
  form->userrestrictions = "C";
  c.When();
  EXPECT_TRUE(c.MouseUp());
  ASSERT_EQ(script.asked.size(), 1u);
  EXPECT_EQ(script.asked[0].number(), 4001);
}

TEST_F(Cells, ComboBoxCtrlZRestoresTheEntryValue) {
  make_grid();
  auto* combo = new acombobox(grid);
  combo->setEditable(true);
  celledit& c = cell(0, combo, CellKind::ComboBox);
  go(3);
  c.When();
  combo->setCurrentText("other");
  c.KeyPress(Qt::Key_Z, 2);
  EXPECT_EQ(c.value(), Value::text("fig"));
  EXPECT_TRUE(c.MouseDown(1, 0));  // the click that gives focus does not open the list
  EXPECT_TRUE(c.MouseUp());
  EXPECT_FALSE(c.MouseDown(1, 0));
}

TEST_F(Cells, SpinnerInAnUnbufferedGridNeverEnablesSave) {
  make_grid();
  grid->area().setBuffering(BufferMode::None);
  host.Command_Save = &save();
  save().setEnabled(false);
  auto* spin = new aspinner(grid);
  spin->setRange(0, 1000);
  celledit& s = cell(1, spin, CellKind::Spinner);
  go(2);
  s.When();
  spin->setValue(99);
  s.bind();
  s.Valid();
  EXPECT_FALSE(save().isEnabled());
}

TEST_F(Cells, TheCurrentCellOfAnEditableGridWritesItsFieldWhenLeft) {
  make_grid();
  grid->ReadOnly = false;
  grid->init();
  form->show();
  form->activateWindow();
  grid->setFocus();
  go(2);
  grid->setCurrentIndex(grid->model_().index(1, 0));
  QCoreApplication::processEvents();
  auto* box = grid->findChild<atextbox*>();
  ASSERT_NE(box, nullptr);
  box->setFocus();
  QCoreApplication::processEvents();
  EXPECT_EQ(box->value(), Value::text("apple     "));  // the field as stored
  box->setText("plum");
  grid->setCurrentIndex(grid->model_().index(3, 0));  // another row
  QCoreApplication::processEvents();
  grid->area().goRow(2);
  EXPECT_EQ(grid->area().field("CODE"), Value::text("plum      "));
  EXPECT_EQ(grid->area().fieldState("CODE"), table::FieldState::Changed);
}

TEST_F(Cells, MemoEditorOpensWithTheFirstKeyAndWritesBack) {
  frame::ScriptedPrompt script;
  frame::PromptScope scope(script);
  make_grid();
  grid->columns[1].controlsource = "parts.note";
  host.Command_Save = &save();
  save().setEnabled(false);
  std::vector<std::tuple<std::string, bool, bool>> opened;
  host.edit_memo_field = [&](const std::string& file, bool ro, bool firstkey) {
    opened.emplace_back(file, ro, firstkey);
    table::Session s;
    table::WorkArea& t = s.use(file);
    t.goTop();
    EXPECT_EQ(t.field("MEM").asText(), "a");
    t.replace("MEM", Value::memo("a note"));
  };
  auto* box = new atextbox(grid);
  celledit& m = cell(1, box, CellKind::Memo);
  go(2);
  m.When();
  EXPECT_FALSE(m.KeyPress(Qt::Key_2, 0));  // a digit that shares a code with Shift+Down
  EXPECT_TRUE(opened.empty());
  EXPECT_TRUE(m.KeyPress(Qt::Key_A, 0));
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(std::get<2>(opened[0]));
  EXPECT_FALSE(std::filesystem::exists(std::get<0>(opened[0])));  // the temporary table is gone
  EXPECT_EQ(grid->area().field("NOTE").asText(), "a note");
  EXPECT_TRUE(save().isEnabled());
  host.edit_memo_field = [&](const std::string& file, bool ro, bool firstkey) { opened.emplace_back(file, ro, firstkey); };
  m.KeyPress(Qt::Key_PageDown, 2);  // Ctrl+PgDn opens it too
  EXPECT_EQ(opened.size(), 2u);
  EXPECT_FALSE(std::get<2>(opened[1]));
  EXPECT_TRUE(script.asked.empty());
  // In a plain text box Ctrl+PgDn says there is no update window.
  auto* text = new atextbox(grid);
  celledit& t = cell(0, text, CellKind::Text);
  t.When();
  EXPECT_TRUE(t.KeyPress(Qt::Key_PageDown, 2));
  ASSERT_EQ(script.asked.size(), 1u);
  EXPECT_EQ(script.asked[0].number(), 4002);
}

// A column's own control (a lookup combo) edits its cell; rows re-read meanwhile close the cell
// but keep the control, which the column hands out again.
TEST_F(Grid, RereadingTheRowsKeepsAColumnsOwnCellControl) {
  agrid& g = make_grid();
  g.ReadOnly = false;
  g.setEditTriggers(QAbstractItemView::DoubleClicked);
  QPointer<QWidget> control = new QWidget(g.viewport());
  control->hide();
  g.columns[0].cellcontrol = [&control](QWidget*) { return control.data(); };
  form->show();
  const QModelIndex cell = g.model_().index(0, 0);
  g.setCurrentIndex(cell);
  g.edit(cell);
  ASSERT_TRUE(control && control->isVisible());
  g.refresh();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_TRUE(control);  // not deleted with the closed cell
  EXPECT_FALSE(control->isVisible());
  const QModelIndex again = g.model_().index(1, 0);
  g.setCurrentIndex(again);
  g.edit(again);
  EXPECT_TRUE(control->isVisible());
}

}  // namespace
}  // namespace vy::ui
