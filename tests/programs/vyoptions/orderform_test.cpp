// VyOptions' order form (`--form orders`) offscreen over the tables of a data folder made from
// the delivered dictionary: the record commands check the record first, the screen's page
// hooks may stop them, Add and Delete work on the items page as on the orders page, and the
// add type is kept per user. Every outcome is read back from the files with python3-dbf.
#include <QApplication>
#include <QPointer>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "editors/window/multipage.h"
#include "editors/window/reviewdialogs.h"
#include "frame/prompt.h"
#include "maintenance/env.h"
#include "platform/text/text.h"
#include "programs/vyoptions/forms.h"
#include "settings/datadict.h"
#include "support/pythondbf.h"
#include "ui/uitest.h"

namespace vy::vyoptions {
namespace {

using editors::frmmultipagegrids;
using Row = std::map<std::string, std::string>;

// The rows of a table as python3-dbf reads them: "*" or " " under DELETED, each field's value
// under its name.
std::vector<Row> read_back(const std::string& path) {
  std::vector<std::string> names;
  {
    table::Session s;
    for (const table::FieldDef& f : s.use(path, {.readOnly = true}).table().fields()) names.push_back(f.name);
  }
  std::vector<Row> rows;
  for (std::string line : test_support::python_dump(path)) {
    if (!line.empty() && line.back() == '\n') line.pop_back();
    std::vector<std::string> cells;
    std::stringstream in(line);
    for (std::string cell; std::getline(in, cell, '\t');) cells.push_back(cell);
    Row r;
    r["DELETED"] = cells.empty() ? "" : cells[0];
    for (size_t i = 0; i < names.size() && i + 1 < cells.size(); ++i) r[names[i]] = cells[i + 1];
    rows.push_back(r);
  }
  return rows;
}

class OrderForm : public ui::test::UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    ASSERT_TRUE(test_support::has_python_dbf());
    for (const char* f : {"std_win.dbf", "std_win.fpt"})
      std::filesystem::copy_file(std::string(VY_BINARY_DIR "/data/") + f, dir() + f);
    settings::datadict({"MAKE", dir() + "std_win.dbf", ""}, {.dataDir = dir()});
    program.datadir = dir();
    program.identity = "SHOP1 # ann";
    program.mqelsysname = "CORVANE";
    table::Session s;
    table::WorkArea& o = s.use(dir() + "schedule.dbf");
    for (int id : {1, 2, 3})
      o.append({{"ORDID", Value::number(id)}, {"ORDER", Value::text("ORD-" + std::to_string(id))},
                {"MATERIAL", Value::text("GALV26")}});
    // Order 1 has two items, order 2 none, order 3 four.
    table::WorkArea& i = s.use(dir() + "items.dbf");
    for (size_t k = 0; k < std::size(kItems); ++k) i.appendBlank();
    restore_items();
    table::WorkArea& b = s.use(dir() + "bundles.dbf");
    for (int order : {1, 3})
      b.append({{"ORDID", Value::number(order)}, {"BUNDLE", Value::number(1)}, {"PRIN_MSG", Value::text("stored")}});
    env_ = std::make_unique<maintenance::Env>(maintenance::Env{program, settings(), session});
    host_ = std::make_unique<QWidget>();
  }
  void TearDown() override {
    host_.reset();  // the forms go with it, before their folder does
    UiTest::TearDown();
  }
  std::string dir() const { return root_.string() + "/"; }
  // The items as stored at the start (a deleted one recalled), for the next case.
  static constexpr std::pair<int, int> kItems[] = {{1, 101}, {1, 102}, {3, 301}, {3, 302}, {3, 303}, {3, 304}};
  void restore_items() {
    table::Session s;
    table::WorkArea& i = s.use(dir() + "items.dbf");
    for (uint32_t r = 1; r <= std::size(kItems); ++r) {
      const auto [order, item] = kItems[r - 1];
      i.go(r);
      i.recall();
      i.replace({{"ORDID", Value::number(order)}, {"ITMID", Value::number(item)}, {"QTY", Value::number(item % 100 * 10)},
                 {"LENGTH", Value::number(120)}, {"PART_NUM", Value::text("P-" + std::to_string(item))}});
    }
  }
  // Order 1 and its items as stored at the start, for the next case.
  void restore() {
    {
      table::Session s;
      table::WorkArea& o = s.use(dir() + "schedule.dbf");
      o.go(1);
      o.replace("ORDER", Value::text("ORD-1"));
    }
    restore_items();
  }

