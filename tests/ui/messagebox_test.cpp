// The message box: buttons, icons, the auto-close of one-button boxes, focus, the answer, and
// the start-up box before the event loop runs.
#include <QApplication>
#include <QTimer>

#include "frame/programstack.h"
#include "ui/messagebox.h"
#include "uitest.h"

namespace vy::ui {
namespace {

// Checks message boxes by really running them. question() builds the input, a click is queued on a
// timer, and ask() then blocks in an event loop that delivers the click and returns the answer.
// The click must therefore be queued before ask() is called. The Opener fixture adds a frozen form
// beneath the box and records how that form looks while the box is up.
class MessageBoxes : public test::UiTest {
 protected:
  static frame::Question question(std::string icon, std::vector<std::string> buttons) {
    frame::Question q;
    q.message = std::string("Continue the import?");
    q.icon = std::move(icon);
    q.buttons = std::move(buttons);
    return q;
  }

  // Presses button k of the box that is open once the event loop runs; `name` gets the
  // box's name.
  static void press_later(int k, std::string* name = nullptr) {
    // The lambda runs after press_later() has returned, so both values are captured by copy. The
    // string behind `name` must still exist when the box opens.
    QTimer::singleShot(0, [k, name] {
      auto* box = dynamic_cast<genericmessagebox*>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr);
      if (name) *name = box->name();
      // Answers count from 1 and the array from 0, so k = 2 clicks selection[1].
      box->selection[static_cast<size_t>(k - 1)]->click();
    });
  }
};

TEST_F(MessageBoxes, OneToFourButtonsFromTheFirstOn) {
  for (size_t n = 1; n <= 4; ++n) {
    std::vector<std::string> captions{"Yes", "Yes \\<All", "No", "Cancel"};
    // Keeps the first n captions: n = 2 leaves "Yes" and "Yes \<All", so only selection[0] and
    // selection[1] may be enabled.
    captions.resize(n);
    qelmessagebox box(question("question", captions));
    EXPECT_EQ(box.buttoncount, static_cast<int>(n));
    for (size_t k = 0; k < 4; ++k) EXPECT_EQ(box.selection[k]->isEnabled(), k < n) << n << k;
  }
  // Counting ends at the first empty caption, so the "No" behind the gap adds nothing and the
  // count is 1, not 2.
  qelmessagebox gap(question("question", {"Yes", "", "No"}));
  EXPECT_EQ(gap.buttoncount, 1);
}

TEST_F(MessageBoxes, CaptionsGetAccessKeysAndAtLeastSeventyPixels) {
  qelmessagebox box(question("question", {"Ok", "Yes \\<All"}));
  // A caption without a marker gets its access key on the first letter; a \< marker becomes the &
  // at its own place.
  EXPECT_EQ(box.selection[0]->text(), "&Ok");
  EXPECT_EQ(box.selection[1]->text(), "Yes &All");
  EXPECT_GE(box.selection[0]->width(), 70);
  // Strictly less, so neighbouring buttons may neither overlap nor touch.
  EXPECT_LT(box.selection[0]->x() + box.selection[0]->width(), box.selection[1]->x());
}

TEST_F(MessageBoxes, TextsAndTitle) {
  frame::Question empty = question("", {"Ok"});
  empty.message = std::string();
  qelmessagebox blank(empty);
  EXPECT_EQ(blank.ActionMessage->text(), "No Message Error");
  EXPECT_EQ(blank.windowTitle(), "CORVANE-COMM Warning");

  frame::Question numbered = question("", {"Ok"});
  // The message may also be a number, which is shown padded with zeros to five digits.
  numbered.message = 702;
  numbered.title = "CORVANE-COMM Error";
  numbered.deleted = true;
  qelmessagebox box(numbered);
  EXPECT_EQ(box.ActionMessage->text(), "00702");
  EXPECT_EQ(box.windowTitle(), "CORVANE-COMM Error");
  // isHidden() reports the widget's own hide flag. isVisible() would be false for both boxes, as
  // neither has been shown.
  EXPECT_FALSE(box.DeletedFlag->isHidden());
  EXPECT_TRUE(blank.DeletedFlag->isHidden());
}

TEST_F(MessageBoxes, SingleButtonBoxClosesByItselfWithZero) {
  frame::Question q = question("exclaim", {"Ok"});
  EXPECT_EQ(qelmessagebox(q).timer1->interval(), 5000);
  q.timeout_ms = 20;
  qelmessagebox box(q);
  EXPECT_FALSE(box.stopicon);
  // Nothing clicks here, so only the timer can end the call. 0 cannot be confused with a button,
  // since those answer from 1.
  EXPECT_EQ(box.ask(), 0);
}

TEST_F(MessageBoxes, StopAndAnswerBoxesWaitForTheButton) {
  for (const char* icon : {"stop", "answer"}) {
    frame::Question q = question(icon, {"Ok"});
    // A running timer would end the box after 1 ms with answer 0, well before the click at 30 ms.
    // The answer 1 shows that it waited.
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
  // Only two buttons exist, so the request for the fifth is brought down to 2, the last one.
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

TEST_F(MessageBoxes, StartupBoxUntilAMainWindowExistsThenTheOrdinaryBox) {
  DesktopPrompt prompt;
  frame::PromptScope scope(prompt);
  std::string used;
  program().ploadinglink = true;
  press_later(2, &used);
  EXPECT_EQ(frame::ask(std::string("Tables need a rebuild."), "question",
                       {"Continue", "Exit", "Skip"}),
            2);
  EXPECT_EQ(used, "STARTUP_MESSAGE_BOX");

  program().ploadinglink = false;  // loaded, but no main window: still outside its loop
  // Each queued click fires once, so every ask needs a new one queued before it.
  press_later(1, &used);
  EXPECT_EQ(frame::ask(std::string("Done."), "stop", {"Ok"}), 1);
  EXPECT_EQ(used, "STARTUP_MESSAGE_BOX");

  program().ploadinglink = true;  // the engine window exists while the start-up goes on
  // Constructing the form is enough to switch to the ordinary box; it is never shown, and
  // ploadinglink is still true.
  aform engine("VYCOMM");
  engine.savesettings = false;
  press_later(1, &used);
  EXPECT_EQ(frame::ask(std::string("Port failed."), "stop", {"Ok"}), 1);
  EXPECT_EQ(used, "QELMESSAGEBOX");
}

// The window a box is opened over: shown, active and frozen, as a form is while it rebuilds.
class Opener : public MessageBoxes {
 protected:
  void SetUp() override {
    MessageBoxes::SetUp();
    program().ploadinglink = false;
    orders_ = std::make_unique<aform>("orders");
    orders_->savesettings = false;
    orders_->init();
    orders_->initdone = true;
    orders_->unlockform({}, {}, true);
    orders_->show();
    QApplication::setActiveWindow(orders_.get());
    // Repainting and focusstatus both start out false, so a true reading later must come from the
    // box.
    orders_->setUpdatesEnabled(false);
    orders_->focusstatus = false;
  }
  void TearDown() override {
    orders_.reset();
    MessageBoxes::TearDown();
  }
  // Asks from `routine` and reads the opener while the box is up.
  void ask_from(const std::string& routine) {
    // The routine name has to be on the stack before the box is built and must stay there until
    // ask() is done; both happen within this scope.
    frame::Routine running(program().stack, routine);
    qelmessagebox box(question("question", {"Yes", "No"}));
    // ask() blocks, so the opener's state can only be read from inside its event loop. The
    // readings go into members for the tests to check after the click has closed the box.
    QTimer::singleShot(0, [this, &box] {
      repaints_ = orders_->updatesEnabled();
      focused_ = orders_->focusstatus;
      focus_on_second_ = box.focusWidget() == box.selection[1];
      box.selection[0]->click();
    });
    box.focusbutton = 2;
    box.ask();
    parked_repaints_ = orders_->updatesEnabled();
  }
  std::unique_ptr<aform> orders_;
  bool repaints_ = false, focused_ = false, focus_on_second_ = false, parked_repaints_ = false;
};

TEST_F(Opener, BoxFromAFormsMethodLetsTheOpenerRepaint) {
  ask_from("ORDERS.CMDSAVE.CLICK");
  EXPECT_TRUE(repaints_);
  EXPECT_TRUE(focused_);
  EXPECT_TRUE(focus_on_second_);
}

TEST_F(Opener, BoxFromAPlainRoutineLeavesTheOpenerUntilItCloses) {
  // The name has no form and method parts, unlike "ORDERS.CMDSAVE.CLICK", so the opener stays
  // frozen while the box is up.
  ask_from("PACKDBF");
  EXPECT_FALSE(repaints_);
  EXPECT_FALSE(focused_);
  EXPECT_TRUE(orders_->updatesEnabled());  // lifted when the box went away
}

TEST_F(Opener, BoxDuringAValidEventTakesNoFocus) {
  ask_from("ORDERS.TXTNAME.VALID");
  EXPECT_TRUE(repaints_);
  // ask_from() requests button 2 in every case, so here the VALID routine name is what keeps the
  // focus away.
  EXPECT_FALSE(focus_on_second_);
}

TEST_F(Opener, DeactivatedBoxGivesTheOpenerItsParkedFreeze) {
  qelmessagebox box(question("question", {"Yes", "No"}));
  QEvent deactivate(QEvent::WindowDeactivate);
  orders_->deactvlockstatus = "ORDERS.GRID1.REFRESH";
  // Repainting is turned on first, so the false reading after the event is the box's doing.
  orders_->setUpdatesEnabled(true);
  QCoreApplication::sendEvent(&box, &deactivate);
  EXPECT_FALSE(orders_->updatesEnabled());
  // With no parked name left, the same event turns repainting back on.
  orders_->deactvlockstatus.clear();
  QCoreApplication::sendEvent(&box, &deactivate);
  EXPECT_TRUE(orders_->updatesEnabled());
}

TEST_F(MessageBoxes, OrdinaryBoxRemembersItsPositionStartupBoxDoesNot) {
  EXPECT_TRUE(qelmessagebox(question("", {"Ok"})).savesettings);
  EXPECT_FALSE(startupmessagebox(question("", {"Ok"})).savesettings);
}

}  // namespace
}  // namespace vy::ui
