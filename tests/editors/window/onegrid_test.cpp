// The editor form and the review dialogs offscreen: the buttons follow the restrictions and
// the data, the shortcut menu runs the row chosen, a close with pending changes asks, and the
// dialogs hand their answers and boxes back.
#include <QApplication>
#include <QKeyEvent>
#include <QTimer>

#include <filesystem>
#include <fstream>

#include "editors/catalog.h"
#include "editors/window/formmenu.h"
#include "editors/window/memoedit.h"
#include "editors/window/onegrid.h"
#include "editors/window/reviewdialogs.h"
#include "frame/errhand.h"
#include "frame/prompt.h"
#include "platform/text/text.h"
#include "support/pythondbf.h"
#include "ui/uitest.h"
#include "ui/windowobjects.h"

namespace vy::editors {
namespace {

class EditorForm : public ui::test::UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    table::Table::create((root_ / "employee.dbf").string(), {{"EMPLOY_ID", 'N', 7}, {"NAME", 'C', 30}});
    table::Session s;
    table::WorkArea& a = s.use((root_ / "employee.dbf").string());
    for (int id : {11, 12, 13}) a.append({{"EMPLOY_ID", Value::number(id)}, {"NAME", Value::text("worker " + std::to_string(id))}});
    a.table().createTag("EMPLOY_ID", "EMPLOY_ID");
    program.datadir = root_.string() + "/";
  }
  std::unique_ptr<frmonegrid> make(const std::string& restrictions = {}) {
    auto f = make_editor(*find_editor("employee"), program, settings(), restrictions);
    EXPECT_TRUE(f->open_editor());
    return f;
  }
  frame::Program program;
  frame::ScriptedPrompt prompt{{}, 1};
  frame::PromptScope scope{prompt};
};

