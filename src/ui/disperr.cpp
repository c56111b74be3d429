#include "ui/disperr.h"

#include <QApplication>
#include <QDialog>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <algorithm>

namespace vy::ui {

TextWindowPlan plan_text_window(std::string_view text, int main_columns) {
  TextWindowPlan p;
  if (static_cast<int>(text.size()) >= main_columns - 2) return p;
  p.show = true;
  p.question = text.substr(0, 3) == ".T.";
  p.text = std::string(p.question ? text.substr(3) : text);
  p.columns = std::max(static_cast<int>(p.text.size()) + 2, 40);
  return p;
}

namespace {
QFont fixed_font() { return QFontDatabase::systemFont(QFontDatabase::FixedFont); }

int main_window_columns() {
  const QScreen* s = QGuiApplication::primaryScreen();
  const int width = s ? s->availableGeometry().width() : 640;
  return width / std::max(1, QFontMetrics(fixed_font()).horizontalAdvance('M'));
}

// The text at row 1, column 1, and in question mode a yes/no field after it.
class TextWindow : public QDialog {
 public:
  explicit TextWindow(const TextWindowPlan& p) : question_(p.question) {
    setObjectName("disp_err");
    setFont(fixed_font());
    const QFontMetrics m(font());
    setFixedSize(m.horizontalAdvance('M') * p.columns, m.height() * p.rows);
    text_ = new QLabel(QString::fromStdString(p.text), this);
    text_->setObjectName("text");
    text_->move(m.horizontalAdvance('M'), m.height());
    text_->adjustSize();
    if (question_) {
      answer_ = new QLabel(this);
      answer_->setObjectName("answer");
      answer_->move(text_->x() + text_->width() + m.horizontalAdvance('M'), m.height());
      show_answer();
    }
  }
  bool yes = false;

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    if (!question_) return accept();
    switch (e->key()) {
      case Qt::Key_Y: yes = true; return show_answer();
      case Qt::Key_N: yes = false; return show_answer();
      case Qt::Key_Return:
      case Qt::Key_Enter: return accept();
      case Qt::Key_Escape: return reject();  // left unanswered
      default: return;
    }
  }

 private:
  void show_answer() {
    answer_->setText(yes ? "Y" : "N");
    answer_->adjustSize();
  }
  bool question_;
  QLabel* text_ = nullptr;
  QLabel* answer_ = nullptr;
};
}  // namespace

bool disp_err(const std::string& text) {
  const TextWindowPlan p = plan_text_window(text, main_window_columns());
  if (!p.show) return false;
  TextWindow w(p);
  const bool answered = w.exec() == QDialog::Accepted;
  return p.question && answered && w.yes;
}

}  // namespace vy::ui