  // The order form as `vyoptions --form orders` opens it.
  frmmultipagegrids* open_orders() {
    if (!open_form(*env_, "orders", host_.get())) return nullptr;
    const auto forms = host_->findChildren<frmmultipagegrids*>();
    return forms.isEmpty() ? nullptr : forms.back();
  }
  static void done_with(QPointer<frmmultipagegrids>& f) {
    if (!f) return;
    f->editor().revert(true);
    delete f.data();
  }
  static void run(frmmultipagegrids& f, const std::string& command) {
    if (command == "add") f.Command_Add->click();
    else if (command == "save") f.Command_Save->click();
    else if (command == "revert") f.Command_Revert->click();
    else if (command == "delete") f.Command_Delete->click();
    else f.Command_Close->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // What a cell's edit does besides the change: Save and Revert come on.
  static void edited(frmmultipagegrids& f) {
    f.Command_Save->setEnabled(true);
    f.Command_Revert->setEnabled(true);
  }
  static long go_item(frmmultipagegrids& f, int itmid) {
    table::WorkArea& d = f.editor().area(1);
    for (d.goTop(); !d.eof(); d.skip())
      if (d.field("ITMID").asNumber() == itmid) break;
    return d.eof() ? 0 : d.rowId();
  }
  static void go_order(frmmultipagegrids& f, int ordid) {
    table::WorkArea& m = f.editor().area(0);
    for (m.goTop(); !m.eof() && m.field("ORDID").asNumber() != ordid; m.skip()) {
    }
    f.page1_record(m.rowId());
  }
  std::vector<Row> stored(const std::string& table, const std::string& field = {}, const std::string& value = {}) {
    std::vector<Row> out;
    for (const Row& r : read_back(dir() + table + ".dbf"))
      if (field.empty() || r.at(field) == value) out.push_back(r);
    return out;
  }
  std::string stored_field(const std::string& table, const std::string& key, const std::string& value,
                           const std::string& field) {
    const std::vector<Row> rows = stored(table, key, value);
    return rows.size() == 1 ? rows[0].at(field) : "(" + std::to_string(rows.size()) + " rows)";
  }
  std::vector<int> asked() const {
    std::vector<int> n;
    for (const frame::Question& q : prompt.asked) n.push_back(q.number());
    return n;
  }

  frame::Program program;
  table::Session session;
  frame::ScriptedPrompt prompt{{}, 1};
  frame::PromptScope scope{prompt};
  std::unique_ptr<maintenance::Env> env_;
  std::unique_ptr<QWidget> host_;
};

TEST_F(OrderForm, ARowThatFailsItsCheckStopsAddSaveAndCloseOnEitherPage) {
  for (int page : {1, 2}) {
    for (const std::string command : {"add", "save", "close"}) {
      SCOPED_TRACE("page " + std::to_string(page) + " " + command);
      restore();
      QPointer<frmmultipagegrids> f = open_orders();
      ASSERT_TRUE(f);
      bool refuse = true;
      f->editfields = [&](int p) {
        if (p != page || !refuse) return true;
        f->grids[p - 1]->giveupfocus = 3;  // the cell third in display order is wrong
        return false;
      };
      if (page == 2) f->Pframe->setCurrentIndex(1);
      ui::agrid* g = f->grids[page - 1];
      table::WorkArea& a = f->editor().area(page - 1);
      a.goTop();  // order 1, or its first item
      a.replace(page == 1 ? "ORDER" : "PART_NUM", Value::text("CHANGED"));
      const long record = a.rowId();
      edited(*f);
      prompt = frame::ScriptedPrompt({}, 1);
      run(*f, command);
      // Nothing asked, added, stored or closed; the focus on the failing cell.
      EXPECT_TRUE(prompt.asked.empty());
      ASSERT_TRUE(f);
      EXPECT_TRUE(f->isVisible());
      EXPECT_EQ(a.modifiedRows(), std::vector<long>{record});
      EXPECT_EQ(a.rowId(), record);
      EXPECT_TRUE(f->focusWidget() == g || g->isAncestorOf(f->focusWidget())) << f->focusWidget()->metaObject()->className() << " " << f->focusWidget()->objectName().toStdString();
      EXPECT_EQ(g->currentIndex().row(), g->model_().rowOf(record));
      EXPECT_EQ(g->currentIndex().column(), g->column_at(3));
      EXPECT_EQ(g->giveupfocus, 0);  // the cell takes the correction
      EXPECT_EQ(stored_field("schedule", "ORDID", "1", "ORDER"), "ORD-1");
      EXPECT_EQ(stored_field("items", "ITMID", "101", "PART_NUM"), "P-101");
      EXPECT_EQ(stored("schedule").size(), 3u);
      EXPECT_EQ(stored("items").size(), 6u);
      // The record passes: the command goes on.
      refuse = false;
      prompt = frame::ScriptedPrompt({command == "add" ? 2 : 1}, 1);  // add blank; Save All
      run(*f, command);
      const std::string& table = page == 1 ? "schedule" : "items";
      const std::string key = page == 1 ? "ORDID" : "ITMID";
      const std::string id = page == 1 ? "1" : "101";
      const std::string field = page == 1 ? "ORDER" : "PART_NUM";
      if (command == "add") {
        EXPECT_EQ(asked(), std::vector<int>{1709});
        EXPECT_EQ(a.modifiedRows().size(), 2u);
      } else {
        EXPECT_EQ(stored_field(table, key, id, field), "CHANGED");
        if (command == "close") EXPECT_TRUE(!f || !f->isVisible());
        else EXPECT_FALSE(f->editor().pending());
      }
      done_with(f);
    }
  }
}

// A cell still being corrected (the focus was sent back to it) holds Add back, as the record
// check does; Save checks the record alone.
TEST_F(OrderForm, ACellStillBeingCorrectedHoldsAddBackButNotSave) {
  QPointer<frmmultipagegrids> f = open_orders();
  ASSERT_TRUE(f);
  ui::agrid* g = f->grids[0];
  table::WorkArea& m = f->editor().area(0);
  m.goTop();
  m.replace("ORDER", Value::text("CHANGED"));
  edited(*f);
  g->correctfocus = 2;  // as the cell's focus correction leaves it
  prompt = frame::ScriptedPrompt({}, 1);
  run(*f, "add");
  EXPECT_TRUE(prompt.asked.empty());
  EXPECT_EQ(m.modifiedRows().size(), 1u);
  EXPECT_EQ(g->currentIndex().column(), g->column_at(2));
  run(*f, "save");
  EXPECT_EQ(stored_field("schedule", "ORDID", "1", "ORDER"), "CHANGED");
  done_with(f);
}

TEST_F(OrderForm, APageHookThatAnswersFalseStopsSaveCloseAndRevertFromTheItemsPage) {
  struct Case {
    const char* command;
    bool page2, page3;  // what the hooks answer
  };
  const Case cases[] = {{"save", false, true},   {"save", true, false},   {"save", true, true},
                        {"revert", false, true}, {"revert", true, false}, {"revert", true, true},
                        {"close", false, true},  {"close", true, false},  {"close", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + (c.page2 ? " T" : " F") + (c.page3 ? "T" : "F"));
    restore();
    QPointer<frmmultipagegrids> f = open_orders();
    ASSERT_TRUE(f);
    f->Pframe->setCurrentIndex(1);
    go_item(*f, 101);
    f->editor().area(1).replace("QTY", Value::number(99));
    edited(*f);
    std::vector<int> calls;
    f->applypage2 = [&] {
      calls.push_back(2);
      return c.page2;
    };
    f->applypage3 = [&] {
      calls.push_back(3);
      return c.page3;
    };
    prompt = frame::ScriptedPrompt({1}, 1);  // Close: Save All
    run(*f, c.command);
    EXPECT_EQ(calls, c.page2 ? (std::vector<int>{2, 3}) : std::vector<int>{2});
    const bool goes = c.page2 && c.page3;
    const std::string qty = stored_field("items", "ITMID", "101", "QTY");
    if (!goes) {
      EXPECT_TRUE(prompt.asked.empty());
      ASSERT_TRUE(f);
      EXPECT_TRUE(f->isVisible());
      EXPECT_TRUE(f->editor().pending());
      EXPECT_EQ(f->Pframe->currentIndex(), 1);
      EXPECT_EQ(qty, "10");
    } else if (std::string(c.command) == "save") {
      EXPECT_EQ(qty, "99");
      EXPECT_FALSE(f->editor().pending());
      EXPECT_EQ(f->Pframe->currentIndex(), 1);  // back on the items page
      EXPECT_EQ(f->lastactivepage, 2);
    } else if (std::string(c.command) == "revert") {
      EXPECT_EQ(qty, "10");
      EXPECT_FALSE(f->editor().pending());
      EXPECT_EQ(f->Pframe->currentIndex(), 1);
    } else {
      EXPECT_EQ(asked(), std::vector<int>{1710});
      EXPECT_EQ(qty, "99");
      EXPECT_TRUE(!f || !f->isVisible());
    }
    done_with(f);
  }
  // From the orders page Save runs no page hook.
  QPointer<frmmultipagegrids> f = open_orders();
  bool called = false;
  f->applypage2 = [&] { return called = true; };
  f->editor().area(0).replace("ORDER", Value::text("ORD-1X"));
  edited(*f);
  run(*f, "save");
  EXPECT_FALSE(called);
  EXPECT_EQ(stored_field("schedule", "ORDID", "1", "ORDER"), "ORD-1X");
  done_with(f);
}

TEST_F(OrderForm, AddOnTheItemsPageAsksCopiesAndCallsTheHooksWithTheSlot) {
  struct Case {
    int order;
    int answer;
    int message;
    std::vector<std::string> buttons;
    std::string hooks;  // the letters the screen's hook got, each with slot 2
    bool copy;
  };
  const std::vector<std::string> copy_question{"Yes", "No", "Cancel", "From Kit(s)"};
  const std::vector<std::string> kit_question{"Yes", "No", "Cancel"};
  const Case cases[] = {
      {1, 1, 1709, copy_question, "CBNSE", true},  // Yes: a copy of the current item
      {1, 2, 1709, copy_question, "BNE", false},   // No: a blank item of the order
      {1, 3, 1709, copy_question, "", false},      // Cancel: nothing
      {2, 3, 4308, kit_question, "", false},       // an order without items: from kits?
      {2, 2, 4308, kit_question, "BNE", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("order " + std::to_string(c.order) + " answer " + std::to_string(c.answer));
    QPointer<frmmultipagegrids> f = open_orders();
    ASSERT_TRUE(f);
    go_order(*f, c.order);
    f->Pframe->setCurrentIndex(1);
    if (c.order == 1) go_item(*f, 102);
    std::string letters;
    f->copycurrentrecord = [&](char letter, int slot) {
      EXPECT_EQ(slot, 2);
      letters += letter;
    };
    prompt = frame::ScriptedPrompt({c.answer}, 1);
    const size_t before = stored("items", "ORDID", std::to_string(c.order)).size();
    run(*f, "add");
    ASSERT_EQ(prompt.asked.size(), 1u);
    EXPECT_EQ(prompt.asked[0].number(), c.message);
    EXPECT_EQ(prompt.asked[0].buttons, c.buttons);
    EXPECT_EQ(letters, c.hooks);
    table::WorkArea& d = f->editor().area(1);
    if (c.hooks.empty()) {
      EXPECT_FALSE(f->editor().pending());
      done_with(f);
      continue;
    }
    const long added = d.rowId();
    EXPECT_LT(added, 0);  // a row of the buffer until Save
    EXPECT_EQ(f->pageslots.of(2).pageactiverecord, added);
    EXPECT_EQ(d.field("ORDID").asNumber(), c.order);  // of its order, copied or from the page's filter
    EXPECT_EQ(text::trim(d.field("PART_NUM").asText()), c.copy ? "P-102" : "");
    EXPECT_EQ(d.field("QTY").asNumber(), c.copy ? 20 : 0);
    EXPECT_TRUE(f->Command_Save->isEnabled());
    run(*f, "save");
    const std::vector<Row> rows = stored("items", "ORDID", std::to_string(c.order));
    ASSERT_EQ(rows.size(), before + 1);
    EXPECT_EQ(rows.back().at("PART_NUM"), c.copy ? "P-102" : "");
    EXPECT_EQ(rows.back().at("QTY"), c.copy ? "20" : "NULL");  // a blank row's number is blank
    done_with(f);
  }
}

TEST_F(OrderForm, DeleteOnTheItemsPageDeletesTheSelectedItems) {
  struct Case {
    const char* confirm;
    std::vector<int> answers;
    std::vector<std::string> left;  // the order's items after Save
    size_t questions;
  };
  const Case cases[] = {
      {"T", {2}, {"304"}, 1},                       // Yes All at the first
      {"T", {1, 3, 1}, {"302", "304"}, 3},          // Yes, No, Yes
      {"T", {4}, {"301", "302", "303", "304"}, 1},  // Cancel: nothing goes
      {"F", {}, {"304"}, 0},                        // no question
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.confirm) + " " + std::to_string(c.questions));
    restore_items();
    settings().set("VyCommon", "ConfirmDelete", c.confirm);
    QPointer<frmmultipagegrids> f = open_orders();
    ASSERT_TRUE(f);
    go_order(*f, 3);
    f->Pframe->setCurrentIndex(1);
    ui::agrid* g = f->grids[1];
    ASSERT_TRUE(g->MultiSelectEnabled);
    // A click on the first item and Ctrl+clicks on the next two.
    for (int item : {301, 302, 303}) {
      go_item(*f, item);
      g->mouseclicks(1, item == 301 ? 0 : 2);
    }
    prompt = frame::ScriptedPrompt(std::deque<int>(c.answers.begin(), c.answers.end()), 0);
    run(*f, "delete");
    EXPECT_EQ(prompt.asked.size(), c.questions);
    for (const frame::Question& q : prompt.asked) EXPECT_EQ(q.number(), 1708);
    if (c.answers == std::vector<int>{4}) {
      // The unvisited items stay selected.
      int selected = 0;
      for (bool on : g->SelectedArray) selected += on;
      EXPECT_EQ(selected, 3);
    }
    run(*f, "save");
    std::vector<std::string> left;
    for (const Row& r : stored("items", "ORDID", "3"))
      if (r.at("DELETED") != "*") left.push_back(r.at("ITMID"));
    EXPECT_EQ(left, c.left);
    EXPECT_EQ(stored("items", "ORDID", "1").size(), 2u);
    EXPECT_EQ(stored("items").size(), 6u);  // deleted, not removed
    done_with(f);
  }
}

