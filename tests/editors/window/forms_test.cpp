// The editors' further forms offscreen over real tables: the multi-page editor's detail page
// follows the master record, a report runs from its private layout copy into a PDF whose text
// is read back with pdftotext, the filter builder hands its text back, the memo editor writes
// back only a changed text, and the up/down strip moves an outline's selection.
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QTimer>
#include <QPrinter>
#include <QTest>
#include <QTreeWidget>
#include <cstdio>
#include <filesystem>

#include "e2e/xdisplay.h"
#include "editors/layout.h"
#include "editors/window/filterbuild.h"
#include "editors/window/formmenu.h"
#include "editors/window/lookuplists.h"
#include "editors/window/memoedit.h"
#include "editors/window/multipage.h"
#include "editors/window/printstart.h"
#include "frame/prompt.h"
#include "platform/text/text.h"
#include "ui/celledit.h"
#include "ui/uitest.h"

namespace vy::editors {
namespace {

using e2e::output_of;

// Builds a small database of orders and their lines before each test and opens the two-page editor
// over it. Message boxes are replaced by a scripted prompt, which supplies the answers and records
// the questions in asked. Tests then drive the form through its methods or through events, and
// open a second table::Session when they want to see what the file holds and not what the editor
// has buffered.
class Forms : public ui::test::UiTest {
 protected:
  void SetUp() override {
    // The base class goes first, because the steps after it build their paths on root_.
    UiTest::SetUp();
    program.datadir = root_.string() + "/";
    program.identity = "SHOP1 # ann";
    program.mqelsysname = "CORVANE";
    table::Table::create(dir() + "orders.dbf", {{"ORDID", 'N', 7}, {"ORDER", 'C', 20}, {"MATERIAL", 'C', 20},
                                                {"CUSTNAME", 'C', 30}, {"NOTES", 'M'}});
    table::Table::create(dir() + "lines.dbf", {{"ORDID", 'N', 7}, {"ITEM_ID", 'C', 22}, {"QTY", 'N', 5}});
    table::Session s;
    table::WorkArea& o = s.use(dir() + "orders.dbf");
    // The orders are appended in the order of their ids, so ORDID and record number agree. Tests
    // rely on this when they compare a record with 3 and mean order 3.
    for (int id : {1, 2, 3})
      o.append({{"ORDID", Value::number(id)}, {"ORDER", Value::text("ORD-" + std::to_string(id))},
                {"MATERIAL", Value::text("GALV26")}, {"NOTES", Value::memo("note " + std::to_string(id))}});
    o.table().createTag("ORDID", "ORDID");
    table::WorkArea& l = s.use(dir() + "lines.dbf");
    // Order 1 owns records 1 and 2, order 2 owns record 3 and order 3 owns records 4 to 6.
    // Expected record numbers such as 5 for C-2 come from this sequence.
    for (auto [id, item] : {std::pair{1, "A-1"}, {1, "A-2"}, {2, "B-1"}, {3, "C-1"}, {3, "C-2"}, {3, "C-3"}})
      l.append({{"ORDID", Value::number(id)}, {"ITEM_ID", Value::text(item)}, {"QTY", Value::number(id * 10)}});
    l.table().createTag("ORDID", "ORDID");
  }
  std::string dir() const { return root_.string() + "/"; }

  // A grid column of the field, as the designer names it.
  static ui::agridcolumn column(const char* field, const char* caption = "") {
    ui::agridcolumn k;
    k.name = std::string("Column_") + field;
    k.controlsource = field;
    k.caption = caption;
    return k;
  }

  // Opens the orders as master page and the lines as detail page, joined by ORDID. A failed
  // opening is reported by EXPECT_TRUE, but the form is still returned, so the calling test goes
  // on.
  std::unique_ptr<frmmultipagegrids> orders_form(const std::string& restrictions = {}) {
    EditorConfig c;
    c.name = "ORDERS_EDIT";
    c.userrestrictions = restrictions;
    // Two ways of counting meet here. Areas, grids and tab indexes start at 0, while pageslots.of,
    // lastactivepage and the page given to editfields start at 1: the lines are area(1) and slot
    // 2.
    c.pages = {{"orders", "ORDID", "", ""}, {"lines", "ORDID", "", ""}};
    auto f = std::make_unique<frmmultipagegrids>(
        "ORDERS_EDIT", program, settings(), c,
        std::vector<PageDesign>{{"Orders", {column("ORDID", "Id"), column("ORDER", "Order"), column("MATERIAL", "Material")}},
                                {"Items", {column("ITEM_ID", "Item"), column("QTY", "Qty")}}});
    EXPECT_TRUE(f->open_editor({.slot3_optional = true}));
    return f;
  }
  // Walks the detail area as the form has limited it, so the result holds the current order's
  // items. The walk leaves the area at its end; a test that needs a current item has to position
  // it again.
  std::vector<std::string> items(frmmultipagegrids& f) {
    std::vector<std::string> out;
    table::WorkArea& d = f.editor().area(1);
    for (d.goTop(); !d.eof(); d.skip()) out.push_back(text::rtrim(d.field("ITEM_ID").asText()));
    return out;
  }

  frame::Program program;
  // An empty answer list with 1 behind it: questions the test has not scripted are answered with
  // their first button.
  frame::ScriptedPrompt prompt{{}, 1};
  // Declared after prompt, so it is set up later and torn down earlier than the object it refers
  // to. Tests assign new scripts to prompt in place, which keeps this reference good and empties
  // asked.
  frame::PromptScope scope{prompt};
};

TEST_F(Forms, ANewMasterRowResetsTheDetailSlots) {
  auto f = orders_form();
  EXPECT_EQ(items(*f), (std::vector<std::string>{"A-1", "A-2"}));
  // The user goes to the items, picks the second, and comes back to page 1.
  f->Pframe->setCurrentIndex(1);
  table::WorkArea& d = f->editor().area(1);
  d.goTop();
  d.skip();
  f->page2_record(d.rowId());
  // A-2 is the second line in the file, hence record 2.
  EXPECT_EQ(f->pageslots.of(2).pageactiverecord, 2);
  f->Pframe->setCurrentIndex(0);
  f->page1_record(f->pageslots.of(1).pageactiverecord);  // the same order again: kept
  EXPECT_EQ(f->pageslots.of(2).pageactiverecord, 2);
  // Another order on page 1: the items page starts from no record and shows its items.
  table::WorkArea& m = f->editor().area(0);
  m.goTop();
  // From order 1 two steps lead to order 3. The record kept for page 2 belonged to order 1, so a
  // change of master has to drop it to 0.
  m.skip(2);
  f->page1_record(m.rowId());
  EXPECT_EQ(f->pageslots.of(1).pageactiverecord, 3);
  EXPECT_EQ(f->pageslots.of(2).pageactiverecord, 0);
  EXPECT_EQ(items(*f), (std::vector<std::string>{"C-1", "C-2", "C-3"}));
  // Add on the items page makes an item of this order, pending until Save.
  f->Pframe->setCurrentIndex(1);
  // add returns the new row's id, and 0 when it refuses. On the items page the new row takes its
  // ORDID from the current order.
  EXPECT_NE(f->add(), 0);
  EXPECT_EQ(f->editor().area(1).field("ORDID").asNumber(), 3);
  EXPECT_TRUE(f->Command_Save->isEnabled());
  // A new order on page 1: the items page starts from no record, with no items.
  f->page2_record(f->editor().area(1).rowId());
  f->Pframe->setCurrentIndex(0);
  prompt = frame::ScriptedPrompt({2});  // not a copy of the current order
  const long added = f->add();
  EXPECT_LT(added, 0);  // a row of the buffer until Save
  EXPECT_EQ(f->pageslots.of(1).pageactiverecord, added);
  EXPECT_EQ(f->pageslots.of(2).pageactiverecord, 0);
  EXPECT_TRUE(items(*f).empty());
  // Drops the buffered order and item, so the form goes away with nothing pending.
  f->editor().revert(true);
}

TEST_F(Forms, TheTwoPageFormsButtonsFollowTheOrdersTheRestrictionsAndTheSetting) {
  // The first four members set up the case, the last four are the button states expected from it.
  struct Case {
    const char* restrictions;
    bool rows, deletedone_setting, modal;
    bool locate, del, done, add;
  };
  // Read by letter: D takes away Delete and Delete Done, C takes away these two and Add, A takes
  // away Add alone. Without orders everything but Add is off.
  const Case cases[] = {
      {"", true, false, false, true, true, false, true},
      {"", true, true, false, true, true, true, true},
      {"", true, true, true, true, true, false, true},  // modal: no Delete Done
      {"D", true, true, false, true, false, false, true},
      {"C", true, true, false, true, false, false, false},
      {"A", true, true, false, true, true, true, false},
      {"", false, true, false, false, false, false, true},  // no order: the grid is off too
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.restrictions) + (c.rows ? " rows" : " none") + (c.deletedone_setting ? " T" : " F") +
                 (c.modal ? " modal" : ""));
    // This deletes the orders in the file itself and nothing puts them back, so the case without
    // rows has to stay last in the table.
    if (!c.rows) {
      table::Session s;
      table::WorkArea& o = s.use(dir() + "orders.dbf");
      for (o.goTop(); !o.eof(); o.skip()) o.deleteRecord();
    }
    settings().set("VyCommon", "EnableDeleteDoneOrders", c.deletedone_setting ? "T" : "F", {}, "ini");
    auto f = orders_form(c.restrictions);
    f->setModal(c.modal);
    // The setting and the modal state are both in place before this call, since whether Delete
    // Done is offered depends on them.
    f->add_deletedone([] {});
    EXPECT_EQ(f->Command_Locate->isEnabled(), c.locate);
    EXPECT_EQ(f->Command_Print->isEnabled(), c.locate);
    EXPECT_EQ(f->Command_Delete->isEnabled(), c.del);
    EXPECT_EQ(f->Command_Deletedone->isEnabled(), c.done);
    // The form is not shown here, so isVisible would be false in all cases. isVisibleTo asks
    // whether the button would show together with its form.
    EXPECT_EQ(f->Command_Deletedone->isVisibleTo(f.get()), c.done);
    EXPECT_EQ(f->Command_Add->isEnabled(), c.add);
    EXPECT_EQ(f->grids.front()->isEnabled(), c.rows);
    // What the letters refuse is refused however it is asked for, not only greyed out.
    const bool changes = std::string(c.restrictions).find('C') == std::string::npos;
    for (ui::agrid* g : f->grids) EXPECT_EQ(g->ReadOnly, !changes);
    if (!c.add && c.rows) {
      // add works on the active page, so the refusal is tried on both the orders and the items.
      for (int page : {0, 1}) {
        f->Pframe->setCurrentIndex(page);
        EXPECT_EQ(f->add(), 0) << "page " << page + 1;
      }
      EXPECT_FALSE(f->editor().pending());
    }
    if (!c.del && c.rows) {
      // The count is compared as well as the pending state, so a deletion that went straight to
      // the file would be noticed too.
      const uint32_t stored = f->editor().area(0).recordCount();
      f->Pframe->setCurrentIndex(0);
      f->remove();
      EXPECT_FALSE(f->editor().pending());
      EXPECT_EQ(f->editor().area(0).recordCount(), stored);
    }
  }
}

