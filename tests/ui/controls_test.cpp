// Base controls: scaling, anchoring inside containers, persisted values, right clicks.
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QRadioButton>
#include <QTabBar>

#include "frame/texts.h"
#include "ui/aform.h"
#include "ui/controls.h"
#include "ui/screeninfo.h"
#include "uitest.h"

namespace vy::ui {
namespace {

class Controls : public test::UiTest {};

TEST_F(Controls, ScalingTwiceGivesTheSameGeometry) {
  scale(1.5, 2);
  aform form("scaleform");
  auto* box = new atextbox(&form);
  box->setGeometry(20, 10, 100, 22);
  QFont f = box->font();
  f.setPointSize(8);
  box->setFont(f);
  box->adjust_size();
  const QRect once = box->geometry();
  box->adjust_size();
  EXPECT_EQ(box->geometry(), once);
  EXPECT_EQ(once, QRect(40, 15, 200, 33));
  EXPECT_EQ(box->font().pointSize(), 12);
}

TEST_F(Controls, ScaleOneLeavesEverythingAsDesigned) {
  aform form("plainform");
  auto* combo = new acombobox(&form);
  combo->setGeometry(5, 6, 120, 24);
  combo->columnwidths = "75,150";
  combo->adjust_size();
  EXPECT_EQ(combo->geometry(), QRect(5, 6, 120, 24));
  EXPECT_EQ(combo->columnwidths, "75,150");
}

TEST_F(Controls, ComboColumnWidthsScaleFromTheDesignOnce) {
  scale(1, 1.5);
  aform form("comboform");
  auto* combo = new acombobox(&form);
  combo->columnwidths = "75,150";
  combo->adjust_size();
  combo->adjust_size();
  EXPECT_EQ(combo->columnwidths, "113,225");
}

TEST_F(Controls, ContainerMovesItsChildrenByTheirBits) {
  aform form("boxform");
  auto* box = new acontainer(&form);
  box->setGeometry(0, 0, 200, 100);
  auto* child = new alabel(box);
  child->setGeometry(10, 10, 50, 20);
  child->movetype = 19;
  auto* still = new alabel(box);
  still->setGeometry(70, 10, 50, 20);
  box->move_to(0, 0, 230, 140);
  EXPECT_EQ(child->geometry(), QRect(40, 30, 50, 20));  // 30 right, 20 down
  EXPECT_EQ(still->geometry(), QRect(70, 10, 50, 20));
  EXPECT_EQ(box->geometry(), QRect(0, 0, 230, 140));

  box->containermovetype = 0;
  box->move_to(5, 5, 300, 200);
  EXPECT_EQ(child->geometry(), QRect(40, 30, 50, 20));
  EXPECT_EQ(box->geometry(), QRect(5, 5, 300, 200));
}

TEST_F(Controls, CheckBoxRemembersMixedAndIgnoresOtherTexts) {
  {
    aform form("optform");
    auto* check = new acheckbox(&form);
    check->setObjectName("chkAll");
    check->savesettings = true;
    form.init();
    check->set_value(Value::number(2));
  }
  EXPECT_EQ(settings().get("optform", "chkAll", std::string_view()), "Mixed");
  {
    aform form("optform");
    auto* check = new acheckbox(&form);
    check->setObjectName("chkAll");
    check->savesettings = true;
    form.init();
    EXPECT_EQ(check->value().asNumber(), 2);
  }
  settings().set("optform", "chkAll", std::string_view("Perhaps"));
  aform form("optform");
  auto* check = new acheckbox(&form);
  check->setObjectName("chkAll");
  check->savesettings = true;
  check->setCheckState(Qt::Checked);
  form.init();
  EXPECT_EQ(check->value().asNumber(), 1);  // the designed value stays
}

TEST_F(Controls, SpinnerAndTextBoxValuesComeBackUnderTheParentPath) {
  struct Built {
    aspinner* spin;
    atextbox* text;
  };
  // The same form twice: once to store the values, once to read them back.
  auto build = [](aform& form) {
    auto* top = new acontainer(&form);
    top->setObjectName("cntTop");
    auto* spin = new aspinner(top);
    spin->setObjectName("spnCount");
    spin->savesettings = true;
    spin->setDecimals(1);
    auto* text = new atextbox(&form);
    text->setObjectName("txtDue");
    text->designed = Value::date({});
    text->savesettings = true;
    form.init();
    return Built{spin, text};
  };
  {
    aform form("numform");
    Built b = build(form);
    b.spin->setValue(12.6);
    b.text->set_value(Value::date(Date::fromYmd(2026, 12, 24)));
  }
  EXPECT_EQ(settings().get("numform.cntTop", "spnCount", std::string_view()), "        13");
  EXPECT_EQ(settings().get("numform", "txtDue", std::string_view()), "12/24/2026");
  aform form("numform");
  Built b = build(form);
  EXPECT_EQ(b.spin->QDoubleSpinBox::value(), 13);
  EXPECT_EQ(b.text->value().asDate(), Date::fromYmd(2026, 12, 24));
}

TEST_F(Controls, CaptionsAreTranslatedAndTheDesignKept) {
  frame::set_text_provider({nullptr, [](const std::string& c) { return "T:" + c; }});
  aform form("capform");
  auto* button = new acommandbutton(&form);
  button->setText("Close");
  form.init();
  EXPECT_EQ(button->origcaption, "Close");
  EXPECT_EQ(button->text().toStdString(), "T:Close");
  frame::set_text_provider({});
}

TEST_F(Controls, RightClickOpensTheFormsMenuOnlyWhereThereIsOne) {
  aform form("clickform");
  auto* label = new alabel(&form);
  int menus = 0;
  QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(1, 1), QPoint(1, 1));
  QCoreApplication::sendEvent(label, &click);
  EXPECT_EQ(menus, 0);
  form.Popup = [&] { ++menus; };
  QCoreApplication::sendEvent(label, &click);
  EXPECT_EQ(menus, 1);
}

}  // namespace
}  // namespace vy::ui