TEST_F(OrderForm, TheAddTypeIsKeptPerUserAndAddOtherAddsTheSameWay) {
  QPointer<frmmultipagegrids> f = open_orders();
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->Command_AddOther);
  auto kept = [this] { return settings().get("ORDER_EDIT", "OrderAddType", ""); };
  prompt = frame::ScriptedPrompt({1}, 1);  // a copy of the current order
  run(*f, "add");
  EXPECT_EQ(f->lastaddtype, "COPY");
  EXPECT_EQ(kept(), "COPY");
  prompt = frame::ScriptedPrompt({2}, 1);  // a blank order
  run(*f, "add");
  EXPECT_EQ(f->lastaddtype, "ADD");
  EXPECT_EQ(kept(), "ADD");
  // The Down key past the last order adds one too.
  ui::agrid* g = f->grids[0];
  table::WorkArea& m = f->editor().area(0);
  m.goBottom();
  const size_t rows = m.modifiedRows().size();
  EXPECT_TRUE(g->multi_sel_keypress(Qt::Key_Down, 0));
  EXPECT_EQ(m.modifiedRows().size(), rows + 1);
  EXPECT_EQ(f->pageslots.of(1).pageactiverecord, m.rowId());
  EXPECT_EQ(kept(), "DOWN");
  // Items added on the items page leave the order's add type alone.
  f->Pframe->setCurrentIndex(1);
  prompt = frame::ScriptedPrompt({2}, 1);
  f->add();
  EXPECT_EQ(kept(), "DOWN");
  done_with(f);
  // A copy last time: the next session's Add Other copies the current order without asking.
  settings().set("ORDER_EDIT", "OrderAddType", "COPY");
  f = open_orders();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->lastaddtype, "COPY");
  go_order(*f, 3);
  prompt = frame::ScriptedPrompt({}, 1);
  f->Command_AddOther->click();
  EXPECT_TRUE(prompt.asked.empty());
  run(*f, "save");
  EXPECT_EQ(stored("schedule", "ORDER", "ORD-3").size(), 2u);
  done_with(f);
  // After a blank add, a blank order.
  settings().set("ORDER_EDIT", "OrderAddType", "ADD");
  f = open_orders();
  ASSERT_TRUE(f);
  prompt = frame::ScriptedPrompt({}, 1);
  f->Command_AddOther->click();
  EXPECT_TRUE(prompt.asked.empty());
  f->editor().area(0).replace("ORDID", Value::number(4));  // the user gives it its id
  run(*f, "save");
  EXPECT_EQ(stored_field("schedule", "ORDID", "4", "MATERIAL"), "");  // blank, no copy
  EXPECT_EQ(stored("schedule").size(), 5u);
  done_with(f);
}