// The items page says which order its rows belong to, and numbers line up on the right.
TEST_F(Forms, TheItemsPageNamesItsOrderAndNumbersAreRightAligned) {
  EditorConfig c;
  c.name = "ORDERS_EDIT";
  c.pages = {{"orders", "ORDID", "", ""}, {"lines", "ORDID", "", ""}};
  PageDesign items{"Items", {column("ITEM_ID", "Item"), column("QTY", "Qty")}};
  // The heading is computed from the master's work area, so it has to be made again when
  // page1_record moves to another order. Here it ends up naming ORD-3.
  items.heading = [](table::WorkArea& order) { return "Items of order " + text::trim(order.field("ORDER").asText()); };
  frmmultipagegrids f("ORDERS_EDIT", program, settings(), c,
                      {{"Orders", {column("ORDID", "Id"), column("ORDER", "Order")}}, items});
  ASSERT_TRUE(f.open_editor({.slot3_optional = true}));
  table::WorkArea& m = f.editor().area(0);
  m.goTop();
  m.skip(2);
  f.page1_record(m.rowId());
  // The pointer is checked before its text is read, because a page may have no heading label.
  ASSERT_NE(f.headings.at(1), nullptr);
  EXPECT_EQ(f.headings[1]->text().toStdString(), "Items of order " + text::trim(m.field("ORDER").asText()));
  auto& model = f.grids[1]->model_();
  // Column 1 is the numeric QTY and column 0 the character ITEM_ID. For the latter the model
  // returns an invalid value, which leaves the alignment to the view.
  EXPECT_EQ(model.data(model.index(0, 1), Qt::TextAlignmentRole).toInt(), int(Qt::AlignRight | Qt::AlignVCenter));
  EXPECT_FALSE(model.data(model.index(0, 0), Qt::TextAlignmentRole).isValid());
}

TEST_F(Forms, DeleteOnTheItemsPageDeletesTheItemAndOnTheOrdersPageTheOrder) {
  auto f = orders_form();
  // Page 2: the first item of order 1 goes, the next takes its place; Save writes it.
  f->Pframe->setCurrentIndex(1);
  // remove acts on the current row of the active page, so the area is first put on A-1.
  f->editor().area(1).goTop();
  f->remove();
  EXPECT_EQ(prompt.asked.back().number(), 1708);
  EXPECT_EQ(text::rtrim(f->editor().area(1).field("ITEM_ID").asText()), "A-2");
  // The slot has to follow the row that took the deleted one's place; otherwise it would still
  // name a record that is gone.
  EXPECT_EQ(f->pageslots.of(2).pageactiverecord, f->editor().area(1).rowId());
  EXPECT_EQ(items(*f), (std::vector<std::string>{"A-2"}));
  EXPECT_TRUE(f->Command_Save->isEnabled());
  // "No" keeps the item.
  prompt = frame::ScriptedPrompt({2}, 1);
  f->editor().area(1).goTop();
  f->remove();
  EXPECT_EQ(items(*f), (std::vector<std::string>{"A-2"}));
  // Until this point the deletion lives in the editor's buffer; the session opened next reads the
  // file.
  f->save();
  {
    table::Session s;
    table::WorkArea& l = s.use(dir() + "lines.dbf");
    int a1 = 0;
    // The comparison adds 1 for each match, over the lines of all orders, since this session has
    // no limit to one order.
    for (l.goTop(); !l.eof(); l.skip()) a1 += text::rtrim(l.field("ITEM_ID").asText()) == "A-1";
    EXPECT_EQ(a1, 0);
  }
  // Page 1: the screen's own deletion may keep the order.
  f->Pframe->setCurrentIndex(0);
  table::WorkArea& m = f->editor().area(0);
  m.goTop();
  f->page1_record(m.rowId());
  // remove calls this hook before it deletes and gives up when the hook has cleared oktodelete.
  // The order then stays current and nothing is pending.
  f->editor().deletespecial = [&f] { f->editor().oktodelete = false; };
  f->remove();
  EXPECT_EQ(m.field("ORDID").asNumber(), 1);
  EXPECT_FALSE(f->editor().pending());
  // Without it the order goes and the page follows the next one, its items shown.
  f->editor().deletespecial = nullptr;
  // With order 1 gone the master stands on order 2, so the detail page has to change from A-2 to
  // B-1 in the same step.
  f->remove();
  EXPECT_EQ(m.field("ORDID").asNumber(), 2);
  EXPECT_EQ(f->pageslots.of(1).pageactiverecord, m.rowId());
  EXPECT_EQ(items(*f), (std::vector<std::string>{"B-1"}));
  EXPECT_TRUE(f->Command_Save->isEnabled());
  f->editor().revert(true);
}

TEST_F(Forms, ItemsChangedAloneAreRevertedAndSavedWithTheirOrder) {
  auto f = orders_form();
  // Counts the stored lines through a session of its own, so buffered changes do not enter the
  // number. The file starts with six.
  auto lines_on_disk = [this] {
    table::Session s;
    table::WorkArea& l = s.use(dir() + "lines.dbf");
    int n = 0;
    for (l.goTop(); !l.eof(); l.skip()) ++n;
    return n;
  };
  f->Pframe->setCurrentIndex(1);
  f->editor().area(1).goTop();
  // Only the detail table has a change now, and the master none. Pending, revert and close all
  // have to notice that.
  f->remove();
  ASSERT_TRUE(f->editor().pending());
  f->revert();
  EXPECT_FALSE(f->editor().pending());
  EXPECT_EQ(items(*f), (std::vector<std::string>{"A-1", "A-2"}));
  // A new item, then Close answered Save All: it is written with its order.
  ASSERT_NE(f->add(), 0);
  // add has left the area on the new row, so replace fills that one.
  f->editor().area(1).replace("ITEM_ID", Value::text("A-3"));
  prompt = frame::ScriptedPrompt({1}, 1);
  EXPECT_TRUE(f->editor().close());
  EXPECT_EQ(prompt.asked.front().number(), 1710);
  EXPECT_FALSE(f->editor().pending());
  // Six lines plus A-3. The deletion of A-1 was reverted earlier and must not show here.
  EXPECT_EQ(lines_on_disk(), 7);
}

TEST_F(Forms, DeleteDoneDeletesOnlyByTheScreensRuleAndComesBackToItsPage) {
  settings().set("VyCommon", "EnableDeleteDoneOrders", "T", {}, "ini");
  auto f = orders_form();
  table::WorkArea& m = f->editor().area(0);
  // The screen's rule: order 2 is done.
  f->add_deletedone([&f] {
    table::WorkArea& a = f->editor().area(0);
    for (a.goTop(); !a.eof(); a.skip())
      if (a.field("ORDID").asNumber() == 2) a.deleteRecord();
  });
  m.goTop();
  f->page1_record(m.rowId());
  f->remove_done();
  EXPECT_TRUE(prompt.asked.empty());  // nothing asked, the current order not deleted
  EXPECT_EQ(m.field("ORDID").asNumber(), 1);
  EXPECT_TRUE(f->Command_Save->isEnabled());
  EXPECT_TRUE(f->Command_Revert->isEnabled());
  std::vector<int> left;
  // Order 2 is deleted in the buffer alone, and the walk already passes over it.
  for (m.goTop(); !m.eof(); m.skip()) left.push_back(static_cast<int>(m.field("ORDID").asNumber()));
  EXPECT_EQ(left, (std::vector<int>{1, 3}));
  // From the items page the user stays on the items page.
  m.goTop();
  f->page1_record(m.rowId());
  f->Pframe->setCurrentIndex(1);
  // The rule finds no second done order this time. What counts is that its walk through the master
  // leaves the items page and order 1's items in place.
  f->remove_done();
  EXPECT_EQ(f->Pframe->currentIndex(), 1);
  EXPECT_EQ(f->lastactivepage, 2);
  EXPECT_EQ(items(*f), (std::vector<std::string>{"A-1", "A-2"}));
  f->editor().revert(true);
}

TEST_F(Forms, LocateChecksTheRecordThenFindsTheOrderAndItsItems) {
  auto f = orders_form();
  // Takes the place of the dialog that asks for an order, and returns the text a user would type.
  f->ask_locate = [] { return std::string("3"); };
  bool refuse = true;
  // Holds a reference to refuse, so flipping the variable later lets the same hook pass. While it
  // returns false, locate gives up and stays on order 1.
  f->editfields = [&refuse](int) { return !refuse; };
  EXPECT_FALSE(f->locate());
  EXPECT_EQ(f->editor().area(0).field("ORDID").asNumber(), 1);
  refuse = false;
  EXPECT_TRUE(f->locate());
  EXPECT_EQ(f->editor().area(0).field("ORDID").asNumber(), 3);
  EXPECT_EQ(f->pageslots.of(1).pageactiverecord, 3);
  EXPECT_EQ(items(*f), (std::vector<std::string>{"C-1", "C-2", "C-3"}));
  // The grid's current row is translated into a record id, to show that the grid moved along with
  // the work area.
  const int row = f->grids.front()->currentIndex().row();
  EXPECT_EQ(f->grids.front()->model_().idAt(row), 3);
}

TEST_F(Forms, LeavingAPageWhoseRecordFailsItsChecksStaysThere) {
  auto f = orders_form();
  // Refuses page 2 alone, so entering it from page 1 works and leaving it does not.
  f->editfields = [](int page) { return page != 2; };
  f->Pframe->setCurrentIndex(1);
  EXPECT_EQ(f->lastactivepage, 2);
  // The tab change is undone from within: the index is back at 1 when the call returns, and
  // message 6515 has been given.
  f->Pframe->setCurrentIndex(0);
  EXPECT_EQ(f->Pframe->currentIndex(), 1);
  EXPECT_EQ(prompt.asked.back().number(), 6515);
}

