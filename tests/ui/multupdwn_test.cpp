// The record navigation buttons over a table on disk with an order and a filter.
#include <QContextMenuEvent>

#include "platform/table/session.h"
#include "settings/settings.h"
#include "ui/aform.h"
#include "ui/multupdwn.h"
#include "uitest.h"

namespace vy::ui {
namespace {

// Drives the navigation buttons both as a record mover and as a widget. The Navigation fixture
// builds a table on disk in a session, puts an order and a filter on it, and checks where
// move_record() or a button click leaves the current record. NavigationButtons needs no table and
// covers tips, enabling, pictures, the shortcut menu and scaling.
class Navigation : public test::UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    const std::string file = (root_ / "orders.dbf").string();
    table::Table::create(file, {{"N", 'N', 4}, {"NAME", 'C', 10}});
    table::WorkArea& a = s_.use(file);
    // Stored backwards, so record numbers and places in the order differ; 30 rows filtered out.
    for (int n = 130; n >= 1; --n)
      a.append({{"N", Value::number(n)}, {"NAME", Value::text("r" + std::to_string(n))}});
    a.table().createTag("N", "N");
    a.setOrder("N");
    a.setFilter("N <= 100");
    // Comes last, so that the order and the filter decide which record is the top: N 1, the last
    // one stored.
    a.goTop();
  }
  // The place in the order of the current record (its N).
  int at() { return static_cast<int>(s_.current()->field("N").asNumber()); }
  void go_to(int n) {
    table::WorkArea& a = *s_.current();
    // seek() looks the number up in the active order, so the order on N must be set. A failed
    // ASSERT leaves only this helper, not the calling test.
    ASSERT_TRUE(a.seek(Value::number(n)));
  }
  table::Session s_;
};

TEST_F(Navigation, MovesStayWithinTheFirstAndTheLastRecord) {
  struct Case {
    int from;
    const char* move;
    int to;
    int direction;
  };
  // With an interval of 10, going up from 15 gives 5, while from 5 it stops at 1; going down from
  // 95 stops at 100. The direction tells which way was asked, not whether the record moved:
  // MultiUp on record 1 still gives -1.
  const Case cases[] = {
      {15, "MultiUp", 5, -1},   {5, "MultiUp", 1, -1},    {11, "MultiUp", 1, -1},
      {1, "MultiUp", 1, -1},    {50, "MultiDown", 60, 1}, {95, "MultiDown", 100, 1},
      {90, "MultiDown", 100, 1}, {100, "MultiDown", 100, 1}, {1, "OneUp", 1, -1},
      {2, "OneUp", 1, -1},      {100, "OneDown", 100, 1}, {99, "OneDown", 100, 1},
      {50, "AllUp", 1, -1},     {50, "AllDown", 100, 1},  {50, "Sideways", 50, 0},
      {50, "OneDwn", 50, 0},  // the enabling name is no move
  };
  for (const Case& c : cases) {
    go_to(c.from);
    EXPECT_EQ(move_record(*s_.current(), c.move, 10), c.direction) << c.from << " " << c.move;
    EXPECT_EQ(at(), c.to) << c.from << " " << c.move;
    // A move that runs past the last record must come back onto it, not rest at the end of the
    // file.
    EXPECT_FALSE(s_.current()->eof()) << c.from << " " << c.move;
  }
}

TEST_F(Navigation, TheIntervalIsAProperty) {
  go_to(50);
  multupdwn nav;
  nav.session = &s_;
  nav.multinterval = 3;
  EXPECT_EQ(nav.controlclicked("MultiUp"), -1);
  EXPECT_EQ(at(), 47);
  // Clicks use the same interval as controlclicked(): 47 + 3 + 3 = 53.
  nav.imgMultiDown->click();
  nav.imgMultiDown->click();
  EXPECT_EQ(at(), 53);
  nav.imgAllDown->click();
  EXPECT_EQ(at(), 100);
  EXPECT_EQ(s_.current()->recno(), 31u);  // N 100 is the 31st stored row
}

TEST_F(Navigation, AnEmptyTableStaysAtItsEnd) {
  table::WorkArea& a = *s_.current();
  // N runs only to 130, so no record passes and goTop() ends at the end of the file.
  a.setFilter("N > 500");
  a.goTop();
  for (const char* move : {"AllUp", "MultiUp", "OneUp", "OneDown", "MultiDown", "AllDown"}) {
    const int want = std::string(move).find("Up") != std::string::npos ? -1 : 1;
    EXPECT_EQ(move_record(a, move, 10), want) << move;
    EXPECT_TRUE(a.eof()) << move;
  }
}