namespace vy::ui {
namespace {

TEST_F(Controls, SettingsTakeTheScreenAndColoursFromTheToolkit) {
  install_screen_info();
  Settings s;
  setScreenInfoSource(nullptr);
  const QColor face = QApplication::palette().color(QPalette::Active, QPalette::Button);
  EXPECT_EQ(s.Color(15), face.red() + face.green() * 256 + face.blue() * 65536);
  EXPECT_DOUBLE_EQ(s.SaveWidth, QGuiApplication::primaryScreen()->size().width() / 640.0);
}

}  // namespace
}  // namespace vy::ui


namespace vy::ui {
namespace {

TEST_F(Controls, OptionGroupScalesEachButtonOnceAndRemembersTheChoice) {
  scale(2, 1.5);
  {
    aform form("pickform");
    auto* group = new aoptiongroup(&form);
    group->setObjectName("optUnits");
    group->setGeometry(10, 10, 200, 80);
    group->savesettings = true;
    auto* inch = new QRadioButton("Inches", group);
    inch->setGeometry(4, 4, 80, 20);
    auto* mm = new QRadioButton("Millimetres", group);
    mm->setGeometry(4, 30, 80, 20);
    form.init();
    group->adjust_size();
    EXPECT_EQ(mm->geometry(), QRect(6, 60, 120, 40));
    EXPECT_EQ(group->geometry(), QRect(15, 20, 300, 160));
    mm->setChecked(true);
  }
  EXPECT_EQ(settings().get("pickform", "optUnits", std::string_view()), "         2");
  aform form("pickform");
  auto* group = new aoptiongroup(&form);
  group->setObjectName("optUnits");
  group->savesettings = true;
  new QRadioButton("Inches", group);
  auto* mm = new QRadioButton("Millimetres", group);
  form.init();
  EXPECT_TRUE(mm->isChecked());
}

TEST(PageCaptionLook, MarkedPageBoldDisabledPagesGrey) {
  EXPECT_EQ(page_caption_look(2, 2, true), (PageCaptionLook{true, 0x000000}));
  EXPECT_EQ(page_caption_look(1, 2, true), (PageCaptionLook{false, 0x000000}));
  EXPECT_EQ(page_caption_look(3, 2, false), (PageCaptionLook{false, 0x808080}));
  EXPECT_EQ(page_caption_look(2, 2, false), (PageCaptionLook{true, 0x808080}));
}

TEST_F(Controls, PageCaptionsMarkOnePageAtATime) {
  apageframe frame;
  frame.addTab(new QWidget, "Orders");
  frame.addTab(new QWidget, "Items");
  frame.addTab(new QWidget, "Bundles");
  frame.setTabEnabled(2, false);
  frame.pagecaptions(2);
  EXPECT_FALSE(frame.grab().isNull());  // draws the bold caption
  EXPECT_FALSE(frame.caption_bold(0));
  EXPECT_TRUE(frame.caption_bold(1));
  EXPECT_EQ(frame.tabBar()->tabTextColor(0), QColor(0, 0, 0));
  EXPECT_EQ(frame.tabBar()->tabTextColor(2), QColor(128, 128, 128));
  frame.pagecaptions(1);
  EXPECT_TRUE(frame.caption_bold(0));
  EXPECT_FALSE(frame.caption_bold(1));
  frame.pagecaptions(9);  // no such page: every caption plain
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(frame.caption_bold(i));
}

}  // namespace
}  // namespace vy::ui
