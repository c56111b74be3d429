// The list tree and its sequencing buttons on a host form with a tree page and an entry page.
#include "frame/prompt.h"
#include "ui/aform.h"
#include "ui/treeview.h"
#include "uitest.h"

namespace vy::ui {
namespace {

// The entry page: counts its clicks and may refuse a change.
class entrypage : public QWidget, public sequencepage {
 public:
  void click() override {
    ++clicks;
    shown_frozen = frozen && frozen();
  }
  bool editrecord() override { return may_edit; }
  int clicks = 0;
  bool may_edit = true;
  bool shown_frozen = false;
  std::function<bool()> frozen;
};

class droptree : public oletreeview {
 public:
  using oletreeview::oletreeview;
  QTreeWidgetItem* drop_node(QTreeWidgetItem* n, const std::string& dragged) override {
    drops.push_back(key(n) + "<" + dragged);
    return oletreeview::drop_node(n, dragged);
  }
  std::vector<std::string> drops;
};

// R1 { C1, C2 { G1 } }, R2 { C3 }, R3: positions 1 to 7.
class ListTree : public test::UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    form_ = std::make_unique<aform>("lists");
    form_->savesettings = false;
    form_->resize(400, 300);
    form_->pframe = new apageframe(form_.get());
    form_->pframe->setGeometry(0, 0, 300, 300);
    auto* page1 = new QWidget;
    tree_ = new droptree(page1);
    tree_->setObjectName("oletreeview1");
    tree_->setGeometry(0, 0, 280, 260);
    entry_ = new entrypage;
    entry_->frozen = [this] { return form_->freeze().frozen(); };
    form_->pframe->addTab(page1, "Lists");
    form_->pframe->addTab(entry_, "Entry");
    buttons_ = new custlistupdwn(form_.get());
    buttons_->move(320, 10);
    form_->init();
    form_->initdone = true;
    form_->unlockform({}, {}, true);

    tree_->add_levelone("A", "R1");
    tree_->add_sublevel("L1", "01A", "x1", "C1", 3, 3);
    tree_->add_sublevel("L1", "01A", "x2", "C2", 3, 3);
    tree_->add_sublevel("L2", "L1x2", "g1", "G1", 3, 3);
    tree_->add_levelone("B", "R2");
    tree_->add_sublevel("L1", "01B", "x3", "C3", 3, 3);
    tree_->add_levelone("C", "R3");
    form_->show();
    QApplication::processEvents();
  }
  void TearDown() override {
    form_.reset();
    UiTest::TearDown();
  }
  void expand(const std::string& key, bool on = true) {
    tree_->expanding = true;
    tree_->find(key)->setExpanded(on);
    tree_->expanding = false;
  }
  int selected() {
    tree_->getselected();
    return tree_->position(tree_->find(tree_->selectednode));
  }

  std::unique_ptr<aform> form_;
  droptree* tree_ = nullptr;
  entrypage* entry_ = nullptr;
  custlistupdwn* buttons_ = nullptr;
};

TEST_F(ListTree, KeysAndOrder) {
  std::vector<std::string> keys;
  for (const QTreeWidgetItem* n : tree_->nodes()) keys.push_back(oletreeview::key(n));
  EXPECT_EQ(keys, (std::vector<std::string>{"01A", "L1x1", "L1x2", "L2g1", "01B", "L1x3", "01C"}));
  EXPECT_EQ(tree_->add_sublevel("L1", "nobody", "x", "lost", 3, 3), nullptr);
  EXPECT_EQ(tree_->count(), 7);
}

