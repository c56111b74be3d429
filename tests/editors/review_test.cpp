// The field comparison list and the dialog table the review dialogs show.
#include <gtest/gtest.h>

#include "editors/review.h"
#include "editors/shortcutmenu.h"

namespace vy::editors {
namespace {

// The field table that createfieldlist matches the grid columns against. DESC is in no column
// below, so it gets no entry in the resulting list.
const std::vector<table::FieldDef> kFields = {{"CODE", 'C', 10}, {"DESC", 'C', 20}, {"QTY", 'N', 8, 2}};

TEST(FieldList, FollowsTheGridsColumnsAndEndsWithTheDeletedMark) {
  std::vector<std::string> faults;
  // Three columns plus the closing deleted mark give the four entries. "parts.code" loses its
  // alias and matches CODE in spite of its case, "(qty*2)" is an expression and matches no field,
  // and "qty" comes without a header.
  const ChangeList list = createfieldlist(
      kFields, {{"colCode", "parts.code", "Code"}, {"colCalc", "(qty*2)", "Twice"}, {"colQty", "qty", std::nullopt}},
      &faults);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].field, "CODE");
  EXPECT_EQ(list[0].caption, "Code");
  EXPECT_EQ(list[1].field, "");  // not a field of the table
  // A column without a header borrows the field name in quotes as its caption and leaves one line
  // in faults. The expression column has a header, so it leaves none.
  EXPECT_EQ(list[2].caption, "'QTY'");
  EXPECT_EQ(list[3].field, "DELETED()");
  EXPECT_EQ(list[3].caption, "Deleted Status");
  EXPECT_EQ(faults, std::vector<std::string>{"colQty  QTY  No HEADER"});
}

TEST(ReviewTable, ShowsTheFlaggedRowsCutAndHandsTheBoxesBackByIndex) {
  ChangeList list(4);
  // The last value is the flag that puts an entry into the dialog's table. This entry is the one
  // with false, so the table gets three rows for four entries and its first row stands for
  // list[1].
  list[0] = {"CODE", "Code", "A", "A", "B", false};
  list[1] = {"A_VERY_LONG_FIELD_NAME_X", std::string(60, 'h'), std::string(70, 'o'), "s", "e", true};
  list[2] = {"QTY", "Quantity", "1", "2", "1", true};
  list[3] = {"DELETED()", "Deleted Status", "F", "T", "F", true};
  table::Session s;
  ReviewTable t;
  ASSERT_TRUE(t.open(s, list));
  ASSERT_EQ(t.rows(), 3u);
  // list_index counts rows from 0 while go counts records from 1, so list_index(0) and go(1) mean
  // the same row.
  EXPECT_EQ(t.list_index(0), 1u);
  t.area().go(1);
  EXPECT_EQ(t.area().field("FLDNAME").asText(), "A_VERY_LONG_FIELD_NA");
  EXPECT_EQ(t.area().field("OLDVALUE").asText(), std::string(50, 'o'));
  t.area().go(2);
  t.area().replace("FLDCHNGED", Value::logical(false));  // the user clears QTY's box
  // The vector runs parallel to the list, not to the table's rows. Row 1 sets index 1, row 2 was
  // cleared and leaves index 2 false, row 3 sets index 3, and the unflagged index 0 stays false.
  std::vector<bool> overwrite(list.size(), false);
  t.hand_back(overwrite);
  EXPECT_EQ(overwrite, (std::vector<bool>{false, true, false, true}));
}

TEST(ReviewTable, GoesWithItsDialog) {
  table::Session s;
  {
    // The inner block ends the dialog while the session lives on, so the alias can go only through
    // the dialog's own destruction.
    ReviewTable t;
    ASSERT_TRUE(t.open(s, {{"DELETED()", "Deleted Status", "F", "T", "F", true}}));
    EXPECT_TRUE(s.find(ReviewTable::kAlias));
  }
  EXPECT_FALSE(s.find(ReviewTable::kAlias));
}

// The editor's own controls, as its window describes them.
MenuForm editor_form(std::vector<std::string>& ran) {
  // The run callbacks keep a reference to ran, so the caller's vector has to outlive the form.
  MenuForm f;
  f.name = "PARTS_EDIT";
  auto button = [&ran](const char* name, const char* caption, int tab, bool enabled = true) {
    MenuControl b;
    b.kind = MenuControl::Kind::CommandButton;
    b.name = name;
    b.caption = caption;
    b.tabindex = tab;
    b.enabled = enabled;
    b.run = [&ran, name](const std::string&) { ran.push_back(name); };
    return b;
  };
  MenuControl grid;
  grid.kind = MenuControl::Kind::Grid;
  grid.name = "Grid";
  grid.run = [&ran](const std::string&) { ran.push_back("Grid"); };
  f.controls = {grid, button("Command_Add", "&Add", 1), button("Command_Delete", "\\<Delete", 2),
                button("Command_Save", "&Save", 3, false), button("Command_Revert", "&Revert", 4, false),
                button("Command_Close", "&Close", 5)};
  return f;
}