TEST_F(Forms, TheMaterialComboRefusesAnUndefinedCodeAndAddFillsTheNewOne) {
  table::Table::create(dir() + "material.dbf", {{"MATERIAL", 'C', 20}, {"GAUGE", 'N', 2}});
  {
    table::Session s;
    s.use(dir() + "material.dbf").append({{"MATERIAL", Value::text("GALV26")}, {"GAUGE", Value::number(26)}});
  }
  auto f = orders_form();
  std::string proposed;
  // The callback plays the definition screen. It gets the refused text as a proposal and returns
  // the code that was really defined, so COPPER goes in and ALUM24 ends up in the field.
  cbolookup* combo = f->add_lookup(LookupKind::Material, "Material", [&](const LookupSource&, const std::string& p) {
    proposed = p;
    return std::optional<std::string>("ALUM24");
  });
  combo->reload(true);
  EXPECT_EQ(combo->currentText(), "GALV26");
  EXPECT_FALSE(f->Command_Save->isEnabled());
  // The answer is a button position in Correct, Add, Revert, so 2 means Add.
  prompt = frame::ScriptedPrompt({2});  // Add
  // Sets the text without leaving the box, so the check runs when validate is called directly.
  combo->setEditText("COPPER");
  EXPECT_EQ(combo->validate(), LookupCombo::Verdict::Added);
  EXPECT_EQ(proposed, "COPPER");
  EXPECT_EQ(prompt.asked.at(0).number(), 4304);
  EXPECT_EQ(text::rtrim(f->editor().area(0).field("MATERIAL").asText()), "ALUM24");
  EXPECT_EQ(combo->currentText(), "ALUM24");
  EXPECT_TRUE(f->Command_Save->isEnabled());
  f->editor().revert(true);
}

TEST_F(Forms, TheMaterialComboEditsItsCellCorrectAddRevert) {
  table::Table::create(dir() + "material.dbf", {{"MATERIAL", 'C', 20}, {"GAUGE", 'N', 2}});
  {
    table::Session s;
    s.use(dir() + "material.dbf").append({{"MATERIAL", Value::text("GALV26")}, {"GAUGE", Value::number(26)}});
  }
  auto f = orders_form();
  cbolookup* combo = f->add_lookup(LookupKind::Material, "Material", [&](const LookupSource&, const std::string&) {
    return std::optional<std::string>("ALUM24");
  });
  // Cell editing goes through real key events and embedded widgets, so the form has to be on the
  // screen first.
  f->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(f.get()));
  ui::agrid* g = f->grids.front();
  // Column 2 is MATERIAL, after ORDID and ORDER. The value is read from the model, so it tells
  // what the grid shows and not what the combo holds.
  auto material = [&](int row) {
    return text::rtrim(g->model_().index(row, 2).data().toString().toStdString());
  };
  // The user goes to an order's material cell, types and presses Enter; the question comes
  // once the grid commits the cell.
  auto asked = [&] { return QTest::qWaitFor([&] { return !prompt.asked.empty(); }, 60000); };
  auto type_into = [&](int row, const char* value) {
    const QModelIndex cell = g->model_().index(row, 2);
    g->setCurrentIndex(cell);
    // The combo itself has to be the cell's editor, not a plain text box over it.
    EXPECT_EQ(g->indexWidget(cell), combo);
    combo->setEditText(value);
    QTest::keyClick(combo, Qt::Key_Return);
    return asked();
  };
  auto back_in_cell = [&](int row) {
    return QTest::qWaitFor([&] { return g->indexWidget(g->model_().index(row, 2)) == combo && combo->isVisible(); },
                           60000);
  };
  prompt = frame::ScriptedPrompt({1});  // Correct
  ASSERT_TRUE(type_into(1, "COPPER"));
  ASSERT_EQ(prompt.asked.size(), 1u);
  EXPECT_EQ(prompt.asked[0].number(), 4304);
  EXPECT_EQ(prompt.asked[0].buttons, (std::vector<std::string>{"Correct", "Add", "Revert"}));
  // After Correct the combo reopens in the same cell, still holding the refused text. The next
  // step relies on this and presses Enter without typing again.
  ASSERT_TRUE(back_in_cell(1));  // the cell keeps the user until the value stands
  EXPECT_EQ(combo->currentText(), "COPPER");
  prompt = frame::ScriptedPrompt({2});  // Add: the definition screen made ALUM24
  QTest::keyClick(combo, Qt::Key_Return);
  ASSERT_TRUE(asked());
  ASSERT_TRUE(QTest::qWaitFor([&] { return material(1) == "ALUM24"; }, 60000));
  EXPECT_EQ(prompt.asked.size(), 1u);
  EXPECT_TRUE(f->Command_Save->isEnabled());
  prompt = frame::ScriptedPrompt({3});  // Revert, on the third order
  // Revert puts the stored GALV26 back into the third order, while the second order keeps the
  // ALUM24 it got through Add.
  ASSERT_TRUE(type_into(2, "BRASS"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return material(2) == "GALV26"; }, 60000));
  EXPECT_EQ(prompt.asked.size(), 1u);
  EXPECT_EQ(material(0), "GALV26");  // the first order was never touched
  EXPECT_EQ(material(1), "ALUM24");
  f->editor().revert(true);
}

TEST_F(Forms, TheStateAndCustomerCombosTakeTheCellsOfTheirColumns) {
  EditorConfig c;
  c.name = "ADDR_EDIT";
  table::Table::create(dir() + "addr.dbf", {{"ORDID", 'N', 7}, {"CUSTNAME", 'C', 30}, {"CUSTSTATE", 'C', 10}});
  {
    table::Session s;
    s.use(dir() + "addr.dbf").append({{"ORDID", Value::number(1)}, {"CUSTSTATE", Value::text("PQ")}});
  }
  c.pages = {{"addr", "ORDID", "", ""}, {"lines", "ORDID", "", ""}};
  ui::agridcolumn state;
  state.name = "Column_CUSTSTATE";
  state.controlsource = "addr.custstate";  // an alias does not hide the field
  frmmultipagegrids f("ADDR_EDIT", program, settings(), c, {{"Addresses", {state}}, {"Items", {}}});
  ASSERT_TRUE(f.open_editor({.slot3_optional = true}));
  // Created without a parent. add_cell_control places it in the grid, and the last check finds the
  // grid's viewport as its parent, which by Qt's rules then also deletes it.
  auto* box = new cbostate([&]() -> table::WorkArea& { return f.editor().area(0); }, "CUSTSTATE");
  EXPECT_EQ(f.add_cell_control("CUSTSTATE", box, [box] { box->reload(); }), 0);
  // No customer column: the customer combo goes under the grid.
  cbolookup* customer = f.add_lookup(LookupKind::Customer, "Customer", {});
  // The table does have a CUSTNAME field, but the grid shows no column for it, and the column is
  // what decides where the combo goes.
  EXPECT_EQ(customer->parentWidget(), f.record_panel);
  ui::agrid* g = f.grids.front();
  const QModelIndex cell = g->model_().index(0, 0);
  g->setCurrentIndex(cell);
  // Making the cell current and opening it for editing brings the combo into it.
  g->edit(cell);
  EXPECT_EQ(g->indexWidget(cell), box);
  EXPECT_FALSE(box->isHidden());
  // The entry pads the code in front of the name, so runs of blanks are reduced to one before the
  // comparison.
  EXPECT_EQ(box->currentText().simplified(), "PQ QUEBEC");
  g->setCurrentIndex(QModelIndex());  // leaving the cell hides its control, which lives on
  EXPECT_EQ(g->indexWidget(cell), nullptr);
  EXPECT_TRUE(box->isHidden());
  EXPECT_EQ(box->parentWidget(), g->viewport());
}

TEST_F(Forms, AReportRunsFromItsPrivateCopyIntoAPdf) {
  // The first row holds the printer settings as lines of text. The others pair a band with what is
  // printed in it, and the last pair is the summary band with the criteria text.
  write_layout(dir() + "orderlist.frx",
               {{1, 53, "DRIVER=winspool\r\nPAPERSIZE=1\r\nORIENTATION=0\r\nDEFAULTSOURCE=7\r\n"},
                {9, 0, "", "", "", false, false, 60},
                {5, 0, "Open Orders", "", "", false, false, 0, 10, 40},
                {9, 4, "", "", "", false, false, 18},
                {8, 4, "ORDER", "", "", false, false, 0, 0, 40},
                {8, 4, "ALLTRIM(MATERIAL) + ' on order ' + LTRIM(STR(ORDID))", "", "", false, false, 0, 0, 200},
                {9, 8, "", "", "", true, false, 40},
                {5, 8, "Report criteria: all orders", "", "", false, false, 0, 10, 40}});
  ui::PrintRunner runner;
  const std::string pdf = dir() + "orders.pdf";
  // Printing goes into a file, so the pages can be read back as text.
  runner.printer().setOutputFormat(QPrinter::PdfFormat);
  runner.printer().setOutputFileName(QString::fromStdString(pdf));
  table::Session session;
  // With "PRINT" as the action start prints at once and returns false; without an action it
  // returns true and leaves the request form to the user. The 3 is the number of copies.
  qelreportform form(program, settings(), session, runner, {"orderlist", "orders", "Printing orders", "PRINT", 3});
  // The current printer: A4 paper from its form source.
  form.current_printer = [] { return PrinterFacts{"Office Laser", 9, 15}; };
  EXPECT_FALSE(form.start());  // printed at once, never shown
  EXPECT_TRUE(form.exitform);
  // The run's own copy carried the printer's settings, and is gone after the run.
  ASSERT_FALSE(form.last_copy_objects.empty());
  // The layout had no COPIES line: it goes in front.
  EXPECT_EQ(form.last_copy_objects[0].expr,
            "COPIES=3\r\nDRIVER=winspool\r\nPAPERSIZE=9\r\nORIENTATION=1\r\nDEFAULTSOURCE=15\r\n");
  // The name joins the layout, the identity "SHOP1 # ann" reduced to "SHOP1-ann", and the process
  // id, so two users or two processes do not write to the same copy.
  EXPECT_EQ(std::filesystem::path(form.last_copy).filename().string(),
            "orderlist-SHOP1-ann-" + std::to_string(::getpid()) + ".frx");
  EXPECT_FALSE(std::filesystem::exists(form.last_copy));
  EXPECT_TRUE(std::filesystem::exists(dir() + "orderlist.frx"));
  EXPECT_EQ(runner.printer().copyCount(), 3);
  // Error output is joined to the text, so a failing tool shows up in the message of the checks
  // below.
  const std::string body = output_of("pdftotext -layout '" + pdf + "' - 2>&1");
  for (const char* t : {"Open Orders", "ORD-1", "ORD-3", "GALV26 on order 2", "Report criteria: all orders"})
    EXPECT_NE(body.find(t), std::string::npos) << t << " in:\n" << body;
  // pdfinfo names the page format, which shows that paper size 9 reached the printer and not just
  // the copied layout.
  EXPECT_NE(output_of("pdfinfo '" + pdf + "'").find("(A4)"), std::string::npos);
  EXPECT_TRUE(prompt.asked.empty());

  // Without the criteria page the summary band goes.
  settings().set("PrintSettings", "PrintSumPage", std::string_view("F"));
  qelreportform again(program, settings(), session, runner, {"orderlist", "orders", "", "PRINT"});
  again.current_printer = [] { return PrinterFacts{"Office Laser", 9, 15}; };
  EXPECT_FALSE(again.start());
  EXPECT_FALSE(again.printsumpage);
  EXPECT_EQ(output_of("pdftotext '" + pdf + "' -").find("Report criteria"), std::string::npos);
}