TEST_F(ListTree, OneUpAndOneDownPositions) {
  struct Case {
    std::vector<std::string> expanded;
    int from, up, down;
  };
  const Case cases[] = {
      {{"01A"}, 2, 1, 3},          // first child of an expanded root: up to the root
      {{"01A"}, 1, 1, 2},          // the first node: nowhere up; expanded: down to its child
      {{"01A"}, 3, 2, 4},          // C2 collapsed, no next sibling: down is the next node
      {{"01A"}, 5, 5, 7},          // above R2 the last node is G1 under collapsed C2: no move
      {{"01A", "L1x2"}, 5, 4, 7},  // with C2 open, up reaches G1
      {{}, 5, 1, 7},               // collapsed R1: up to it; R2 collapsed: down skips C3
      {{}, 3, 1, 4},               // previous sibling collapsed and its parent too: the parent
      {{}, 7, 5, 8},               // the last node: down lies beyond the tree
      {{"01B"}, 7, 6, 8},          // R2 open: up to its last child
  };
  for (const Case& c : cases) {
    for (const QTreeWidgetItem* n : tree_->nodes()) expand(oletreeview::key(n), false);
    for (const std::string& k : c.expanded) expand(k);
    EXPECT_EQ(buttons_->find1up(c.from), c.up) << c.from;
    EXPECT_EQ(buttons_->find1down(c.from), c.down) << c.from;
  }
}

TEST_F(ListTree, ButtonsMoveTheSelectionAndShowTheEntry) {
  frame::ScriptedPrompt answers;
  frame::PromptScope scope(answers);
  expand("01A");
  tree_->select(tree_->node(2));
  buttons_->imgOneUp->click();
  EXPECT_EQ(selected(), 1);
  EXPECT_EQ(entry_->clicks, 1);
  EXPECT_TRUE(entry_->shown_frozen);  // shown under the freeze, released afterwards
  EXPECT_FALSE(form_->freeze().frozen());
  EXPECT_TRUE(form_->commandclick);
  EXPECT_FALSE(tree_->expanding);

  buttons_->imgOneUp->click();  // at the top
  ASSERT_EQ(answers.asked.size(), 1u);
  EXPECT_EQ(answers.asked[0].number(), 5128);
  EXPECT_EQ(answers.asked[0].buttons, std::vector<std::string>{"Ok"});
  EXPECT_EQ(selected(), 1);

  buttons_->imgOneDown->click();
  EXPECT_EQ(selected(), 2);
  buttons_->imgAllDown->click();
  EXPECT_EQ(selected(), 7);
  buttons_->imgOneDown->click();  // at the bottom
  ASSERT_EQ(answers.asked.size(), 2u);
  EXPECT_EQ(answers.asked[1].number(), 5129);
  EXPECT_EQ(selected(), 7);

  buttons_->controlclicked("OneUp");  // R3 after collapsed R2
  EXPECT_EQ(selected(), 5);
  buttons_->imgOneDown->click();  // skips R2's children
  EXPECT_EQ(selected(), 7);
  buttons_->imgAllUp->click();
  EXPECT_EQ(selected(), 1);
  EXPECT_EQ(entry_->clicks, 8);
}

TEST_F(ListTree, NothingSelectedOrNothingToChange) {
  frame::ScriptedPrompt answers;
  frame::PromptScope scope(answers);
  tree_->outline->clearSelection();
  buttons_->controlclicked("OneDown");
  buttons_->controlclicked("OneUp");
  ASSERT_EQ(answers.asked.size(), 2u);
  EXPECT_EQ(answers.asked[0].number(), 5129);
  EXPECT_EQ(answers.asked[1].number(), 5128);

  entry_->may_edit = false;
  tree_->select(tree_->node(5));
  buttons_->controlclicked("AllUp");
  EXPECT_EQ(selected(), 5);
  EXPECT_EQ(entry_->clicks, 3);  // the entry is shown all the same
}

TEST_F(ListTree, SnapshotAndRestore) {
  expand("01A");
  expand("L1x2");
  tree_->select(tree_->find("L1x3"));
  EXPECT_EQ(tree_->getexpanded(), 7);
  tree_->getselected();
  EXPECT_EQ(tree_->selectednode, "L1x3");
  EXPECT_EQ(tree_->expandednodes[0].key, "01A");
  EXPECT_TRUE(tree_->expandednodes[0].expanded);
  EXPECT_EQ(tree_->expandednodes[0].children, 2);

  tree_->collapse_all();
  for (const QTreeWidgetItem* n : tree_->nodes()) EXPECT_FALSE(n->isExpanded()) << oletreeview::key(n);
  tree_->outline->clearSelection();
  tree_->setexpanded();
  EXPECT_TRUE(tree_->find("01A")->isExpanded());
  EXPECT_TRUE(tree_->find("L1x2")->isExpanded());
  EXPECT_TRUE(tree_->find("01B")->isExpanded());  // opened when C3 was selected
  EXPECT_FALSE(tree_->find("01C")->isExpanded());
  tree_->setselected();
  EXPECT_EQ(selected(), 6);

  tree_->selectednode = "gone";
  tree_->setselected();  // no such key: node 1
  EXPECT_EQ(tree_->selectednode, "01A");
  EXPECT_EQ(selected(), 1);
}