// A No in the save walk: the record and its rows on pages 2 and 3 get their stored values
// back, while the record answered Yes is written.
TEST_F(OrderForm, NoInTheSaveWalkGivesTheRecordAndItsRowsOnPagesTwoAndThreeTheirStoredValues) {
  auto column = [](const char* field) {
    ui::agridcolumn k;
    k.name = std::string("Column_") + field;
    k.controlsource = field;
    k.caption = field;
    return k;
  };
  editors::EditorConfig c;
  c.name = "ORDER_EDIT";
  c.pages = {{"schedule", "ORDID", "", ""}, {"items", "ORDID", "", ""}, {"bundles", "ORDID", "", ""}};
  frmmultipagegrids f("ORDER_EDIT", program, settings(), c,
                      {{"Orders", {column("ORDID"), column("ORDER")}},
                       {"Items", {column("ITMID"), column("QTY")}},
                       {"Bundles", {column("BUNDLE"), column("PRIN_MSG")}}});
  ASSERT_TRUE(f.open_editor());
  f.show();
  // Order 1: an item changed and one added on page 2, its bundle changed on page 3.
  go_order(f, 1);
  f.Pframe->setCurrentIndex(1);
  go_item(f, 101);
  f.editor().area(1).replace("QTY", Value::number(99));
  prompt = frame::ScriptedPrompt({2}, 1);
  ASSERT_NE(f.add(), 0);
  f.Pframe->setCurrentIndex(2);
  EXPECT_EQ(f.lastactivepage, 3);
  f.editor().area(2).goTop();
  f.editor().area(2).replace("PRIN_MSG", Value::text("changed"));
  f.Pframe->setCurrentIndex(0);
  // Order 2: its own field.
  go_order(f, 2);
  f.editor().area(0).replace("ORDER", Value::text("ORD-2X"));
  // Order 1 is asked by the plain question (none of its columns changed): No; order 2 shows
  // its change in the review dialog: Yes.
  prompt = frame::ScriptedPrompt({3}, 1);
  f.reviewer.on_open = [](editors::reviewdialog& d) { static_cast<editors::save_revert&>(d).selection[0]->click(); };
  f.save();
  EXPECT_EQ(asked(), std::vector<int>{4311});
  EXPECT_EQ(stored_field("items", "ITMID", "101", "QTY"), "10");
  EXPECT_EQ(stored("items", "ORDID", "1").size(), 2u);
  EXPECT_EQ(stored_field("bundles", "ORDID", "1", "PRIN_MSG"), "stored");
  EXPECT_EQ(stored_field("schedule", "ORDID", "2", "ORDER"), "ORD-2X");
  for (size_t page = 0; page < 3; ++page) EXPECT_TRUE(f.editor().area(page).modifiedRows().empty()) << page;
  EXPECT_FALSE(f.Command_Save->isEnabled());
  EXPECT_FALSE(f.Command_Revert->isEnabled());
  go_order(f, 1);
  EXPECT_EQ(f.editor().area(1).field("QTY").asNumber(), 10);
}