std::vector<std::string> prompts(const std::vector<MenuEntry>& rows) {
  std::vector<std::string> out;
  for (const MenuEntry& r : rows) out.push_back(r.prompt);
  return out;
}

TEST(ShortcutMenu, GroupsTheEditorsControlsByKey) {
  std::vector<std::string> ran;
  const auto rows = shortcut_rows(editor_form(ran));
  EXPECT_EQ(prompts(rows), (std::vector<std::string>{"Reorder Columns", "Add", "Delete", "\\-", "Save", "Revert",
                                                     "\\-", "Close"}));
  EXPECT_TRUE(rows[4].disabled);
  // run_row takes a position that counts separators too, and returns false without calling
  // anything when that row cannot run.
  EXPECT_FALSE(run_row(rows, 4));  // disabled
  EXPECT_FALSE(run_row(rows, 3));  // a separator
  EXPECT_TRUE(run_row(rows, 7));
  EXPECT_EQ(ran, std::vector<std::string>{"Command_Close"});
}

TEST(ShortcutMenu, TheChosenRowRunsEvenWhenAnotherHasTheSamePrompt) {
  std::vector<std::string> ran;
  MenuForm f = editor_form(ran);
  // The copy gets the same "Reorder Columns" prompt, so the position is all that tells the two
  // rows apart.
  MenuControl second = f.controls[0];
  second.name = "Grid2";
  second.run = [&ran](const std::string&) { ran.push_back("Grid2"); };
  f.controls.push_back(second);
  const auto rows = shortcut_rows(f);
  ASSERT_EQ(rows[0].prompt, rows[1].prompt);
  run_row(rows, 1);
  run_row(rows, 0);
  EXPECT_EQ(ran, (std::vector<std::string>{"Grid2", "Grid"}));
}

TEST(ShortcutMenu, PagesTheirControlsAndHiddenOnes) {
  std::vector<std::string> ran;
  MenuForm f;
  f.name = "ORDER_EDIT";
  MenuControl frame;
  frame.kind = MenuControl::Kind::PageFrame;
  frame.name = "pframe";
  // activepage counts from 1, so the controls offered are those of children[1].
  frame.activepage = 2;
  for (int p = 1; p <= 3; ++p) {
    MenuControl page;
    page.kind = MenuControl::Kind::Page;
    page.caption = "Page (" + std::to_string(p) + ")";
    page.tabindex = p;
    page.enabled = p != 3;
    frame.children.push_back(page);
  }
  MenuControl grid, find, hidden, styled;
  grid.kind = MenuControl::Kind::Grid;
  find.kind = hidden.kind = styled.kind = MenuControl::Kind::CommandButton;
  find.name = "SelectCustomer_Code";
  find.caption = "...";
  find.tabindex = 3;
  hidden.caption = "Hidden";
  hidden.visible = false;
  styled.caption = "Picture";
  styled.style = 1;
  frame.children[1].children = {grid, find, hidden, styled};
  f.controls = {frame};
  f.minimised = true;
  const auto rows = shortcut_rows(f);
  EXPECT_EQ(prompts(rows), (std::vector<std::string>{"Page", "Page", "Page", "\\-", "Reorder Columns",
                                                     "Find Customer Code", "\\-", "Restore"}));
  // Keys grow by ten for each tabindex: page 1 gives 1000 + 10, page 3 gives 1000 + 30, and the
  // find button with tabindex 3 gives 2000 + 30.
  EXPECT_EQ(rows[0].key, 1010);
  EXPECT_EQ(rows[2].key, 1030);
  EXPECT_TRUE(rows[2].disabled);
  EXPECT_EQ(rows[5].key, 2030);
}

TEST(ShortcutMenu, ExitAt9000JoinsTheButtonsOfMainpoll) {
  MenuForm f;
  f.name = "mainpoll";
  MenuControl close, grid;
  close.kind = MenuControl::Kind::CommandButton;
  close.name = "COMMAND_CLOSE";
  close.caption = "Close";
  grid.kind = MenuControl::Kind::Grid;
  f.controls = {close, grid};
  EXPECT_EQ(prompts(shortcut_rows(f)),
            (std::vector<std::string>{"Close", "Exit", "\\-", "Reorder Columns", "Increase Font Size",
                                      "Decrease Font Size", "Default Font Size", "Remove Grid Lines"}));
}

TEST(ShortcutMenu, NothingToShowGivesNoRows) {
  MenuForm f;
  f.name = "EMPTY";
  EXPECT_TRUE(shortcut_rows(f).empty());
  // The surrounding blanks, the hot key mark and the part from the parenthesis on all fall away.
  EXPECT_EQ(menu_prompt("  \\<Save (all)  ", true), "Save");
}

}  // namespace
}  // namespace vy::editors