TEST_F(ListTree, AnEmptyTreeSnapshotsOneEmptyRow) {
  tree_->outline->clear();
  EXPECT_EQ(tree_->getexpanded(), 0);
  ASSERT_EQ(tree_->expandednodes.size(), 1u);
  EXPECT_EQ(tree_->expandednodes[0].key, "");
  tree_->getselected();
  ASSERT_EQ(tree_->selectednodes.size(), 1u);
  tree_->selectednode = "01A";
  tree_->setselected();
  EXPECT_EQ(tree_->selectednode, "");
}

TEST_F(ListTree, ExpandingANodeSelectsItUnlessRestoring) {
  tree_->select(tree_->node(7));
  tree_->find("01B")->setExpanded(true);  // the operator opens R2
  EXPECT_EQ(selected(), 5);
  tree_->select(tree_->node(7));
  tree_->expandednodes = {{"01A", true, 2}};
  tree_->setexpanded();
  EXPECT_EQ(selected(), 7);
}

TEST_F(ListTree, RightClickAndDrop) {
  expand("01A");
  QApplication::processEvents();
  tree_->select(tree_->node(2));
  auto at = [&](int position) { return tree_->outline->visualItemRect(tree_->node(position)).center(); };
  tree_->mousedown(Qt::RightButton, at(2));  // the selected node: nothing changes
  EXPECT_EQ(selected(), 2);
  tree_->mousedown(Qt::RightButton, at(3));
  EXPECT_EQ(selected(), 3);
  tree_->mousedown(Qt::LeftButton, {12, 34});
  EXPECT_EQ(tree_->MouseX, 12);
  EXPECT_EQ(tree_->MouseY, 34);

  tree_->drop_at(at(3));  // on the dragged node itself
  EXPECT_TRUE(tree_->drops.empty());
  tree_->x2Left = 5;
  tree_->drop_at(at(1) + QPoint(5, 0));
  EXPECT_EQ(tree_->drops, std::vector<std::string>{"01A<L1x2"});
}

TEST(ListTreeIcons, ShippedIconsOfTheDataFolder) {
  test::app();
  frame::Program p;
  p.datadir = VY_SOURCE_DIR "/data/";
  env().program = &p;
  oletreeview tree;
  ASSERT_EQ(tree.images.size(), 3u);
  for (const QIcon& icon : tree.images) EXPECT_FALSE(icon.pixmap(16).isNull());
  QTreeWidgetItem* root = tree.add_levelone("A", "R1");
  const QIcon shown = root->icon(0);
  EXPECT_NE(shown.pixmap(16, QIcon::Normal).toImage(), shown.pixmap(16, QIcon::Selected).toImage());
  env() = Env();
}

TEST_F(ListTree, ButtonTipsAndEnabling) {
  std::vector<std::string> tips;
  for (const acommandbutton* b : buttons_->buttons()) tips.push_back(b->toolTip().toStdString());
  EXPECT_EQ(tips, (std::vector<std::string>{"Move to top", "Move up one", "Move down one",
                                            "Move to bottom"}));
  buttons_->btnenable(false, "AllBtn");
  buttons_->btnenable(true, "OneDwn");
  std::string on;
  for (const acommandbutton* b : buttons_->buttons()) on += b->isEnabled() ? '1' : '0';
  EXPECT_EQ(on, "0010");
  buttons_->btnenable(false);  // no name: all four on, whatever the flag
  on.clear();
  for (const acommandbutton* b : buttons_->buttons()) on += b->isEnabled() ? '1' : '0';
  EXPECT_EQ(on, "1111");
}

}  // namespace
}  // namespace vy::ui
