// The base form: placement kept in design units and fitted to the host, the resize rule and
// the single-owner freeze.
#include <QKeyEvent>

#include "ui/aform.h"
#include "ui/controls.h"
#include "uitest.h"

namespace vy::ui {
namespace {

class Forms : public test::UiTest {
 protected:
  // A host window VYCOMM whose work area is `height` - MB - CAP by `width`.
  std::unique_ptr<aform> host(int height, int width) {
    auto h = std::make_unique<aform>("VYCOMM");
    h->savesettings = false;
    h->setGeometry(0, 0, width, height);
    return h;
  }

  static void open(aform& f) {
    f.init();
    f.initdone = true;
    f.unlockform({}, {}, true);
  }

  std::string stored(const char* form, const char* key) {
    return settings().get(form, key, std::string_view());
  }
};

TEST_F(Forms, PlacementIsStoredInDesignUnits) {
  scale(1.5, 2);
  {
    aform f("orders");
    f.setGeometry(10, 20, 300, 200);
    open(f);
    EXPECT_EQ(f.geometry(), QRect(20, 30, 600, 300));
    f.setGeometry(40, 60, 640, 330);
  }
  EXPECT_EQ(stored("orders", "Top"), "   40.00");
  EXPECT_EQ(stored("orders", "Left"), "   20.00");
  EXPECT_EQ(stored("orders", "Height"), "  220.00");
  EXPECT_EQ(stored("orders", "Width"), "  320.00");

  aform again("orders");
  again.setGeometry(10, 20, 300, 200);
  open(again);
  EXPECT_EQ(again.geometry(), QRect(40, 60, 640, 330));
}

TEST_F(Forms, LargePlacementIsShrunkIntoTheHostAndSavedUnshrunk) {
  const auto main = host(700, 800);
  const WorkArea area = work_area_for(aform("probe"));
  const Metrics m = metrics();
  ASSERT_EQ(area.height, 700 - m.menu_bar - m.caption);
  ASSERT_EQ(area.width, 800);

  settings().set("report", "Top", std::string_view("  100.00"));
  settings().set("report", "Left", std::string_view("   50.00"));
  settings().set("report", "Height", std::string_view("  900.00"));
  settings().set("report", "Width", std::string_view(" 1000.00"));
  {
    aform f("report");
    f.setGeometry(0, 0, 300, 200);
    open(f);
    const QRect g = f.geometry();
    EXPECT_GT(f.hgtadjust, 0);
    EXPECT_GT(f.wthadjust, 0);
    EXPECT_LE(g.y() + g.height(), area.height);
    EXPECT_LE(g.x() + g.width(), area.width);
    EXPECT_LT(g.height(), 900);
  }
  EXPECT_NEAR(std::stod(stored("report", "Top")), 100, 1);
  EXPECT_NEAR(std::stod(stored("report", "Left")), 50, 1);
  EXPECT_NEAR(std::stod(stored("report", "Height")), 900, 1);
  EXPECT_NEAR(std::stod(stored("report", "Width")), 1000, 1);
}

TEST_F(Forms, OverhangingPlacementSlidesUpToEndTenAboveTheBottom) {
  const auto main = host(600, 800);
  const WorkArea area = work_area_for(aform("probe"));
  settings().set("notes", "Top", std::string_view("  500.00"));
  settings().set("notes", "Left", std::string_view("   10.00"));
  settings().set("notes", "Height", std::string_view("  200.00"));
  settings().set("notes", "Width", std::string_view("  300.00"));
  aform f("notes");
  f.setGeometry(0, 0, 300, 200);
  open(f);
  EXPECT_EQ(f.geometry(), QRect(10, area.height - 200 - 10, 300, 200));
  EXPECT_EQ(f.hgtadjust, 0);
}

TEST_F(Forms, WithoutHostTheWorkAreaIsAMaximisedWindow) {
  const Metrics m = metrics();
  const WorkArea area = work_area_for(aform("lonely"));
  EXPECT_EQ(area.height, m.max_height);
  EXPECT_EQ(area.width, m.max_width);
}

TEST_F(Forms, ClosingTheMainWindowSavesItsHeightLessTheMenuBar) {
  {
    aform f("VYCOMM");
    f.setGeometry(0, 0, 400, 300);
    open(f);
  }
  EXPECT_NEAR(std::stod(stored("VYCOMM", "Height")), 300 - metrics().menu_bar, 0.01);
}

TEST_F(Forms, ResizeMovesAnchoredControlsByTheGrowth) {
  aform f("grow");
  f.savesettings = false;
  f.setGeometry(0, 0, 300, 200);
  auto* ok = new acommandbutton(&f);
  ok->setGeometry(200, 150, 80, 24);
  ok->movetype = 3;
  auto* list = new alistbox(&f);
  list->setGeometry(10, 10, 100, 100);
  list->movetype = 12;
  open(f);
  f.resize(340, 240);
  f.resize_rule();
  EXPECT_EQ(ok->geometry(), QRect(240, 190, 80, 24));
  EXPECT_EQ(list->geometry(), QRect(10, 10, 140, 140));
  EXPECT_EQ(*f.BaseHeight, 240);

  f.resize(341, 241);  // odd growth is evened out
  f.resize_rule();
  EXPECT_EQ(f.width(), 342);
  EXPECT_EQ(ok->geometry(), QRect(242, 192, 80, 24));
}

TEST_F(Forms, FreezeHasOneOwnerWhileAMainWindowIsOpen) {
  aform mainpoll("MAINPOLL");
  aform f("edit");
  open(f);
  EXPECT_FALSE(f.freeze().frozen());
  f.lockform("grid");
  f.unlockform("grid");  // while the program loads only a forced release counts
  EXPECT_TRUE(f.freeze().frozen());
  f.unlockform({}, {}, true);
  program().ploadinglink = false;
  f.lockform("grid");
  f.lockform("other");
  EXPECT_EQ(f.freeze().owner(), "EDIT.GRID");
  f.unlockform("other");
  EXPECT_TRUE(f.freeze().frozen());
  f.unlockform("grid");
  EXPECT_FALSE(f.freeze().frozen());
}

TEST_F(Forms, FormWhoseInitialisationNeverEndsStaysFrozen) {
  aform f("stuck");
  f.init();
  EXPECT_TRUE(f.freeze().frozen());
  EXPECT_FALSE(f.updatesEnabled());
}

TEST_F(Forms, EscapeClosesTheForm) {
  aform f("esc");
  open(f);
  f.show();
  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QCoreApplication::sendEvent(&f, &esc);
  EXPECT_FALSE(f.isVisible());
}

TEST_F(Forms, FormLoadedWithoutSettingsCreatesThemAndReleasesThemWhenItCloses) {
  env().settings = nullptr;
  {
    aform first("first");
    ASSERT_NE(env().settings, nullptr);
    EXPECT_TRUE(first.Settings_Open);
    Settings* created = env().settings;
    {
      aform second("second");  // finds them and leaves them to the first
      EXPECT_FALSE(second.Settings_Open);
    }
    EXPECT_EQ(env().settings, created);
    first.setGeometry(30, 40, 300, 200);
    open(first);
    first.setGeometry(30, 40, 320, 210);
  }
  EXPECT_EQ(env().settings, nullptr);
  // The placement went out through them before they were released.
  EXPECT_EQ(stored("first", "Width"), "  320.00");
}

TEST_F(Forms, RestoredMainWindowFillsTheScreenUnlessACaptureRuns) {
  const Metrics m = metrics();
  const Extent full = main_window_size(m.max_height, m.max_width, m.menu_bar);
  EXPECT_EQ(full, (Extent{m.max_height - 5 - m.menu_bar, m.max_width - 5}));

  scale(1.5, 1.5);
  aform mainpoll("MAINPOLL");
  mainpoll.savesettings = false;
  mainpoll.setGeometry(0, 0, 200, 100);
  open(mainpoll);
  EXPECT_EQ(mainpoll.size(), QSize(300, 150));  // the first layout scales the design
  mainpoll.adjust_size(true);
  EXPECT_EQ(mainpoll.size(), QSize(full.width, full.height));
  EXPECT_EQ(mainpoll.maximumSize(), QSize(full.width, full.height));

  env().mscapture = true;
  mainpoll.adjust_size(true);
  EXPECT_EQ(mainpoll.size(), QSize(300, 150));
  EXPECT_EQ(mainpoll.maximumSize(), QSize(300, 150));

  aform other("orders");  // any other form restores to its scaled design size
  other.savesettings = false;
  other.setGeometry(0, 0, 200, 100);
  open(other);
  env().mscapture = false;
  other.adjust_size(true);
  EXPECT_EQ(other.size(), QSize(300, 150));
}

TEST_F(Forms, GettingTheFocusEndsOtherFormsFreezesAndReadsConfirmEdit) {
  aform mainpoll("MAINPOLL");
  aform orders("orders"), edit("edit");
  open(orders);
  open(edit);
  orders.show();
  orders.lockform("grid");
  edit.lockform("grid");
  settings().set("VyCommon", "ConfirmEdit", std::string_view("T"));

  QEvent activate(QEvent::WindowActivate);
  QCoreApplication::sendEvent(&edit, &activate);
  EXPECT_FALSE(orders.freeze().frozen());  // released by force, though a main window is open
  EXPECT_TRUE(edit.freeze().frozen());     // its own freeze is its own business
  EXPECT_TRUE(env().confirmedit);

  settings().set("VyCommon", "ConfirmEdit", std::string_view("F"));
  edit.gotfocus();
  EXPECT_FALSE(env().confirmedit);
}

TEST_F(Forms, TheEditMenuFollowsTheGridOfTheFormWithTheFocus) {
  aform plain("plain");
  plain.gotfocus();
  EXPECT_FALSE(env().meditoff.has_value());  // not declared: left alone

  env().meditoff = false;
  plain.gotfocus();
  EXPECT_EQ(env().meditoff, false);  // no grid

  aform direct("direct");
  QWidget grid(&direct);
  grid.setProperty("cpmenuoff", true);
  direct.grid = &grid;
  direct.gotfocus();
  EXPECT_EQ(env().meditoff, true);
  QEvent deactivate(QEvent::WindowDeactivate);
  QCoreApplication::sendEvent(&direct, &deactivate);
  EXPECT_EQ(env().meditoff, false);

  aform paged("paged");
  auto* frame = new apageframe(&paged);
  auto* page = new QWidget;
  frame->addTab(new QWidget, "Orders");
  frame->addTab(page, "Items");
  auto* page_grid = new QWidget(page);
  page_grid->setObjectName("grid");
  page_grid->setProperty("cpmenuoff", true);
  paged.pframe = frame;
  paged.gotfocus();
  EXPECT_EQ(env().meditoff, true);
  paged.lostfocus();
  EXPECT_EQ(env().meditoff, false);
}

}  // namespace
}  // namespace vy::ui
