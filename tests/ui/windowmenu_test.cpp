// The Window menu: one numbered bar per open window, the focus mark, and the mark on a
// form's own bar while it is open.
#include <QMenu>
#include <QMenuBar>

#include "ui/about.h"
#include "ui/aform.h"
#include "ui/commmenu.h"
#include "ui/windowmenu.h"
#include "uitest.h"

namespace vy::ui {
namespace {

std::vector<std::string> prompts(const std::vector<WindowBar>& bars) {
  std::vector<std::string> out;
  for (const WindowBar& b : bars) out.push_back(b.prompt);
  return out;
}

TEST(WindowBars, OneBarPerListedWindowInFormOrder) {
  const std::vector<ListedForm> forms{{"VYCOMM", "CORVANE-COMM"},
                                      {"qelmessagebox", "CORVANE-COMM Warning"},
                                      {"orders", "Orders: 1204"},
                                      {"poll_int", "Poll Interval"}};
  WindowMenuFacts f;
  f.window_prompt = "Poll Interval";
  const auto bars = window_bars({{"CORVANE COMM", false}}, forms, f);
  EXPECT_EQ(prompts(bars),
            (std::vector<std::string>{"1  CORVANE-COMM", "2  Orders", "3  Poll Interval"}));
  EXPECT_EQ(bars[2].checked, true);
  EXPECT_EQ(bars[1].checked, false);

  const auto fixed = window_bars({}, {{"MAINPOLL", "anything"}, {"STATION_ALONE", "x"}}, f);
  EXPECT_EQ(fixed[0].prompt, "1  CORVANE" + std::string(26, ' '));
  EXPECT_EQ(fixed[1].prompt.substr(0, 18), "2  CORVANE-STATION");
  EXPECT_EQ(fixed[1].prompt.size(), 36u);
}

TEST(WindowBars, TheClosingFormsBarGoesFromTheEnd) {
  const std::vector<WindowBar> three{{"1  Orders", false}, {"2  Items", false}, {"3  Tools", true}};
  const std::vector<ListedForm> forms{{"orders", "Orders"}, {"items", "Items"}, {"tools", "Tools"}};
  WindowMenuFacts closing;
  closing.on = false;
  closing.window_prompt = "Orders";
  EXPECT_EQ(prompts(window_bars(three, forms, closing)),
            (std::vector<std::string>{"1  Items", "2  Tools"}));

  closing.window_prompt.clear();  // not found in its popup: its bar is defined again
  EXPECT_EQ(prompts(window_bars(three, forms, closing)),
            (std::vector<std::string>{"1  Orders", "2  Items", "3  Tools"}));
}

TEST(WindowBars, FocusMarkAndOwnBar) {
  EXPECT_TRUE(window_bar_marks("2  Orders", "orders: 1204"));
  EXPECT_FALSE(window_bar_marks("2  Orders", "Items"));
  EXPECT_TRUE(bar_names_form(" Poll Interval ", "Poll Interval", "settings", "Print"));
  EXPECT_TRUE(bar_names_form("Orders", "Orders: 1204", "settings", "Print"));
  EXPECT_TRUE(bar_names_form("Shift Report", "Print Shift Report", "REPORTS", "Print"));
  EXPECT_FALSE(bar_names_form("Shift Report", "Print Shift Report", "settings", "Print"));
}

struct Engine : CommMenuHost {
  MenuConditions sql_switches() const override { return {}; }
  int Poll_Interval() const override { return 5000; }
  void set_poll_interval(int) override {}
  void ErrStats() override {}
  void load_configuration(bool) override {}
  void exit_program() override {}
  void port_settings() override {}
};

class WindowMenu : public test::UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    main_ = std::make_unique<aform>("VYCOMM");
    main_->savesettings = false;
    main_->setWindowTitle("CORVANE-COMM");
    main_->init();
    bar_ = build_comm_menu(main_.get(), engine_);
  }
  void TearDown() override {
    main_.reset();
    UiTest::TearDown();
  }
  std::vector<std::string> window_prompts() const {
    std::vector<std::string> out;
    for (const QAction* a : bar_->findChild<QMenu*>("window")->actions())
      out.push_back(a->text().remove('&').toStdString() + (a->isChecked() ? " *" : ""));
    return out;
  }
  Engine engine_;
  std::unique_ptr<aform> main_;
  QMenuBar* bar_ = nullptr;
};