TEST_F(Forms, AReportRequestRefusesWithoutRowsOrPrinter) {
  write_layout(dir() + "orderlist.frx", {{1, 53, ""}});
  table::Table::create(dir() + "empty.dbf", {{"ORDID", 'N', 7}});
  ui::PrintRunner runner;
  table::Session session;
  // The table exists but has no rows, which gives 4320. The next form names no table at all and
  // gets 4321.
  qelreportform none(program, settings(), session, runner, {"orderlist", "empty"});
  EXPECT_FALSE(none.start());
  qelreportform no_table(program, settings(), session, runner, {"orderlist", ""});
  EXPECT_FALSE(no_table.start());
  qelreportform no_paper(program, settings(), session, runner, {"orderlist", "orders", "", "PRINT"});
  // A paper size and source of 0 count as unknown. This is the third refusal, 4319, and the
  // numbers are compared in the order of the three forms.
  no_paper.current_printer = [] { return PrinterFacts{"Plotter", 0, 0}; };
  EXPECT_FALSE(no_paper.start());
  std::vector<int> numbers;
  for (const frame::Question& q : prompt.asked) numbers.push_back(q.number());
  EXPECT_EQ(numbers, (std::vector<int>{4320, 4321, 4319}));
}

TEST_F(Forms, AReportRunsOnlyWhenTheDefaultPrinterAnswersAndThePaperAndSourceAreKnown) {
  write_layout(dir() + "orderlist.frx", {{1, 53, ""}, {8, 4, "ORDER", "", "", false, false, 0, 0, 40}});
  ui::PrintRunner runner;
  runner.printer().setOutputFormat(QPrinter::PdfFormat);
  runner.printer().setOutputFileName(QString::fromStdString(dir() + "orders.pdf"));
  table::Session session;
  const struct {
    // Two kinds of absence differ here: std::nullopt means the printer did not answer and stops
    // the run, while empty facts mean there is no printer to ask and let it go on.
    std::optional<PrinterFacts> default_printer;
    PrinterFacts current;
    bool runs;
  } cases[] = {
      {PrinterFacts{"Office Laser", 1, 7}, {"Office Laser", 9, 15}, true},
      {PrinterFacts{}, {"Office Laser", 9, 15}, true},  // no printer installed: nothing to ask
      {std::nullopt, {"Office Laser", 9, 15}, false},   // the default printer did not answer
      {PrinterFacts{"Office Laser", 1, 7}, {"Office Laser", 9, 0}, false},  // no paper source
      {PrinterFacts{"Office Laser", 1, 7}, {"Plotter", 0, 15}, false},      // no paper size
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.current.name + " " + std::to_string(c.current.papersize) + "/" + std::to_string(c.current.source));
    // Clears the questions of the case before, as the numbers below are read from asked.
    prompt = frame::ScriptedPrompt({}, 1);
    qelreportform form(program, settings(), session, runner, {"orderlist", "orders", "", "PRINT"});
    form.default_printer = [&c] { return c.default_printer; };
    form.current_printer = [&c] { return c.current; };
    EXPECT_FALSE(form.start());
    // last_copy is filled once a run has made its private layout, so an empty name shows that the
    // refusal came before anything was written.
    EXPECT_EQ(!form.last_copy.empty(), c.runs);
    std::vector<int> numbers;
    for (const frame::Question& q : prompt.asked) numbers.push_back(q.number());
    EXPECT_EQ(numbers, c.runs ? std::vector<int>{} : std::vector<int>{4319});
  }
}

TEST_F(Forms, TheXLayoutTakesThePlaceOfTheLayoutAndTheOptionsFollowIt) {
  write_layout(dir() + "orderlist.frx", {{1, 53, ""}, {9, 8, "", "", "", false, false, 0}});
  ui::PrintRunner runner;
  table::Session session;
  qelreportform plain(program, settings(), session, runner, {"orderlist", "orders"});
  EXPECT_TRUE(plain.start());
  EXPECT_EQ(plain.print_data, "orderlist");
  EXPECT_FALSE(plain.chkprintsumpage->isEnabled());  // the summary band has no height
  EXPECT_FALSE(plain.chkprintnographs->isEnabled());
  // Written after the first form has started, so that form still finds the plain layout. The
  // second asks for the same "orderlist" and gets the X file beside it.
  write_layout(dir() + "Xorderlist.frx", {{1, 53, ""}});
  qelreportform custom(program, settings(), session, runner, {"orderlist", "orders"});
  EXPECT_TRUE(custom.start());
  EXPECT_EQ(custom.print_data, "Xorderlist");
}

TEST_F(Forms, WhileInactiveTheFormParksItsFreezeAndOnTheFocusThePageTakesItsRecordBack) {
  auto f = orders_form();
  int applied = 0;
  // Counts how often the detail page is applied again; the returned true reports success to the
  // form.
  f->applypage2 = [&] {
    ++applied;
    return true;
  };
  f->editmemo = true;
  // Sends the activation events straight to the form, so the test does not depend on which window
  // the desktop makes active.
  auto send = [&](QEvent::Type type) {
    QEvent e(type);
    QCoreApplication::sendEvent(f.get(), &e);
  };
  // On the items page a freeze held while another window comes up is parked, then taken back.
  f->Pframe->setCurrentIndex(1);
  // The owner of a freeze is the form's name and the given word in capitals, joined by a dot.
  f->lockform("print");
  send(QEvent::WindowDeactivate);
  EXPECT_EQ(f->deactvlockstatus, "ORDERS_EDIT.PRINT");
  EXPECT_FALSE(f->freeze().frozen());
  EXPECT_FALSE(f->focusstatus);
  // Moves the detail record while the form is inactive. On activation slot 2 has to take up the
  // record the area stands on now.
  table::WorkArea& d = f->editor().area(1);
  d.goTop();
  d.skip();
  send(QEvent::WindowActivate);
  EXPECT_TRUE(f->freeze().frozen());
  EXPECT_EQ(f->freeze().owner(), "ORDERS_EDIT.PRINT");
  EXPECT_TRUE(f->focusstatus);
  EXPECT_EQ(f->pageslots.of(2).pageactiverecord, d.rowId());
  EXPECT_EQ(applied, 0);
  EXPECT_EQ(f->editmemo, false);
  // Page 1's click re-applies the detail page and ends the freeze, on the focus too.
  f->Pframe->setCurrentIndex(0);
  // This is where the pages differ: activation on the items page restores the parked freeze, while
  // a click on page 1 ends it.
  EXPECT_FALSE(f->freeze().frozen());
  EXPECT_EQ(applied, 1);
  send(QEvent::WindowDeactivate);
  EXPECT_EQ(f->deactvlockstatus, "");
  // Moves the master to order 3 while the form is inactive. Activation then works like a click on
  // page 1: it applies the detail page a second time and shows the C items.
  table::WorkArea& m = f->editor().area(0);
  m.goTop();
  m.skip(2);
  send(QEvent::WindowActivate);
  EXPECT_FALSE(f->freeze().frozen());
  EXPECT_EQ(applied, 2);
  EXPECT_EQ(f->pageslots.of(1).pageactiverecord, m.rowId());
  EXPECT_EQ(items(*f), (std::vector<std::string>{"C-1", "C-2", "C-3"}));
  f->lockform("save");
  send(QEvent::WindowDeactivate);
  EXPECT_EQ(f->deactvlockstatus, "ORDERS_EDIT.SAVE");
  send(QEvent::WindowActivate);
  EXPECT_FALSE(f->freeze().frozen());  // page 1's click ends it again
}

// Once the menu is up, picks the row with this prompt.
void pick_later(const QString& prompt) {
  // Scheduled before the right click, because the menu runs its own event loop and the test's next
  // line waits until it closes. The timer fires inside that loop.
  QTimer::singleShot(0, [prompt] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    // A failing ASSERT returns from the lambda alone, not from the test.
    ASSERT_NE(menu, nullptr);
    for (QAction* a : menu->actions())
      if (a->text() == prompt) {
        menu->setActiveAction(a);
        a->trigger();
        break;
      }
    // Also reached when no row has the prompt. Without it the menu would stay open and the test
    // would hang.
    menu->close();
  });
}

void right_click(QWidget* w) {
  // The event carries the point in the widget's own and in global coordinates. sendEvent delivers
  // it directly, so the chosen row has already run when the function returns.
  QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(5, 5), w->mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(w, &e);
}

// The prompts of a form's shortcut menu, a disabled row marked with "(off)".
std::vector<std::string> menu_prompts(ui::aform& form) {
  std::vector<std::string> out;
  // Separators keep their bare mark even when they count as disabled, so the expected lists stay
  // readable.
  for (const MenuEntry& r : shortcut_rows(describe_form(form)))
    out.push_back(r.prompt + (r.disabled && !r.separator() ? " (off)" : ""));
  return out;
}

TEST_F(Forms, ARightClickOnAPageTabOffersThePagesAndTheActivePageAndGoesToTheChosenPage) {
  auto f = orders_form();
  // Nothing has been changed yet, which is why Save and Revert are listed as off.
  EXPECT_EQ(menu_prompts(*f), (std::vector<std::string>{"Orders", "Items", "\\-", "Reorder Columns", "\\-", "Add",
                                                         "Print", "Locate...", "Delete", "\\-", "Save (off)",
                                                         "Revert (off)", "\\-", "Close"}));
  pick_later("Items");
  right_click(f->Pframe->tabBar());
  EXPECT_EQ(f->Pframe->currentIndex(), 1);
  EXPECT_EQ(f->lastactivepage, 2);
  // The active page's grid is now the items grid; a disabled page shows as such.
  f->grids[1]->setEnabled(false);
  // A disabled tab is still listed, marked as off, so the positions of the rows do not shift.
  f->Pframe->setTabEnabled(0, false);
  const std::vector<std::string> rows = menu_prompts(*f);
  EXPECT_EQ(std::vector<std::string>(rows.begin(), rows.begin() + 4),
            (std::vector<std::string>{"Orders (off)", "Items", "\\-", "Reorder Columns (off)"}));
  // A right click in the grid opens the same menu.
  f->Pframe->setTabEnabled(0, true);
  // The tab was enabled again just before, as a disabled row would not run when triggered.
  pick_later("Orders");
  right_click(f->grids[1]->viewport());
  EXPECT_EQ(f->Pframe->currentIndex(), 0);
}