TEST_F(Navigation, WithoutASelectedTableNothingMoves) {
  multupdwn nav;
  // No session is set, yet the direction is still returned; an unknown name gives 0.
  EXPECT_EQ(nav.controlclicked("OneDown"), 1);
  EXPECT_EQ(nav.controlclicked("x"), 0);
}

class NavigationButtons : public test::UiTest {};

// Lists the tips in the order of buttons(), from the top button to the bottom one, so index 1 is
// the "up by several" button.
std::vector<std::string> tips(const multupdwn& nav) {
  std::vector<std::string> out;
  for (const acommandbutton* b : nav.buttons()) out.push_back(b->toolTip().toStdString());
  return out;
}

TEST_F(NavigationButtons, TipsComeFromThePropertiesUnlessEmpty) {
  aform form("nav_form");
  // The form is the Qt parent and deletes the control, so it is created with new and never deleted
  // here.
  auto* nav = new multupdwn(&form);
  nav->notranslate = true;
  nav->mdwntip.clear();  // that button keeps its own tip
  form.init();
  EXPECT_EQ(tips(*nav), (std::vector<std::string>{"Top", "Up 10", "Up one", "Down One", "Down 10",
                                                  "Bottom"}));
  nav->muptip = "Ten back";
  // Carries the changed property over to the button after init() has already set the tips.
  nav->btntips();
  EXPECT_EQ(tips(*nav)[1], "Ten back");
  for (const acommandbutton* b : nav->buttons()) EXPECT_TRUE(b->text().isEmpty());
}

TEST_F(NavigationButtons, ARightClickOnAButtonOpensTheFormsShortcutMenu) {
  aform form("nav_form");
  int menus = 0;
  // A counter stands in for the menu, so the test sees that the click reached the form exactly
  // once.
  form.Popup = [&] { ++menus; };
  auto* nav = new multupdwn(&form);
  form.init();
  form.show();
  QContextMenuEvent click(QContextMenuEvent::Mouse, {5, 5}, nav->imgMultiUp->mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(nav->imgMultiUp, &click);
  EXPECT_EQ(menus, 1);
}

TEST_F(NavigationButtons, EnablingByName) {
  multupdwn nav;
  auto enabled = [&] {
    std::string out;
    for (const acommandbutton* b : nav.buttons()) out += b->isEnabled() ? '1' : '0';
    return out;
  };
  nav.btnenable(false, "OneDown");  // the move's name, not the button's
  EXPECT_EQ(enabled(), "111111");
  nav.btnenable(false, "OneDwn");
  nav.btnenable(false, "MultiDwn");
  // Positions four and five are off: the one-down and the multi-down button. The earlier call with
  // "OneDown" changed nothing.
  EXPECT_EQ(enabled(), "111001");
  nav.btnenable(false, "AllBtn");
  EXPECT_EQ(enabled(), "000000");
  // Turns on all six, whether they were disabled singly or together.
  nav.btnenable(true, "AllBtn");
  EXPECT_EQ(enabled(), "111111");
  nav.btnenable(false, "Nothing");
  EXPECT_EQ(enabled(), "111111");
}

TEST_F(NavigationButtons, ShippedPicturesForBothStates) {
  program().progdir = VY_SOURCE_DIR "/data/pictures/";
  multupdwn nav;
  for (const acommandbutton* b : nav.buttons()) {
    const QImage on = b->icon().pixmap(16, QIcon::Normal).toImage();
    const QImage off = b->icon().pixmap(16, QIcon::Disabled).toImage();
    EXPECT_FALSE(on.isNull()) << b->objectName().toStdString();
    EXPECT_NE(on, off) << b->objectName().toStdString();  // its own disabled picture
  }
}

TEST_F(NavigationButtons, TheDownOneButtonIsScaledOnce) {
  scale(1.5, 2);
  aform form("nav_form");
  auto* nav = new multupdwn(&form);
  // Set before init(), which scales it: width 24 * 2 = 48 and height 144 * 1.5 = 216, so each of
  // the six buttons is 36 high. The third then starts at 72 and the fourth at 108.
  nav->setGeometry(10, 10, 24, 144);
  form.init();
  EXPECT_EQ(nav->imgOneUp->geometry(), QRect(0, 72, 48, 36));
  EXPECT_EQ(nav->imgOneDown->geometry(), QRect(0, 108, 48, 36));
  // Scaling a second time would make the buttons 54 high (36 * 1.5).
  nav->adjust_size();  // a second layout does not compound either
  EXPECT_EQ(nav->imgOneUp->geometry(), QRect(0, 72, 48, 36));
  EXPECT_EQ(nav->imgOneDown->geometry(), QRect(0, 108, 48, 36));
}

}  // namespace
}  // namespace vy::ui