// A failure in the editor that ends the run: the handler marks the editor so that its close
// logic does not run (and, from its Close button, that the close's save failed), and the
// dump lists the open windows and the editor's own tables.
TEST_F(EditorForm, AFailureThatEndsTheRunMarksTheEditorAndTheDumpListsItsTables) {
  for (const std::string routine : {"EMPLOYEE.COMMAND_SAVE.CLICK", "EMPLOYEE.COMMAND_CLOSE.CLICK"}) {
    SCOPED_TRACE(routine);
    auto f = make();
    f->show();
    f->activateWindow();
    QApplication::processEvents();
    const ui::WindowObjects windows;
    ASSERT_EQ(f->name(), "EMPLOYEE_EDIT");
    ASSERT_EQ(windows.output_window(), f->name());
    frame::ErrorLog log(program.datadir);
    table::Session own;
    ui::WindowEnv env(program, settings(), own, log, windows);
    frame::ErrorHandler handler(program, log, env);
    frame::Routine main(program.stack, "VYOPTIONS");
    EXPECT_EQ(handler.handle({1925, "Member not found.", "x.y", 3, routine, ""}), frame::Outcome::End);
    EXPECT_TRUE(f->exitmaster);
    EXPECT_EQ(f->editor().closesaveerror, routine.find("CLOSE") != std::string::npos);
    std::ifstream in(program.datadir + "Error.txt", std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    EXPECT_NE(text.find("Window Definitions:\r\n" + f->name() + " "), std::string::npos) << text;
    EXPECT_NE(text.find("Tables open in DataSession (2): " + f->name() + "\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("EMPLOYEE  "), std::string::npos) << text;
    std::filesystem::remove(program.datadir + "Error.txt");
    program.mexitmaster = false;
    program.errcount = 0;
    f->exitmaster = false;  // the form closes as usual at the end of the case
  }
}

TEST_F(EditorForm, RestrictionLettersDisableTheRightButtons) {
  const struct {
    const char* letters;
    bool add, del;
  } cases[] = {{"", true, true}, {"A", false, true}, {"D", true, false}, {"C", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.letters);
    auto f = make(c.letters);
    EXPECT_EQ(f->Command_Add->isEnabled(), c.add);
    EXPECT_EQ(f->Command_Delete->isEnabled(), c.del);
    EXPECT_FALSE(f->Command_Save->isEnabled());
    EXPECT_FALSE(f->Command_Revert->isEnabled());
    EXPECT_TRUE(f->Command_Close->isEnabled());
  }
}

TEST_F(EditorForm, TheShortcutMenuRunsTheChosenRow) {
  auto f = make();
  const std::vector<MenuEntry> rows = f->menu_rows();
  std::vector<std::string> prompts;
  for (const MenuEntry& r : rows) prompts.push_back(r.prompt);
  EXPECT_EQ(prompts, (std::vector<std::string>{"Reorder Columns", "Add", "Delete", "Locate...", "\\-", "Save", "Revert",
                                               "\\-", "Close"}));
  f->choose_row = [](const std::vector<MenuEntry>&) { return 1; };  // Add
  f->menu();
  EXPECT_TRUE(f->editor().pending());
  EXPECT_TRUE(f->Command_Save->isEnabled());
  EXPECT_TRUE(f->Command_Revert->isEnabled());
  f->choose_row = [](const std::vector<MenuEntry>&) { return 6; };  // Revert
  f->menu();
  EXPECT_FALSE(f->editor().pending());
  EXPECT_FALSE(f->Command_Save->isEnabled());
}

TEST_F(EditorForm, LocateFindsTheRecordOfAKeyAndRemembersIt) {
  auto f = make();
  f->ask_locate = [] { return std::string("13"); };
  f->locate();
  EXPECT_EQ(f->editor().area(0).recno(), 3u);
  EXPECT_EQ(settings().get("VyCommon", "EmployeeEditKey"), "13");
  f->ask_locate = [] { return std::string("99"); };  // no such key: the record stays
  f->locate();
  EXPECT_EQ(f->editor().area(0).recno(), 3u);
}

TEST_F(EditorForm, ClosingWithPendingChangesAsksSaveAllRevertAllCancel) {
  auto f = make();
  f->show();
  f->editor().area(0).goRow(2);
  f->editor().area(0).replace("NAME", Value::text("renamed"));
  prompt = frame::ScriptedPrompt({3}, 1);  // Cancel: the form stays open
  EXPECT_FALSE(f->close());
  ASSERT_EQ(prompt.asked.size(), 1u);
  EXPECT_EQ(prompt.asked[0].number(), 1710);
  EXPECT_TRUE(f->isVisible());
  prompt = frame::ScriptedPrompt({2}, 1);  // Revert All
  EXPECT_TRUE(f->close());
  table::Session s;
  table::WorkArea& a = s.use((root_ / "employee.dbf").string());
  a.go(2);
  EXPECT_EQ(text::rtrim(a.field("NAME").asText()), "worker 12");
}

TEST_F(EditorForm, AddSaveAndTheRowIsStored) {
  auto f = make();
  f->add();
  table::WorkArea& a = f->editor().area(0);
  a.replace({{"EMPLOY_ID", Value::number(14)}, {"NAME", Value::text("new worker")}});
  f->save();
  EXPECT_FALSE(f->Command_Save->isEnabled());
  table::Session s;
  table::WorkArea& stored = s.use((root_ / "employee.dbf").string());
  ASSERT_EQ(stored.recordCount(), 4u);
  stored.go(4);
  EXPECT_EQ(text::rtrim(stored.field("NAME").asText()), "new worker");
  EXPECT_EQ(f->Grid->model_().rowCount(), 4);
}

ChangeList two_rows() {
  ChangeList list(3);
  list[0] = {"NAME", "Name", "a", "b", "c", true};
  list[1] = {"EMPLOY_ID", "Employee ID", "1", "2", "1", true};
  list[2] = {"DELETED()", "Deleted Status", "F", "F", "F", false};
  return list;
}

TEST_F(EditorForm, TheInterimDialogHandsEachBoxBackByRow) {
  DialogReviewer r;
  r.on_open = [](reviewdialog& d) {
    auto& box = static_cast<interim_changes&>(d);
    EXPECT_EQ(box.grid_->model_().rowCount(), 2);
    EXPECT_EQ(box.windowTitle(), "Interim Changes");
    box.set_overwrite(1, false);
    box.Command_Ok->click();
  };
  std::vector<bool> overwrite = {true, true, false};
  EXPECT_EQ(r.interim_changes(two_rows(), overwrite), InterimAnswer::Ok);
  EXPECT_EQ(overwrite, (std::vector<bool>{true, false, false}));
  r.on_open = [](reviewdialog& d) { static_cast<interim_changes&>(d).Command_Close->click(); };
  EXPECT_EQ(r.interim_changes(two_rows(), overwrite), InterimAnswer::Cancel);
}

TEST_F(EditorForm, TheDialogsShortcutMenuRunsTheChosenButton) {
  DialogReviewer r;
  r.on_open = [](reviewdialog& d) {
    std::vector<std::string> prompts;
    for (const MenuEntry& row : shortcut_rows(describe_form(d))) prompts.push_back(row.prompt);
    EXPECT_EQ(prompts, (std::vector<std::string>{"Reorder Columns", "Yes", "Yes All", "No", "Cancel"}));
    show_form_menu(d, [](const std::vector<MenuEntry>&) { return 3; });  // No
  };
  EXPECT_EQ(r.save_revert(two_rows(), 'S', false), Answer::No);
}

TEST_F(EditorForm, TheSaveRevertDialogAnswersWithThePressedButton) {
  DialogReviewer r;
  for (int k : {1, 2, 3, 4}) {
    r.on_open = [k](reviewdialog& d) {
      auto& box = static_cast<save_revert&>(d);
      EXPECT_TRUE(box.DeletedFlag->isVisibleTo(&box));
      EXPECT_EQ(box.Text->text(), "Revert updates to original values for the highlighted record?");
      box.selection[k - 1]->click();
    };
    EXPECT_EQ(r.save_revert(two_rows(), 'R', true), static_cast<Answer>(k));
  }
}

// A memo user field captioned in `userflds` gets a memo cell: a key in it opens the memo
// editor, whose text goes to the record and, at Save, to the file.
TEST_F(EditorForm, AMemoUserColumnOpensTheMemoEditor) {
  for (const char* file : {"employee.dbf", "employee.cdx"}) std::filesystem::remove(root_ / file);
  table::Table::create((root_ / "employee.dbf").string(), {{"EMPLOY_ID", 'N', 7}, {"NAME", 'C', 30}, {"USER1", 'M'}});
  table::Table::create((root_ / "userflds.dbf").string(),
                       {{"DBF_NAME", 'C', 8}, {"FIELD_NAME", 'C', 20}, {"HEAD_NAME", 'C', 30}});
  {
    table::Session s;
    table::WorkArea& e = s.use((root_ / "employee.dbf").string());
    e.append({{"EMPLOY_ID", Value::number(11)}, {"NAME", Value::text("ann")}});
    e.table().createTag("EMPLOY_ID", "EMPLOY_ID");
    s.use((root_ / "userflds.dbf").string())
        .append({{"DBF_NAME", Value::text("EMPLOYEE")}, {"FIELD_NAME", Value::text("USER1")},
                 {"HEAD_NAME", Value::text("Notes")}});
  }
  auto f = make();
  f->show();
  ui::agrid* g = f->Grid;
  const int column = g->column_named("Column_USER1");
  ASSERT_GE(column, 0);
  EXPECT_EQ(g->columns[static_cast<size_t>(column)].kind, ui::CellKind::Memo);
  // The memo editor, when it opens, gets a text and is closed.
  std::string shown;
  QTimer user;
  QObject::connect(&user, &QTimer::timeout, [&] {
    auto* m = dynamic_cast<frmeditmemo*>(QApplication::activeModalWidget());
    if (!m) return;
    shown = m->FieldContent->toPlainText().toStdString();
    m->FieldContent->setPlainText("night shift only");
    m->close_click();
  });
  user.start(10);
  const QModelIndex cell = g->model_().index(0, column);
  g->setFocus();
  g->setCurrentIndex(cell);
  QWidget* box = f->focusWidget();  // the cell's editor, or the grid, which opens it on the key
  ASSERT_NE(box, nullptr);
  QKeyEvent key(QEvent::KeyPress, Qt::Key_N, Qt::NoModifier, "n");
  QApplication::sendEvent(box, &key);
  user.stop();
  EXPECT_EQ(shown, "n");  // the editor opened on the key typed
  EXPECT_EQ(text::trim(f->editor().area(0).field("USER1").asText()), "night shift only");
  EXPECT_TRUE(f->Command_Save->isEnabled());
  f->save();
  const std::vector<std::string> rows = test_support::python_dump((root_ / "employee.dbf").string());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_NE(rows[0].find("night shift only"), std::string::npos) << rows[0];
}

}  // namespace
}  // namespace vy::editors