TEST_F(Forms, TheRequestFilterMemoAndImportFormsOfferTheirButtonsOnARightClick) {
  table::Session session;
  ui::PrintRunner runner;
  qelreportform request(program, settings(), session, runner, {"orderlist", "orders"});
  // B-1 is already chosen, which turns Remove All on. Add and Remove are off because no entry is
  // selected in either list.
  frmfilterbuild filter({dir() + "lines.dbf", "LINES", "ITEM_ID", false, false, dir()}, false, ":B-1:");
  table::Table::create(dir() + "memox.dbf", {{"MEM", 'M'}});
  {
    table::Session s;
    s.use(dir() + "memox.dbf").append({{"MEM", Value::memo("text")}});
  }
  frmeditmemo memo(dir() + "memox.dbf", false, false);
  frmimportfile import;
  const struct {
    ui::aform* form;
    std::vector<std::string> prompts;
  } cases[] = {
      {&request, {"Preview", "Print", "Setup", "\\-", "Cancel"}},
      {&filter, {"Add > (off)", "< Remove (off)", "Add All >", "< Remove All", "\\-", "Ok", "Cancel"}},
      {&memo, {"Clear", "\\-", "Close"}},
      {&import, {"Find File", "Unknown (off)", "\\-", "Close"}},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(c.form->Popup) << c.form->name();
    EXPECT_EQ(menu_prompts(*c.form), c.prompts) << c.form->name();
  }
  // The chosen row runs its button: Cancel gives the caller's filter back.
  filter.removeall_click();
  // The chosen list was emptied just before, so Cancel has something to undo: the result must be
  // the caller's ":B-1:" and not an empty filter.
  pick_later("Cancel");
  right_click(filter.FileValues->viewport());
  EXPECT_EQ(filter.filterresult, ":B-1:");
}

TEST_F(Forms, ClosingTheFormClosesItsTablesButThePollTable) {
  {
    auto f = orders_form();
    f->editor().area(0).replace("ORDER", Value::text("CHANGED"));
    // The unsaved edit makes close ask first. Button 3 refuses the closing, so close returns false
    // and the session must still find the table.
    prompt = frame::ScriptedPrompt({3});  // Cancel: the form stays, its tables open
    EXPECT_FALSE(f->close());
    EXPECT_NE(f->session().find("ORDERS"), nullptr);
    prompt = frame::ScriptedPrompt({2});  // Revert All
    EXPECT_TRUE(f->close());
    EXPECT_EQ(f->session().find("ORDERS"), nullptr);
    EXPECT_EQ(f->session().find("LINES"), nullptr);
    // A refresh can arrive after the tables are closed, so it has to cope with work areas that are
    // gone.
    f->refresh();  // nothing left to show, and no failure
  }
  table::Table::create(dir() + "poll.dbf", {{"ORDID", 'N', 7}, {"MACHINE", 'N', 3}});
  {
    table::Session s;
    s.use(dir() + "poll.dbf").append({{"ORDID", Value::number(1)}, {"MACHINE", Value::number(4)}});
  }
  EditorConfig c;
  c.name = "MACHINES_EDIT";
  // The same closing with a table named poll on the second page. ORDERS goes as before, but POLL
  // stays open and its current row can still be read.
  c.pages = {{"orders", "ORDID", "", ""}, {"poll", "ORDID", "", ""}};
  const ui::agridcolumn id = column("ORDID");
  frmmultipagegrids f("MACHINES_EDIT", program, settings(), c, {{"Orders", {id}}, {"Machines", {id}}});
  ASSERT_TRUE(f.open_editor({.slot3_optional = true}));
  EXPECT_TRUE(f.close());
  EXPECT_EQ(f.session().find("ORDERS"), nullptr);
  ASSERT_NE(f.session().find("POLL"), nullptr);
  EXPECT_EQ(f.session().find("POLL")->field("MACHINE").asNumber(), 4);
}

TEST_F(Forms, TheLoadLimitsTheCheckSlotAloneAndRefusesAMissingRequiredSlot) {
  table::Table::create(dir() + "notes.dbf", {{"ORDID", 'N', 7}, {"LINE", 'C', 20}});
  {
    table::Session s;
    table::WorkArea& n = s.use(dir() + "notes.dbf");
    // Two notes against a limit of two: the check refuses a table that has more rows than the
    // limit, not one that just reaches it.
    for (int id : {1, 2}) n.append({{"ORDID", Value::number(id)}});
  }
  const struct {
    std::vector<std::string> tables;
    int checkslot;
    bool slot2_optional, slot3_optional;
    int message;  // 0: the form opens
    std::vector<std::string> parameters;
  } cases[] = {
      {{"orders", "notes"}, 0, false, true, 4316, {"ORDERS", "2"}},  // 3 orders over a limit of 2
      {{"orders", "notes"}, 1, false, true, 4316, {"ORDERS", "2"}},
      {{"orders", "notes"}, 2, false, true, 0, {}},  // only the notes are limited
      {{"orders", "lines"}, 2, false, true, 4316, {"LINES", "2"}},
      {{"orders", ""}, 2, false, true, 4317, {"2"}},
      {{"orders", ""}, 2, true, true, 0, {}},
      {{"orders", "notes", ""}, 2, false, false, 4317, {"3"}},
      {{"orders", "notes", ""}, 2, false, true, 0, {}},
  };
  for (const auto& c : cases) {
    EditorConfig cfg;
    cfg.name = "LIMITED";
    // The tables hold 3 orders, 2 notes and 6 lines. Order 1 has no more than two lines, so the
    // refusal of LINES counts the whole table and not the items of one order.
    cfg.maxreccount = 2;
    for (const std::string& t : c.tables) cfg.pages.push_back({t, "ORDID", "", ""});
    const ui::agridcolumn id = column("ORDID");
    std::vector<PageDesign> pages;
    // An empty name keeps its slot in the configuration but gets no page design, so the designs
    // cover the real tables alone.
    for (const std::string& t : c.tables)
      if (!t.empty()) pages.push_back({t, {id}});
    prompt = frame::ScriptedPrompt({1});
    frmmultipagegrids f("LIMITED", program, settings(), cfg, pages);
    const std::string name = c.tables[1] + " check " + std::to_string(c.checkslot);
    const bool opened = f.open_editor(
        {.checkslot = c.checkslot, .slot2_optional = c.slot2_optional, .slot3_optional = c.slot3_optional});
    EXPECT_EQ(opened, c.message == 0) << name;
    if (c.message == 0) {
      EXPECT_TRUE(prompt.asked.empty()) << name;
    } else {
      ASSERT_EQ(prompt.asked.size(), 1u) << name;
      EXPECT_EQ(prompt.asked[0].number(), c.message) << name;
      EXPECT_EQ(prompt.asked[0].params, c.parameters) << name;
    }
  }
}

TEST_F(Forms, WithoutBufferingAnEditIsStoredAtOnce) {
  // The order of the two runs matters. The buffered edit is reverted and leaves ORD-1 in the file,
  // as its check expects; the direct edit is stored and stays there.
  for (const bool no_buffering : {false, true}) {
    EditorConfig c;
    c.name = "ORDERS_EDIT";
    c.pages = {{"orders", "ORDID", "", ""}, {"lines", "ORDID", "", ""}};
    const ui::agridcolumn id = column("ORDID");
    frmmultipagegrids f("ORDERS_EDIT", program, settings(), c, {{"Orders", {id}}, {"Items", {id}}});
    ASSERT_TRUE(f.open_editor({.no_buffering = no_buffering, .slot3_optional = true}));
    EXPECT_EQ(f.editor().area(0).buffered(), !no_buffering);
    EXPECT_EQ(f.editor().area(1).buffered(), !no_buffering);
    const std::string typed = no_buffering ? "DIRECT" : "BUFFERED";
    f.editor().area(0).replace("ORDER", Value::text(typed));
    // A second session sees the file and not the first one's buffer, so it tells the two modes
    // apart.
    table::Session other;
    table::WorkArea& o = other.use(dir() + "orders.dbf");
    o.goTop();
    EXPECT_EQ(text::rtrim(o.field("ORDER").asText()), no_buffering ? "DIRECT" : "ORD-1");
    f.editor().revert(true);
  }
}

TEST_F(Forms, EachSlotComesBackToItsRememberedRecord) {
  {
    table::Session s;
    // Order 2 becomes ORD-22, so that a remembered ORD-2 matches no order but is the beginning of
    // one. The match has to be on the whole key.
    table::WorkArea& o = s.use(dir() + "orders.dbf");
    o.go(2);
    o.replace("ORDER", Value::text("ORD-22"));
    o.table().createTag("ORDER", "ORDER");
  }
  const struct {
    const char* order;  // remembered on page 1
    const char* item;   // remembered on page 2
    const char* shown_order;
    const char* shown_item;
    long item_record;  // page 2's record, 0 for none
  } cases[] = {
      {"ORD-3", "C-2", "ORD-3", "C-2", 5},
      {"ORD-22", "B-1", "ORD-22", "B-1", 3},
      {"ORD-2", "B-1", "ORD-1", "A-1", 0},  // gone: a key that merely begins with it does not count
      {"ORD-1", "C-1", "ORD-1", "A-1", 0},  // an item of another order
  };
  for (const auto& c : cases) {
    settings().set("VyCommon", "OrdersKey", c.order);
    settings().set("VyCommon", "ItemsKey", c.item);
    EditorConfig cfg;
    cfg.name = "ORDERS_EDIT";
    cfg.pages = {{"orders", "ORDID", "", ""}, {"lines", "ORDID", "", ""}};
    cfg.settingsfield = "OrdersKey";
    cfg.settingskey = "ORDER";
    const ui::agridcolumn id = column("ORDID");
    frmmultipagegrids f("ORDERS_EDIT", program, settings(), cfg, {{"Orders", {id}}, {"Items", {id}}});
    // The second slot is told which setting and key to use before open_editor, which does the
    // positioning.
    f.pageslots.of(2).settingsfield = "ItemsKey";
    f.pageslots.of(2).settingskey = "ITEM_ID";
    ASSERT_TRUE(f.open_editor({.slot3_optional = true}));
    EXPECT_EQ(text::rtrim(f.editor().area(0).field("ORDER").asText()), c.shown_order) << c.order;
    // When the remembered item cannot be used, the detail area stands on its order's first item,
    // but the slot keeps 0 and claims no record.
    EXPECT_EQ(text::rtrim(f.editor().area(1).field("ITEM_ID").asText()), c.shown_item) << c.item;
    EXPECT_EQ(f.pageslots.of(2).pageactiverecord, c.item_record) << c.item;
  }
}

