// The small text window and its yes/no question.
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QTimer>

#include "ui/disperr.h"
#include "uitest.h"

namespace vy::ui {
namespace {

TEST(TextWindowPlan, FitsQuestionAndWidth) {
  const TextWindowPlan q = plan_text_window(".T.Delete it?", 80);
  EXPECT_TRUE(q.show);
  EXPECT_TRUE(q.question);
  EXPECT_EQ(q.text, "Delete it?");
  EXPECT_EQ(q.columns, 40);
  EXPECT_EQ(q.rows, 6);

  const std::string long_text(50, 'x');
  EXPECT_EQ(plan_text_window(long_text, 80).columns, 52);
  EXPECT_FALSE(plan_text_window(long_text, 80).question);
  EXPECT_TRUE(plan_text_window(std::string(77, 'x'), 80).show);
  EXPECT_FALSE(plan_text_window(std::string(78, 'x'), 80).show);  // too wide: nothing shown
}

class DispErr : public test::UiTest {
 protected:
  // Once the window is up, checks its text and presses the keys.
  static void press_later(std::vector<int> keys, QString* shown) {
    QTimer::singleShot(0, [keys, shown] {
      QWidget* w = QApplication::activeModalWidget();
      ASSERT_NE(w, nullptr);
      *shown = w->findChild<QLabel*>("text")->text();
      for (int k : keys) {
        QKeyEvent e(QEvent::KeyPress, k, Qt::NoModifier);
        QCoreApplication::sendEvent(w, &e);
      }
    });
  }
};

TEST_F(DispErr, QuestionAnswersWhatTheUserEnters) {
  QString shown;
  press_later({Qt::Key_Y, Qt::Key_Return}, &shown);
  EXPECT_TRUE(disp_err(".T.Overwrite?"));
  EXPECT_EQ(shown, "Overwrite?");

  press_later({Qt::Key_Return}, &shown);  // unchanged: no
  EXPECT_FALSE(disp_err(".T.Overwrite?"));
  press_later({Qt::Key_Y, Qt::Key_N, Qt::Key_Return}, &shown);
  EXPECT_FALSE(disp_err(".T.Overwrite?"));
  press_later({Qt::Key_Y, Qt::Key_Escape}, &shown);
  EXPECT_FALSE(disp_err(".T.Overwrite?"));
}

TEST_F(DispErr, PlainTextWaitsForAnyKeyAndAnswersNo) {
  QString shown;
  press_later({Qt::Key_Y}, &shown);
  EXPECT_FALSE(disp_err("Disk is full"));
  EXPECT_EQ(shown, "Disk is full");
  EXPECT_FALSE(disp_err(std::string(4000, 'x')));  // too wide: returns at once
}

}  // namespace
}  // namespace vy::ui