// The ids every row of a table holds as python3-dbf reads them, deleted rows included.
std::multiset<std::string> stored_ids(const std::vector<Row>& rows, const std::string& field) {
  std::multiset<std::string> ids;
  for (const Row& r : rows) ids.insert(r.at(field));
  return ids;
}

// An order added on the orders page, blank, copied or by the Down key past the last order,
// gets an id of its own at once, so its items have their key and Save stores both; the id
// is one no stored order holds, a deleted one included.
TEST_F(OrderForm, ANewOrCopiedOrderGetsAFreshIdAndIsStoredWithItsItems) {
  FakeClock clock({Date::fromYmd(2006, 3, 5).jd, 0});
  program.clock = &clock;
  {
    // A deleted order holds the id the next order would get first (5 March 2006, record 5).
    table::Session s;
    table::WorkArea& o = s.use(dir() + "schedule.dbf");
    o.append({{"ORDID", Value::number(2311005)}, {"ORDER", Value::text("ORD-GONE")}});
    o.deleteRecord();
  }
  struct Case {
    const char* how;
    std::deque<int> answers;  // the copy question's
    const char* order;         // the new order's ORDER as stored
  };
  const Case cases[] = {{"blank", {2}, ""}, {"copy", {1}, "ORD-3"}, {"down", {}, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    const std::multiset<std::string> before = stored_ids(stored("schedule"), "ORDID");
    const size_t items_before = stored("items").size();
    QPointer<frmmultipagegrids> f = open_orders();
    ASSERT_TRUE(f);
    go_order(*f, 3);
    table::WorkArea& m = f->editor().area(0);
    prompt = frame::ScriptedPrompt(c.answers, 1);
    if (std::string(c.how) == "down") {
      m.goBottom();
      ASSERT_TRUE(f->grids[0]->multi_sel_keypress(Qt::Key_Down, 0));
    } else {
      run(*f, "add");
    }
    ASSERT_LT(m.rowId(), 0);
    const double ordid = m.field("ORDID").asNumber();
    const std::string id = std::to_string(static_cast<long>(ordid));
    EXPECT_EQ(id.size(), 7u);
    EXPECT_EQ(before.count(id), 0u) << id;
    // Its item, added on the items page, belongs to it and has an id of its own.
    f->Pframe->setCurrentIndex(1);
    prompt = frame::ScriptedPrompt({2}, 1);  // no kits
    ASSERT_NE(f->add(), 0);
    table::WorkArea& d = f->editor().area(1);
    EXPECT_EQ(d.field("ORDID").asNumber(), ordid);
    const std::string item = std::to_string(static_cast<long>(d.field("ITMID").asNumber()));
    EXPECT_EQ(item.size(), 7u);
    f->Pframe->setCurrentIndex(0);
    f->save();
    EXPECT_FALSE(f->editor().pending());
    EXPECT_EQ(stored_field("schedule", "ORDID", id, "ORDER"), c.order);
    EXPECT_EQ(stored_field("schedule", "ORDID", id, "DELETED"), " ");
    EXPECT_EQ(stored_field("items", "ITMID", item, "ORDID"), id);
    EXPECT_EQ(stored("items").size(), items_before + 1);
    done_with(f);
  }
  // The first one skipped the deleted order's id, the next ones followed the record numbers.
  EXPECT_EQ(stored("schedule", "ORDID", "2311005").size(), 1u);
  EXPECT_EQ(stored("schedule", "ORDID", "2310005").size(), 1u);
  EXPECT_EQ(stored("schedule", "ORDID", "2311006").size(), 1u);
  EXPECT_EQ(stored("schedule", "ORDID", "2311007").size(), 1u);
  EXPECT_EQ(stored("schedule", "ORDER", "ORD-3").size(), 2u);  // the copy under its own id
}

// A new or copied item gets an item id no other item holds; the copy keeps its order.
TEST_F(OrderForm, ANewOrCopiedItemGetsAnItemIdOfItsOwn) {
  for (const int answer : {1, 2}) {
    SCOPED_TRACE(answer == 1 ? "copy" : "blank");
    const std::multiset<std::string> before = stored_ids(stored("items"), "ITMID");
    QPointer<frmmultipagegrids> f = open_orders();
    ASSERT_TRUE(f);
    go_order(*f, 1);
    f->Pframe->setCurrentIndex(1);
    go_item(*f, 102);
    prompt = frame::ScriptedPrompt({answer}, 1);
    run(*f, "add");
    table::WorkArea& d = f->editor().area(1);
    ASSERT_LT(d.rowId(), 0);
    const std::string item = std::to_string(static_cast<long>(d.field("ITMID").asNumber()));
    EXPECT_EQ(before.count(item), 0u) << item;
    EXPECT_NE(item, "0");
    run(*f, "save");
    EXPECT_EQ(stored_field("items", "ITMID", item, "ORDID"), "1");
    EXPECT_EQ(stored_field("items", "ITMID", item, "PART_NUM"), answer == 1 ? "P-102" : "");
    EXPECT_EQ(stored_field("items", "ITMID", "102", "PART_NUM"), "P-102");  // the original keeps its id
    done_with(f);
  }
}

// Rows added together before one Save never share an id, on either page.
TEST_F(OrderForm, RowsAddedBeforeOneSaveHoldDifferentIds) {
  QPointer<frmmultipagegrids> f = open_orders();
  ASSERT_TRUE(f);
  std::set<double> orders, items;
  for (int k = 0; k < 3; ++k) {
    prompt = frame::ScriptedPrompt({k == 0 ? 2 : 1}, 1);  // a blank order, then copies of it
    run(*f, "add");
    orders.insert(f->editor().area(0).field("ORDID").asNumber());
    f->Pframe->setCurrentIndex(1);
    for (int i = 0; i < 2; ++i) {
      prompt = frame::ScriptedPrompt({i == 0 ? 2 : 1}, 1);
      ASSERT_NE(f->add(), 0);
      items.insert(f->editor().area(1).field("ITMID").asNumber());
    }
    f->Pframe->setCurrentIndex(0);
  }
  EXPECT_EQ(orders.size(), 3u);
  EXPECT_EQ(items.size(), 6u);
  EXPECT_TRUE(f->editor().save(true));  // all at once, without the walk's questions
  const std::vector<Row> schedule = stored("schedule"), all_items = stored("items");
  EXPECT_EQ(schedule.size(), 6u);
  EXPECT_EQ(all_items.size(), std::size(kItems) + 6);
  for (const auto& [rows, field] : {std::pair{schedule, "ORDID"}, std::pair{all_items, "ITMID"}}) {
    const std::multiset<std::string> ids = stored_ids(rows, field);
    for (const std::string& id : ids) EXPECT_EQ(ids.count(id), 1u) << field << " " << id;
  }
  done_with(f);
}

// Revert after adding an order with an item, or Cancel at the copy question, stores nothing.
TEST_F(OrderForm, RevertOrCancelAfterAnAddStoresNoRow) {
  const std::vector<Row> schedule = stored("schedule"), items = stored("items");
  QPointer<frmmultipagegrids> f = open_orders();
  ASSERT_TRUE(f);
  prompt = frame::ScriptedPrompt({3}, 1);  // Cancel
  run(*f, "add");
  EXPECT_FALSE(f->editor().pending());
  prompt = frame::ScriptedPrompt({1}, 1);
  run(*f, "add");
  f->Pframe->setCurrentIndex(1);
  prompt = frame::ScriptedPrompt({2}, 1);
  ASSERT_NE(f->add(), 0);
  f->Pframe->setCurrentIndex(0);
  prompt = frame::ScriptedPrompt({1}, 1);
  run(*f, "revert");
  EXPECT_FALSE(f->editor().pending());
  done_with(f);
  EXPECT_EQ(stored("schedule"), schedule);
  EXPECT_EQ(stored("items"), items);
}

// Another user stores an order and an item under the ids a new order and its item got in this
// form before its Save: Save gives them fresh ones, the item still under its order.
TEST_F(OrderForm, IdsAnotherUserStoredMeanwhileAreRenewedAtSave) {
  QPointer<frmmultipagegrids> f = open_orders();
  ASSERT_TRUE(f);
  prompt = frame::ScriptedPrompt({2}, 1);
  run(*f, "add");
  f->editor().area(0).replace("ORDER", Value::text("MINE"));
  const double ordid = f->editor().area(0).field("ORDID").asNumber();
  f->Pframe->setCurrentIndex(1);
  prompt = frame::ScriptedPrompt({2}, 1);
  ASSERT_NE(f->add(), 0);
  f->editor().area(1).replace("PART_NUM", Value::text("P-MINE"));
  const double itmid = f->editor().area(1).field("ITMID").asNumber();
  {
    table::Session other;
    other.use(dir() + "schedule.dbf").append({{"ORDID", Value::number(ordid)}, {"ORDER", Value::text("THEIRS")}});
    other.use(dir() + "items.dbf").append({{"ORDID", Value::number(ordid)}, {"ITMID", Value::number(itmid)},
                                           {"PART_NUM", Value::text("P-THEIRS")}});
  }
  f->Pframe->setCurrentIndex(0);
  f->save();
  EXPECT_FALSE(f->editor().pending());
  const std::string theirs = std::to_string(static_cast<long>(ordid));
  EXPECT_EQ(stored_field("schedule", "ORDID", theirs, "ORDER"), "THEIRS");
  EXPECT_EQ(stored_field("items", "ITMID", std::to_string(static_cast<long>(itmid)), "PART_NUM"), "P-THEIRS");
  const std::vector<Row> mine = stored("schedule", "ORDER", "MINE");
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_NE(mine[0].at("ORDID"), theirs);
  EXPECT_EQ(stored_field("items", "PART_NUM", "P-MINE", "ORDID"), mine[0].at("ORDID"));
  for (const auto& [table, field] : {std::pair{"schedule", "ORDID"}, std::pair{"items", "ITMID"}}) {
    const std::multiset<std::string> ids = stored_ids(stored(table), field);
    for (const std::string& id : ids) EXPECT_EQ(ids.count(id), 1u) << field << " " << id;
  }
  done_with(f);
}

}  // namespace
}  // namespace vy::vyoptions