TEST_F(Forms, ThePrintButtonAsksWhileChangesAreNotSaved) {
  auto f = orders_form();
  std::vector<std::string> opened;
  // Takes the place of the print request window and notes which table it was opened for.
  f->print_request = [&](const std::string& t) { opened.push_back(t); };
  f->editor().area(0).replace("ORDER", Value::text("CHANGED"));
  prompt = frame::ScriptedPrompt({3});  // Cancel
  f->print();
  EXPECT_TRUE(opened.empty());
  ASSERT_EQ(prompt.asked.size(), 1u);
  EXPECT_EQ(prompt.asked[0].number(), 1710);
  EXPECT_EQ(prompt.asked[0].buttons, (std::vector<std::string>{"Save All", "Revert All", "Cancel"}));
  prompt = frame::ScriptedPrompt({2});  // Revert All
  // After Revert All the same call goes on to print, with the name of the active page's table.
  f->print();
  EXPECT_EQ(opened, std::vector<std::string>{"orders"});
}

TEST_F(Forms, PrintingOneTableAsksAboutItsChangesAndTellsWhenTheyStay) {
  const struct {
    const char* name;
    bool edit, locked;
    std::deque<int> answers;
    bool opened;
    std::vector<int> asked;
    // Empty means the callback was not called at all, which is what Cancel has to give; false and
    // true are states that were really passed.
    std::optional<bool> save_revert;  // the last state given to Save and Revert
    const char* stored;               // ORDER of record 2 in the file afterwards
  } cases[] = {
      {"nothing pending", false, false, {}, true, {}, false, "ORD-2"},
      {"cancel", true, false, {3}, false, {1710}, std::nullopt, "ORD-2"},
      {"revert all", true, false, {2}, true, {1710}, false, "ORD-2"},
      {"save all", true, false, {1}, true, {1710}, false, "CHANGED"},
      // The save's own 1703 at its end, then the print button's.
      {"save all refused", true, true, {1}, false, {1710, 712, 1703, 1703}, true, "ORD-2"},
  };
  for (const auto& c : cases) {
    auto f = orders_form();
    table::WorkArea& m = f->editor().area(0);
    m.go(2);
    if (c.edit) m.replace("ORDER", Value::text("CHANGED"));
    // A second user of the file. In the last case its lock on record 2 keeps Save All from
    // writing, so the edit stays in the buffer and Save and Revert are turned on.
    table::Session other;
    table::WorkArea& o = other.use(dir() + "orders.dbf");
    if (c.locked) o.lockRecord(2);
    std::vector<std::string> opened;
    std::optional<bool> state;
    prompt = frame::ScriptedPrompt(c.answers, 1);
    const bool result = checkforchanges(
        f->editor(), "orders", [&](const std::string& t) { opened.push_back(t); }, [&](bool on) { state = on; });
    EXPECT_EQ(result, c.opened) << c.name;
    EXPECT_EQ(opened.size(), c.opened ? 1u : 0u) << c.name;
    std::vector<int> asked;
    for (const frame::Question& q : prompt.asked) asked.push_back(q.number());
    EXPECT_EQ(asked, c.asked) << c.name;
    if (!asked.empty() && asked.back() == 1703) {
      EXPECT_EQ(prompt.asked.back().icon, "exclaim");
    }
    EXPECT_EQ(state, c.save_revert) << c.name;
    // Saving and reverting may move through the table, so the check makes sure the area is on
    // record 2 again afterwards.
    EXPECT_EQ(f->editor().session().select("ORDERS").rowId(), 2) << c.name;  // back on its record
    o.unlock();
    o.go(2);
    // Reads the record again, so the comparison is with what the file holds after the call.
    o.refresh();
    EXPECT_EQ(text::rtrim(o.field("ORDER").asText()), c.stored) << c.name;
    // The cancelled and the refused case leave the edit pending; it is dropped before the form
    // goes.
    if (f->editor().pending()) f->editor().revert(true);
    // "save all" has stored CHANGED in the file, so the old value is written back for the case
    // that follows.
    o.replace("ORDER", Value::text("ORD-2"));
  }
}

TEST_F(Forms, AfterPrintingTheGridIsBackOnItsCell) {
  auto f = orders_form();
  f->print_request = [](const std::string&) {};
  ui::agrid* g = f->grids.front();
  // Row 2 is order 3 and column 1 its ORDER cell. The edit below and the revert during print must
  // not lose this position.
  g->setCurrentIndex(g->model_().index(2, 1));
  f->editor().area(0).replace("ORDER", Value::text("CHANGED"));
  prompt = frame::ScriptedPrompt({2});  // Revert All
  f->print();
  EXPECT_EQ(g->currentIndex().row(), 2);
  EXPECT_EQ(g->currentIndex().column(), 1);
  EXPECT_EQ(f->editor().area(0).field("ORDID").asNumber(), 3);
  // From the items page the user comes back to the items page.
  f->Pframe->setCurrentIndex(1);
  // Nothing is pending any more, so no question comes; this call checks the way back to the page
  // alone.
  f->print();
  EXPECT_EQ(f->Pframe->currentIndex(), 1);
  EXPECT_EQ(f->lastactivepage, 2);
}

TEST_F(Forms, TheFilterResultRoundTrips) {
  const FilterQuery q{dir() + "lines.dbf", "LINES", "ITEM_ID", false, false, dir()};
  {
    frmfilterbuild f(q, false, ":A-2:C-9:");
    // Earlier values show chosen, also one the table no longer holds.
    ASSERT_EQ(f.SelectValues->count(), 2);
    // C-9 is in no line, but a value from the caller's filter is kept and not silently dropped.
    EXPECT_EQ(frmfilterbuild::value_of(f.SelectValues->item(1)), "C-9");
    EXPECT_TRUE(f.Command_Ok->isEnabled());
    // The first available entry is A-1. It is added behind the values already chosen, so the
    // filter text follows the order of choosing and not the alphabet.
    f.FileValues->item(0)->setSelected(true);
    f.add_click();
    f.ok_click();
    EXPECT_EQ(f.filterresult, ":A-2:C-9:A-1:");
  }
  {
    frmfilterbuild f(q, false, ":A-2:");
    // A-2 is already chosen and is not added twice: it keeps its first place and the five others
    // follow.
    f.addall_click();
    f.ok_click();
    EXPECT_EQ(f.filterresult, ":A-2:A-1:B-1:C-1:C-2:C-3:");
    frmfilterbuild back(q, false, f.filterresult);
    back.ok_click();
    EXPECT_EQ(back.filterresult, f.filterresult);
  }
  {
    // Cancel and the close box keep the caller's filter; removing all and Ok gives none.
    frmfilterbuild cancel(q, false, ":B-1:");
    cancel.cancel_click();
    EXPECT_EQ(cancel.filterresult, ":B-1:");
    frmfilterbuild closed(q, false, ":B-1:");
    closed.show();
    closed.close();
    EXPECT_EQ(closed.filterresult, ":B-1:");
    frmfilterbuild emptied(q, false, ":B-1:");
    // Removing the last value leaves Ok enabled, because an empty choice is a valid answer: it
    // means no filter.
    emptied.SelectValues->item(0)->setSelected(true);
    emptied.remove_click();
    EXPECT_TRUE(emptied.Command_Ok->isEnabled());
    emptied.ok_click();
    EXPECT_EQ(emptied.filterresult, "");
  }
  {
    // One value only: the second is refused with 4314.
    frmfilterbuild one(q, true, "");
    // Both entries are selected before one Add, so the first is taken and the second meets the
    // limit.
    one.FileValues->item(0)->setSelected(true);
    one.FileValues->item(1)->setSelected(true);
    one.add_click();
    EXPECT_EQ(one.SelectValues->count(), 1);
    EXPECT_FALSE(one.Command_AddAll->isEnabled());
    EXPECT_EQ(prompt.asked.back().number(), 4314);
  }
}

TEST_F(Forms, AFieldWithDescriptionsIsListedInTwoColumnsOfTheirWidths) {
  table::Table::create(dir() + "machine.dbf", {{"PCODE", 'C', 8}, {"DESC", 'C', 30}});
  table::Table::create(dir() + "runs.dbf", {{"PCODE", 'C', 8}, {"CURFILTR", 'L'}});
  {
    table::Session s;
    table::WorkArea& m = s.use(dir() + "machine.dbf");
    // The trailing blanks are there on purpose: the description column is measured by the trimmed
    // text.
    m.append({{"PCODE", Value::text("P1")}, {"DESC", Value::text("Roll former  ")}});
    m.append({{"PCODE", Value::text("P2")}, {"DESC", Value::text("Press")}});
    // Only P2 occurs in this table. P1 reaches the selected list through the caller's filter, so
    // each list ends up with one entry.
    s.use(dir() + "runs.dbf").append({{"PCODE", Value::text("P2")}});
  }
  frmfilterbuild f({dir() + "runs.dbf", "RUNS", "PCODE", false, false, dir()}, false, ":P1:");
  const auto* available = dynamic_cast<listcolumns*>(f.FileValues->itemDelegate());
  const auto* selected = dynamic_cast<listcolumns*>(f.SelectValues->itemDelegate());
  ASSERT_NE(available, nullptr);
  ASSERT_NE(selected, nullptr);
  // Ten for each of the 8 characters of PCODE plus a margin, 15 in the available list and 30 in
  // the selected one: 95 and 110.
  EXPECT_EQ(available->value, 8 * 10 + 15);
  EXPECT_EQ(selected->value, 8 * 10 + 30);
  // The longest description sets the width, 11 characters giving 115. It belongs to P1, which is
  // not in the available list, so the width does not depend on the entries shown there. With the
  // value column the row is 95 + 115 = 210 wide.
  EXPECT_EQ(available->desc, 11 * 10 + 5);  // "Roll former", trimmed
  // The value stands alone in its column, the description in the next.
  ASSERT_EQ(f.FileValues->count(), 1);
  EXPECT_EQ(f.FileValues->item(0)->text().trimmed(), "P2");
  ASSERT_EQ(f.SelectValues->count(), 1);
  EXPECT_EQ(f.SelectValues->item(0)->text(), "P1");
  QStyleOptionViewItem option;
  option.initFrom(f.FileValues);
  EXPECT_EQ(available->sizeHint(option, f.FileValues->model()->index(0, 0)).width(), 95 + 115);
  // Grabbing the widget forces a paint, which runs the drawing code of the column delegate.
  f.resize(600, 400);
  EXPECT_FALSE(f.FileValues->grab().isNull());  // drawn in its columns
  // A field without descriptions has one column.
  frmfilterbuild plain({dir() + "lines.dbf", "LINES", "ITEM_ID", false, false, dir()}, false, "");
  EXPECT_EQ(dynamic_cast<listcolumns*>(plain.FileValues->itemDelegate()), nullptr);
  EXPECT_EQ(plain.FileValues->item(0)->text().trimmed(), "A-1");
}

