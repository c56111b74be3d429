// The message box: buttons, icons, the auto-close of one-button boxes, focus, the answer, and
// the start-up box before the event loop runs.
#include <QApplication>
#include <QTimer>

#include "ui/messagebox.h"
#include "uitest.h"

namespace vy::ui {
namespace {

class MessageBoxes : public test::UiTest {
 protected:
  static frame::Question question(std::string icon, std::vector<std::string> buttons) {
    frame::Question q;
    q.message = std::string("Continue the import?");
    q.icon = std::move(icon);
    q.buttons = std::move(buttons);
    return q;
  }

  // Presses button k of the box that is open once the event loop runs.
  static void press_later(int k) {
    QTimer::singleShot(0, [k] {
      auto* box = dynamic_cast<genericmessagebox*>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr);
      box->selection[static_cast<size_t>(k - 1)]->click();
    });
  }
};

TEST_F(MessageBoxes, OneToFourButtonsFromTheFirstOn) {
  for (size_t n = 1; n <= 4; ++n) {
    std::vector<std::string> captions{"Yes", "Yes \\<All", "No", "Cancel"};
    captions.resize(n);
    qelmessagebox box(question("question", captions));
    EXPECT_EQ(box.buttoncount, static_cast<int>(n));
    for (size_t k = 0; k < 4; ++k) EXPECT_EQ(box.selection[k]->isEnabled(), k < n) << n << k;
  }
  qelmessagebox gap(question("question", {"Yes", "", "No"}));
  EXPECT_EQ(gap.buttoncount, 1);
}

TEST_F(MessageBoxes, CaptionsGetAccessKeysAndAtLeastSeventyPixels) {
  qelmessagebox box(question("question", {"Ok", "Yes \\<All"}));
  EXPECT_EQ(box.selection[0]->text(), "&Ok");
  EXPECT_EQ(box.selection[1]->text(), "Yes &All");
  EXPECT_GE(box.selection[0]->width(), 70);
  EXPECT_LT(box.selection[0]->x() + box.selection[0]->width(), box.selection[1]->x());
}

TEST_F(MessageBoxes, TextsAndTitle) {
  frame::Question empty = question("", {"Ok"});
  empty.message = std::string();
  qelmessagebox blank(empty);
  EXPECT_EQ(blank.ActionMessage->text(), "No Message Error");
  EXPECT_EQ(blank.windowTitle(), "CORVANE-COMM Warning");

  frame::Question numbered = question("", {"Ok"});
  numbered.message = 702;
  numbered.title = "CORVANE-COMM Error";
  numbered.deleted = true;
  qelmessagebox box(numbered);
  EXPECT_EQ(box.ActionMessage->text(), "00702");
  EXPECT_EQ(box.windowTitle(), "CORVANE-COMM Error");
  EXPECT_FALSE(box.DeletedFlag->isHidden());
  EXPECT_TRUE(blank.DeletedFlag->isHidden());
}

TEST_F(MessageBoxes, SingleButtonBoxClosesByItselfWithZero) {
  frame::Question q = question("exclaim", {"Ok"});
  EXPECT_EQ(qelmessagebox(q).timer1->interval(), 5000);
  q.timeout_ms = 20;
  qelmessagebox box(q);
  EXPECT_FALSE(box.stopicon);
  EXPECT_EQ(box.ask(), 0);
}

TEST_F(MessageBoxes, StopAndAnswerBoxesWaitForTheButton) {
  for (const char* icon : {"stop", "answer"}) {
    frame::Question q = question(icon, {"Ok"});
    q.timeout_ms = 1;
    qelmessagebox box(q);
    EXPECT_TRUE(box.stopicon) << icon;
    QTimer::singleShot(30, [&box] {
      EXPECT_FALSE(box.timer1->isActive());
      box.selection[0]->click();
    });
    EXPECT_EQ(box.ask(), 1) << icon;
  }
}

TEST_F(MessageBoxes, TwoButtonBoxesWaitAndFocusIsClamped) {
  frame::Question q = question("exclaim", {"Yes", "No"});
  q.focus = 5;
  q.timeout_ms = 1;
  qelmessagebox box(q);
  EXPECT_EQ(box.focusbutton, 2);
  QTimer::singleShot(30, [&box] {
    EXPECT_FALSE(box.timer1->isActive());
    box.selection[1]->click();
  });
  EXPECT_EQ(box.ask(), 2);
}

TEST_F(MessageBoxes, StartupBoxAnswersBeforeTheEventLoopRuns) {
  DesktopPrompt prompt;
  frame::PromptScope scope(prompt);
  program().ploadinglink = true;
  press_later(2);
  EXPECT_EQ(frame::ask(std::string("Tables need a rebuild."), "question",
                       {"Continue", "Exit", "Skip"}),
            2);
  program().ploadinglink = false;
  press_later(1);
  EXPECT_EQ(frame::ask(std::string("Done."), "stop", {"Ok"}), 1);
}

TEST_F(MessageBoxes, OrdinaryBoxRemembersItsPositionStartupBoxDoesNot) {
  EXPECT_TRUE(qelmessagebox(question("", {"Ok"})).savesettings);
  EXPECT_FALSE(startupmessagebox(question("", {"Ok"})).savesettings);
}

}  // namespace
}  // namespace vy::ui