TEST_F(WindowMenu, OpenDialogsAreListedAndTickTheirOwnBar) {
  EXPECT_EQ(env().mpollmenu, "VYCOMM");
  {
    poll_int dialog(engine_, main_.get());
    EXPECT_TRUE(find_bar(bar_, "settings", 1)->isChecked());
    EXPECT_EQ(window_prompts(),
              (std::vector<std::string>{"1  CORVANE-COMM", "2  Poll Interval *"}));
    {
      about box("VYCOMM", false);
      EXPECT_TRUE(find_bar(bar_, "help", 1)->isChecked());
      EXPECT_EQ(window_prompts().size(), 3u);
      main_->gotfocus();  // the mark follows the focus
      EXPECT_EQ(window_prompts(), (std::vector<std::string>{"1  CORVANE-COMM *", "2  Poll Interval",
                                                            "3  About CORVANE"}));
    }
    EXPECT_FALSE(find_bar(bar_, "help", 1)->isChecked());
    EXPECT_EQ(window_prompts().size(), 2u);
  }
  EXPECT_FALSE(find_bar(bar_, "settings", 1)->isChecked());
  EXPECT_EQ(window_prompts(), std::vector<std::string>{"1  CORVANE-COMM"});
}

TEST_F(WindowMenu, FormsWithoutAPopupLeaveTheMenuAlone) {
  main_->popupname = "NONE";  // listed, but no bar of its own
  checkmarkpopup(*main_, true);
  const auto before = window_prompts();
  {
    aform plain("plain");
    plain.init();
  }
  EXPECT_EQ(window_prompts(), before);
}

TEST_F(WindowMenu, ClosingAWindowRenumbersTheOthers) {
  auto dialog = [](const char* name, const char* caption) {
    auto f = std::make_unique<aform>(name);
    f->savesettings = false;
    f->popupname = "NONE";  // listed by its title before the colon
    f->setWindowTitle(caption);
    f->init();
    return f;
  };
  auto orders = dialog("orders", "Orders: 1204");
  auto items = dialog("items", "Items: 7");
  auto tools = dialog("tools", "Tools: 3");
  EXPECT_EQ(window_prompts(), (std::vector<std::string>{"1  CORVANE-COMM", "2  Orders", "3  Items",
                                                        "4  Tools *"}));
  items->gotfocus();  // the tick follows the active window
  EXPECT_EQ(window_prompts(), (std::vector<std::string>{"1  CORVANE-COMM", "2  Orders", "3  Items *",
                                                        "4  Tools"}));
  orders.reset();
  EXPECT_EQ(window_prompts(), (std::vector<std::string>{"1  CORVANE-COMM", "2  Items", "3  Tools"}));
  tools->gotfocus();
  EXPECT_EQ(window_prompts(), (std::vector<std::string>{"1  CORVANE-COMM", "2  Items", "3  Tools *"}));
  tools.reset();
  items.reset();
  EXPECT_EQ(window_prompts(), std::vector<std::string>{"1  CORVANE-COMM"});
}

class BeforeTheMainWindow : public test::UiTest {};

TEST_F(BeforeTheMainWindow, NoMenuIsTouched) {
  aform early("early");
  early.popupname = "settings";
  early.init();  // no menu yet: no effect, no failure
  EXPECT_FALSE(env().mpollmenu.has_value());
}

}  // namespace
}  // namespace vy::ui