TEST_F(Forms, AValueWithAColonOrQuoteNeverEntersAFilter) {
  table::Session s;
  table::WorkArea& l = s.use(dir() + "lines.dbf");
  // The colon separates the values in the filter text, so X:Y would be read back as two values.
  l.append({{"ORDID", Value::number(4)}, {"ITEM_ID", Value::text("X:Y")}});
  l.append({{"ORDID", Value::number(4)}, {"ITEM_ID", Value::text("O'NEIL")}});
  // The tables are closed before the filter form opens the same file.
  s.closeAll();
  frmfilterbuild f({dir() + "lines.dbf", "LINES", "ITEM_ID", false, false, dir()}, false, "");
  f.addall_click();
  f.ok_click();
  EXPECT_EQ(f.filterresult, ":A-1:A-2:B-1:C-1:C-2:C-3:");
  // Two values are left out, yet there is one message for the whole Add All.
  EXPECT_EQ(prompt.asked.size(), 1u);  // told once
}

TEST_F(Forms, TheListsDoubleClickIntervalIsTheApplicationsOwnAndComesBack) {
  // The interval belongs to the whole application, so a value that is not restored would change
  // double clicks in other windows as well.
  QApplication::setDoubleClickInterval(700);  // the user's own setting
  frmfilterbuild f({dir() + "lines.dbf", "LINES", "ITEM_ID", false, false, dir()}, false, "");
  f.show();
  QApplication::setActiveWindow(&f);
  // The focus events are made by hand, so the result does not depend on the real focus of an
  // offscreen window.
  QFocusEvent in(QEvent::FocusIn), out(QEvent::FocusOut);
  QApplication::sendEvent(f.FileValues, &in);
  EXPECT_EQ(QApplication::doubleClickInterval(), 3000);
  QApplication::sendEvent(f.FileValues, &out);
  EXPECT_EQ(QApplication::doubleClickInterval(), 700);
  QApplication::sendEvent(f.SelectValues, &in);
  EXPECT_EQ(QApplication::doubleClickInterval(), 3000);
  // No FocusOut is sent to the selected list, so the closing itself has to restore the 700.
  f.close();  // closed while a list has the focus: the interval comes back all the same
  EXPECT_EQ(QApplication::doubleClickInterval(), 700);
}

TEST_F(Forms, EachListComesBackToTheEntryLastChosenInIt) {
  frmfilterbuild f({dir() + "lines.dbf", "LINES", "ITEM_ID", false, false, dir()}, false, ":A-1:B-1:");
  f.show();
  QApplication::setActiveWindow(&f);
  // Clicks the middle of the entry's rectangle. The list has to be shown first, or its entries
  // would have no usable position.
  auto click = [](QListWidget* list, int row) {
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
  };
  auto focus = [](QListWidget* list) {
    QFocusEvent in(QEvent::FocusIn);
    QApplication::sendEvent(list, &in);
  };
  // All six lines are listed although A-1 and B-1 are chosen: choosing does not take an entry out
  // of the available list.
  ASSERT_EQ(f.FileValues->count(), 6);
  ASSERT_EQ(f.SelectValues->count(), 2);
  EXPECT_EQ(f.lastfilevalues, 0);
  click(f.FileValues, 3);
  // The remembered entry counts from 1, so that 0 can mean none. Row 3 gives 4.
  EXPECT_EQ(f.lastfilevalues, 4);
  click(f.SelectValues, 1);
  EXPECT_EQ(f.lastselectvalues, 2);
  // Into the selected list: its own last entry, the other list deselected.
  f.FileValues->setCurrentRow(0);
  // The available list was moved to its first row by code just before. That is not a user's
  // choice, so the remembered entry 4 has to survive it, as the return below shows.
  focus(f.SelectValues);
  EXPECT_TRUE(f.FileValues->selectedItems().isEmpty());
  EXPECT_EQ(f.SelectValues->currentRow(), 1);
  EXPECT_TRUE(f.SelectValues->item(1)->isSelected());
  EXPECT_TRUE(f.Command_Remove->isEnabled());
  EXPECT_FALSE(f.Command_Add->isEnabled());
  // Back into the available list: the fourth entry again.
  focus(f.FileValues);
  EXPECT_EQ(f.FileValues->currentRow(), 3);
  EXPECT_TRUE(f.FileValues->item(3)->isSelected());
  EXPECT_TRUE(f.SelectValues->selectedItems().isEmpty());
  EXPECT_TRUE(f.Command_Add->isEnabled());
  EXPECT_FALSE(f.Command_Remove->isEnabled());
  // The remembered entry is gone: the first one.
  f.removeall_click();
  f.SelectValues->setEnabled(true);
  f.FileValues->setCurrentRow(0);
  f.add_click();
  ASSERT_EQ(f.SelectValues->count(), 1);
  // The list still remembers its second entry but now has just one, so the focus falls back to row
  // 0.
  focus(f.SelectValues);
  EXPECT_EQ(f.SelectValues->currentRow(), 0);
  f.close();
}

TEST_F(Forms, TheStateComboWritesTheCodeAndTellsTheScreenTheCountry) {
  table::Table::create(dir() + "addr.dbf", {{"CUSTSTATE", 'C', 10}});
  table::Session s;
  table::WorkArea& a = s.use(dir() + "addr.dbf");
  a.append({{"CUSTSTATE", Value::text("PQ")}});  // a stored code stays readable
  // Table buffering, so the combo's write stays in this session's buffer.
  a.setBuffering(table::BufferMode::OptimisticTable);
  a.goTop();
  cbostate combo([&]() -> table::WorkArea& { return a; }, "CUSTSTATE");
  std::string country;
  bool save = false;
  combo.updatecountry = [&](const std::string& c) { country = c; };
  combo.enable_save = [&] { save = true; };
  combo.reload();
  EXPECT_EQ(combo.currentText().simplified(), "PQ QUEBEC");
  // With the same code as stored, validate returns false and calls neither hook, so merely passing
  // through the box does not turn Save on.
  EXPECT_FALSE(combo.validate());  // unchanged
  EXPECT_FALSE(save);
  // The entries begin with the code, so a prefix search finds the state. Only the code goes into
  // the field; the name is there for the display.
  combo.setCurrentIndex(combo.findText("MS", Qt::MatchStartsWith));
  EXPECT_TRUE(combo.validate());
  EXPECT_EQ(text::rtrim(a.field("CUSTSTATE").asText()), "MS");
  EXPECT_EQ(country, "USA");
  EXPECT_TRUE(save);
  EXPECT_EQ(combo.currentText().simplified(), "MS MISSISSIPPI");
}

TEST_F(Forms, TheDisplayOrderChooserOrdersBothTablesOrNeither) {
  table::Session s;
  table::WorkArea& o = s.use(dir() + "orders.dbf");
  table::WorkArea& l = s.use(dir() + "lines.dbf");
  QCheckBox down;
  // Each pair is a prompt and an index tag. The empty tag stands for the table's own record order.
  cbodisporder combo(s, {{"Order id", "ORDID"}, {"As entered", ""}}, &down);
  combo.database = "ORDERS";
  combo.database2 = "LINES";
  int shown = 0;
  combo.redisplay = [&] { ++shown; };
  EXPECT_EQ(combo.itemText(0), "As entered");  // the list is sorted
  // Setting the index by code orders nothing yet. Ticking the box afterwards runs the choice,
  // which gives the first of the two redisplays; clickaction gives the second.
  combo.setCurrentIndex(combo.findText("Order id"));
  down.setChecked(true);  // runs the choice again, descending
  EXPECT_EQ(text::upper(o.order()), "ORDID");
  EXPECT_TRUE(o.descending());
  EXPECT_EQ(text::upper(l.order()), "ORDID");
  // The order is descending, so the top of the table is the highest ORDID.
  o.goTop();
  EXPECT_EQ(o.field("ORDID").asNumber(), 3);
  combo.setCurrentIndex(combo.findText("As entered"));
  combo.clickaction();
  EXPECT_EQ(o.order(), "");
  EXPECT_EQ(l.order(), "");
  EXPECT_EQ(shown, 2);
}

TEST_F(Forms, TheDisplayOrderChooserOrdersOnAPickNotOnAStep) {
  table::Session s;
  table::WorkArea& o = s.use(dir() + "orders.dbf");
  cbodisporder combo(s, {{"Order id", "ORDID"}, {"As entered", ""}}, nullptr);
  combo.database = "ORDERS";
  int shown = 0;
  combo.redisplay = [&] { ++shown; };
  // Sends the focus change directly. Entering and leaving are what the combo uses to decide
  // whether a choice still has to run.
  auto focus = [&](QEvent::Type type) {
    QFocusEvent e(type, Qt::TabFocusReason);
    QCoreApplication::sendEvent(&combo, &e);
  };
  focus(QEvent::FocusIn);
  // A key step changes the text shown, but it is not a decision; otherwise stepping through a long
  // list would reorder the tables at each entry.
  QTest::keyClick(&combo, Qt::Key_Down);  // steps to "Order id": nothing ordered yet
  EXPECT_EQ(combo.currentText(), "Order id");
  EXPECT_EQ(o.order(), "");
  focus(QEvent::FocusOut);  // left by the step's key: still nothing
  EXPECT_EQ(shown, 0);
  focus(QEvent::FocusIn);
  QTest::keyClick(&combo, Qt::Key_Return);  // Enter takes the choice
  EXPECT_EQ(text::upper(o.order()), "ORDID");
  focus(QEvent::FocusOut);  // it ran since the box was entered: not again
  EXPECT_EQ(shown, 1);
  focus(QEvent::FocusIn);
  // Setting the index by code does not emit activated, so the signal of a real pick is sent by
  // hand on the next line.
  combo.setCurrentIndex(combo.findText("As entered"));
  emit combo.activated(combo.currentIndex());  // a pick from the list
  EXPECT_EQ(o.order(), "");
  focus(QEvent::FocusOut);
  EXPECT_EQ(shown, 2);
  focus(QEvent::FocusIn);
  focus(QEvent::FocusOut);  // entered and left without a key: the choice runs again
  // The third run, after Enter and the pick. No key was pressed between entering and leaving, so
  // nothing marks the choice as a mere step.
  EXPECT_EQ(shown, 3);
}

