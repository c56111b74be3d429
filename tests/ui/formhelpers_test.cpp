// Shortcut menus, opening forms once, and the Window menu's action.
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QTimer>
#include <QWidgetAction>

#include "ui/aform.h"
#include "ui/env.h"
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

TEST(MenuColours, MenuAndRowLetters) {
  struct Case {
    char letter;
    std::optional<MenuColours> menu, row;
  };
  const MenuColours green{0xFFFFFF, 0x00915A}, red{0xFFFFFF, 0xFF0000}, yellow{0, 0xFFFF00};
  const Case cases[] = {
      {0, std::nullopt, std::nullopt},
      {'G', green, green},
      {'R', red, red},
      {'Y', yellow, yellow},
      {'X', yellow, std::nullopt},  // an unknown letter: yellow menu, but a row keeps the menu's
  };
  for (const Case& c : cases) {
    EXPECT_EQ(menu_colours(c.letter), c.menu) << c.letter;
    EXPECT_EQ(row_colours(c.letter), c.row) << c.letter;
  }
}

TEST_F(FormHelpers, ColouredRowsShowTheirColoursAndAreChosenByClick) {
  int urgent = 0;
  std::vector<MenuRow> rows{{"Plain"}, {"Urgent", [&] { ++urgent; }}, {"Odd"}};
  rows[1].colour = 'R';
  rows[2].colour = 'Q';
  QTimer::singleShot(0, [] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    const QList<QAction*> bars = menu->actions();
    ASSERT_EQ(bars.size(), 3);
    EXPECT_EQ(qobject_cast<QWidgetAction*>(bars[0]), nullptr);
    EXPECT_EQ(qobject_cast<QWidgetAction*>(bars[2]), nullptr);
    auto* row = qobject_cast<QWidgetAction*>(bars[1]);
    ASSERT_NE(row, nullptr);
    QWidget* label = row->defaultWidget();
    EXPECT_TRUE(label->styleSheet().contains("#ff0000"));
    EXPECT_TRUE(label->styleSheet().contains("color: #ffffff"));
    const QPointF at(2, 2);
    QMouseEvent click(QEvent::MouseButtonRelease, at, label->mapToGlobal(at), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(label, &click);
  });
  std::string chosen;
  EXPECT_TRUE(showmenu(rows, {}, {}, &chosen));
  EXPECT_EQ(urgent, 1);
  EXPECT_EQ(chosen, "Urgent");
}

TEST_F(FormHelpers, RefreshSkipsFrozenBusyAndMinimisedForms) {
  const auto plain = window("plain", "Plain");
  plain->initdone = true;
  plain->unlockform({}, {}, true);
  EXPECT_TRUE(redraws(*plain));
  const auto loading = window("loading", "Loading");  // still frozen: never initialised
  EXPECT_FALSE(redraws(*loading));
  plain->refreshing = true;
  EXPECT_FALSE(redraws(*plain));
  plain->refreshing = false;
  plain->commandclick = true;
  EXPECT_FALSE(redraws(*plain));
  plain->commandclick = false;
  plain->setUpdatesEnabled(false);  // held by a busy window
  EXPECT_FALSE(redraws(*plain));
  plain->setUpdatesEnabled(true);
  plain->showMinimized();
  EXPECT_FALSE(redraws(*plain));
  refreshforms();  // nothing to assert beyond not touching the frozen ones
  EXPECT_FALSE(loading->updatesEnabled());
}

TEST_F(FormHelpers, ReleasingTheToolbarClearsItsCheckMark) {
  QMenuBar bar;
  QMenu* help = bar.addMenu("&Help");
  help->setObjectName("help");
  help->addAction("About");
  QAction* toolbar = help->addAction(" &Toolbar ");
  toolbar->setCheckable(true);
  toolbar->setChecked(true);

  releasetoolbar();  // no toolbar: nothing happens
  EXPECT_TRUE(toolbar->isChecked());

  QPointer<QWidget> tools = new QWidget;
  env().tbutilities = tools;
  env().mtoolbarbar = true;
  releasetoolbar();
  EXPECT_FALSE(toolbar->isChecked());
  EXPECT_FALSE(env().mtoolbarbar);
  EXPECT_TRUE(tools.isNull());
}

}  // namespace
}  // namespace vy::ui
