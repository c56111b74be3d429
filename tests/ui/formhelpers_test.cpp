// Shortcut menus, opening forms once, and the Window menu's action.
#include <QApplication>
#include <QMenu>
#include <QTimer>

#include "ui/aform.h"
#include "ui/formhelpers.h"
#include "uitest.h"

namespace vy::ui {
namespace {

class FormHelpers : public test::UiTest {
 protected:
  // Once the menu is up, picks the row with this prompt, or closes the menu when empty.
  static void pick_later(const QString& prompt) {
    QTimer::singleShot(0, [prompt] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      ASSERT_NE(menu, nullptr);
      for (QAction* a : menu->actions())
        if (!prompt.isEmpty() && a->text() == prompt) {
          menu->setActiveAction(a);
          a->trigger();
          menu->close();
          return;
        }
      menu->close();
    });
  }

  static std::unique_ptr<aform> window(const char* name, const char* caption) {
    auto f = std::make_unique<aform>(name);
    f->savesettings = false;
    f->setWindowTitle(caption);
    f->show();
    return f;
  }
};

TEST_F(FormHelpers, ShowMenuRunsTheChosenRowOrTheDefault) {
  std::string chosen = "stale";
  EXPECT_FALSE(showmenu({}, {}, {}, &chosen));
  EXPECT_EQ(chosen, "");

  int own = 0, fallback = 0;
  const std::vector<MenuRow> rows{{"Edit", [&] { ++own; }}, {"\\-"}, {"Delete"}};
  pick_later("Edit");
  EXPECT_TRUE(showmenu(rows, [&] { ++fallback; }, {}, &chosen));
  EXPECT_EQ(own, 1);
  EXPECT_EQ(chosen, "Edit");
  pick_later("Delete");
  EXPECT_TRUE(showmenu(rows, [&] { ++fallback; }, {}, &chosen));
  EXPECT_EQ(fallback, 1);

  pick_later("Delete");  // no action and no default: the caller reads the prompt
  EXPECT_FALSE(showmenu(rows, {}, {}, &chosen));
  EXPECT_EQ(chosen, "Delete");
  pick_later("");  // Esc or a click outside
  EXPECT_FALSE(showmenu(rows, [&] { ++fallback; }, {}, &chosen));
  EXPECT_EQ(chosen, "");
  EXPECT_EQ(fallback, 1);
}

TEST_F(FormHelpers, StartFormOpensOnceAndRestoresAMinimisedWindow) {
  int created = 0;
  std::string passed;
  auto create = [&](const std::string& args) -> aform* {
    ++created;
    passed = args;
    auto* f = new aform("ports");
    f->savesettings = false;
    return f;
  };
  startform("ports.scx with 5, \"x\"", create);
  EXPECT_EQ(created, 1);
  EXPECT_EQ(passed, " 5, \"x\"");
  aform* open = find_form("PORTS");
  ASSERT_NE(open, nullptr);
  open->showMinimized();
  startform("Ports", create);
  EXPECT_EQ(created, 1);
  EXPECT_FALSE(open->isMinimized());
  delete open;
}

TEST_F(FormHelpers, WindowBarRaisesEveryWindowOfThatCaption) {
  auto a = window("orders1", "Orders: open");
  auto b = window("orders2", "Orders");
  auto c = window("ports", "Ports");
  a->showMinimized();
  b->showMinimized();
  c->showMinimized();
  windowpopup("2  orders", "CORVANE");
  EXPECT_FALSE(a->isMinimized());
  EXPECT_FALSE(b->isMinimized());
  EXPECT_TRUE(c->isMinimized());
}

TEST_F(FormHelpers, MainWindowBarMinimisesTheOthers) {
  auto main = window("VYCOMM", "CORVANE");
  auto other = window("ports", "Ports");
  auto top = window("notice", "Notice");
  top->setWindowFlag(Qt::WindowStaysOnTopHint);
  top->show();
  main->showMinimized();
  windowpopup("1  CORVANE", "CORVANE");
  EXPECT_TRUE(other->isMinimized());
  EXPECT_FALSE(top->isMinimized());
  EXPECT_FALSE(main->isMinimized());
}

}  // namespace
}  // namespace vy::ui