TEST_F(Forms, EnteringTheDisplayOrderChooserEndsTheFormsFreeze) {
  table::Session s;
  s.use(dir() + "orders.dbf");
  ui::aform form("ORDERS_VIEW");
  form.savesettings = false;
  // The combo gets the form as its parent, through which entering the box can reach the form's
  // freeze.
  auto* combo = new cbodisporder(s, {{"Order id", "ORDID"}, {"As entered", ""}}, nullptr, &form);
  combo->database = "ORDERS";
  form.initdone = true;
  form.lockform("save");
  ASSERT_TRUE(form.freeze().frozen());
  QFocusEvent in(QEvent::FocusIn, Qt::TabFocusReason);
  QCoreApplication::sendEvent(combo, &in);
  EXPECT_FALSE(form.freeze().frozen());
  EXPECT_EQ(s.select("ORDERS").order(), "");  // entering alone orders nothing
}

TEST_F(Forms, TheMachineListSaysWhenItCannotBeMade) {
  lstselectmachines list;
  // A missing table makes the call return false and give message 4322; once poll.dbf exists, the
  // same list object can be filled.
  EXPECT_FALSE(list.refreshitemlist(dir()));  // no poll table here
  EXPECT_EQ(prompt.asked.back().number(), 4322);
  table::Table::create(dir() + "poll.dbf",
                       {{"MACHINE", 'N', 3}, {"MACHDESC", 'C', 30}, {"WRKGROUP", 'C', 10}, {"ACTIVE", 'L'}});
  {
    table::Session s;
    s.use(dir() + "poll.dbf").append({{"MACHINE", Value::number(7)}, {"MACHDESC", Value::text("Roller")},
                                       {"ACTIVE", Value::logical(true)}});
  }
  ASSERT_TRUE(list.refreshitemlist(dir()));
  // One machine in the table gives two entries, and the machine is the second.
  ASSERT_EQ(list.count(), 2);
  list.item(1)->setSelected(true);
  ASSERT_EQ(list.selected().size(), 1u);
  // The value is padded to the three characters of the MACHINE field, so 7 becomes "  7".
  EXPECT_EQ(list.selected()[0].value, "  7");
  EXPECT_EQ(list.selected()[0].kind, "M");
}

TEST(MemoText, CloseTrimsTheTextAndItsLastLineBreak) {
  const struct {
    const char* in;
    // Empty means there is nothing to write back.
    std::optional<std::string> out;
  } cases[] = {{"abc\r\n\r\n", "abc\r\n"},
               {"  abc  \r\n", "abc  "},
               {"abc\n", "abc"},
               {"abc\r", "abc"},
               {"  lead and no break", std::nullopt},
               {"", std::nullopt}};
  // Exactly one closing line break goes, with a carriage return and line feed counted as one:
  // "abc\r\n\r\n" keeps its first. Blanks in front go too, but those before the break stay, so "
  // abc  \r\n" gives "abc  ". Without a closing break even leading blanks are left alone.
  for (const auto& c : cases) EXPECT_EQ(memo_close_text(c.in), c.out) << c.in;
}

TEST_F(Forms, TheMemoEditorParksItsFreezeWhenItLosesTheActivation) {
  table::Table::create(dir() + "memox.dbf", {{"MEM", 'M'}});
  {
    table::Session s;
    s.use(dir() + "memox.dbf").append({{"MEM", Value::memo("text")}});
  }
  frmeditmemo memo(dir() + "memox.dbf", false, false);
  auto deactivate = [&memo] {
    QEvent e(QEvent::WindowDeactivate);
    QCoreApplication::sendEvent(&memo, &e);
  };
  memo.lockform("clear");
  ASSERT_TRUE(memo.freeze().frozen());
  // Kept before the deactivation, because the freeze is ended by it and the owner has to be
  // compared with the parked note.
  const std::string owner = memo.freeze().owner();
  EXPECT_NE(owner.find("CLEAR"), std::string::npos);
  deactivate();
  EXPECT_EQ(memo.deactvlockstatus, owner);
  EXPECT_FALSE(memo.freeze().frozen());
  EXPECT_FALSE(memo.focusstatus);
  // Not frozen: nothing is parked, an earlier note included.
  deactivate();
  // The second deactivation overwrites the note. If the old one stayed, a later activation could
  // take back a freeze that had long ended.
  EXPECT_EQ(memo.deactvlockstatus, "");
  EXPECT_FALSE(memo.freeze().frozen());
}

TEST_F(Forms, AMemoEditEnablesSaveAndRevertOnlyWhenTheTextChanged) {
  table::Session session;
  table::WorkArea& a = session.use(dir() + "orders.dbf");
  a.setBuffering(table::BufferMode::OptimisticTable);
  a.goTop();
  ui::aform form("MEMOFORM");
  auto* grid = new ui::agrid(session, "orders", &form);
  grid->columns.resize(1);
  grid->columns[0].name = "colNotes";
  grid->columns[0].controlsource = "orders.notes";
  grid->columns[0].kind = ui::CellKind::Memo;
  grid->ReadOnly = false;
  grid->init();
  QPushButton save("Save"), revert("Revert");
  ui::GridHost host;
  host.Command_Save = &save;
  host.Command_Revert = &revert;
  // The host gives the grid its Save and Revert buttons and the way to open the memo editor; the
  // cases below watch all three.
  grid->host = &host;
  const struct {
    const char* typed;  // nullptr: the user closes without typing
    bool readonly;
    const char* stored;
    bool enabled;
  } cases[] = {{nullptr, false, "note 1", false},
               {"note 1  \n", false, "note 1", false},  // trimmed, the same text
               {"a longer note", false, "a longer note", true},
               {"", false, "", true},                   // cleared
               {"ignored", true, "note 1", false}};     // read only: never written back
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed ? c.typed : "(none)");
    // Throws away the buffered edit of the case before, so each case starts from "note 1".
    a.tableRevert(true);
    a.goTop();
    prompt.asked.clear();
    save.setEnabled(false);
    revert.setEnabled(false);
    // Runs in place of the user's work in the memo window: opens the editor on the file it is
    // handed, types or clears, and closes it. The edit reaches the table after this returns.
    host.edit_memo_field = [&](const std::string& file, bool ro, bool typed) {
      frmeditmemo m(file, ro, typed);
      EXPECT_EQ(m.FieldContent->toPlainText(), "note 1");
      EXPECT_EQ(m.command_delete->isEnabled(), !ro);
      if (ro) {
        // A real key press, because setting the text by code would not meet the refusal that gives
        // message 4001.
        QKeyEvent key(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, "x");
        QApplication::sendEvent(m.FieldContent, &key);
      }
      // The empty string means the user clears the memo, which is a change, while nullptr means
      // nothing was typed.
      if (c.typed && std::string(c.typed).empty()) m.clear();
      else if (c.typed) m.FieldContent->setPlainText(c.typed);
      m.close_click();
    };
    auto* box = new ui::atextbox(grid);
    auto* e = new ui::celledit(box, ui::CellKind::Memo, grid, 0);
    // The cell is taken through its steps by hand: Init, the read-only state, When on entering,
    // then the double click that opens the memo.
    e->Init();
    e->disabled_input = c.readonly;
    e->When();
    e->DblClick();
    EXPECT_EQ(text::rtrim(a.field("NOTES").asText()), c.stored);
    if (c.readonly) {  // typing into a read-only memo is refused
      ASSERT_EQ(prompt.asked.size(), 1u);
      EXPECT_EQ(prompt.asked[0].number(), 4001);
    } else {
      EXPECT_TRUE(prompt.asked.empty());
    }
    // The buttons follow a comparison of the texts and not the closing of the editor: "note 1  \n"
    // is trimmed to the stored text and leaves both off.
    EXPECT_EQ(save.isEnabled(), c.enabled);
    EXPECT_EQ(revert.isEnabled(), c.enabled);
  }
}

TEST_F(Forms, TheUpDownStripMovesTheOutlineSelection) {
  QTreeWidget outline;
  // Positions and ids differ: entry 0 is 10, entry 1 is 11, entry 2 is 99 and entry 3 is 12. The
  // checks below use positions.
  for (int id : {10, 11, 99, 12}) {
    auto* item = new QTreeWidgetItem(&outline, QStringList(QString::number(id)));
    // The id stored here is what is_menu_row receives when the strip looks at a target entry.
    item->setData(0, Qt::UserRole, id);
  }
  UpDownHost host;
  host.outline = &outline;
  host.is_menu_row = [](int id) { return id != 99; };  // 99 is not a row of the menu table
  int page2 = 0;
  host.page2_click = [&] { ++page2; };
  custlistupdwn strip(host, true);
  EXPECT_EQ(strip.imgAllUp->toolTip(), "Move to top");  // the English tooltips are kept
  auto at = [&] { return outline.indexOfTopLevelItem(outline.currentItem()); };
  outline.setCurrentItem(outline.topLevelItem(3));
  strip.controlclicked("OneUp");  // onto 99: refused
  EXPECT_EQ(at(), 3);
  EXPECT_EQ(prompt.asked.back().number(), 5128);
  strip.controlclicked("AllUp");
  // The top for the strip is entry 1, not entry 0. The long move also passes 99 without a message,
  // because only the entry it lands on counts.
  EXPECT_EQ(at(), 1);
  strip.controlclicked("OneUp");  // at entry 1 nothing moves and nothing is said
  EXPECT_EQ(at(), 1);
  EXPECT_EQ(prompt.asked.size(), 1u);
  strip.controlclicked("AllDown");
  strip.controlclicked("OneDown");  // the last entry: nothing
  EXPECT_EQ(at(), 3);
  EXPECT_EQ(prompt.asked.size(), 1u);
  // The move is called "OneDown" but the button "OneDwn". An unknown name changes nothing, and
  // leaving the name out enables the button again.
  strip.btnenable(false, "OneDown");  // not a name it knows
  EXPECT_TRUE(strip.imgOneDown->isEnabled());
  strip.btnenable(false, "OneDwn");
  EXPECT_FALSE(strip.imgOneDown->isEnabled());
  strip.btnenable(true);
  EXPECT_TRUE(strip.imgOneDown->isEnabled());
  // A lower bound, so the test does not fix how many of the moves call the page.
  EXPECT_GE(page2, 3);
}

}  // namespace
}  // namespace vy::editors
