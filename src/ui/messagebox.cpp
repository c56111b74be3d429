#include "ui/messagebox.h"

#include <QApplication>
#include <QEventLoop>
#include <QFontMetrics>
#include <QPixmap>
#include <QShowEvent>

#include "frame/texts.h"
#include "ui/boxrules.h"
#include "ui/callers.h"
#include "ui/env.h"
#include "ui/pictures.h"

namespace vy::ui {

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }

constexpr int kBoxWidth = 420, kBoxHeight = 190, kButtonTop = 150, kButtonHeight = 26;
}  // namespace

genericmessagebox::genericmessagebox(const std::string& name, const frame::Question& question,
                                     bool remember, QWidget* parent)
    : aform(name, parent) {
  if (const auto* active = dynamic_cast<aform*>(QApplication::activeWindow()))
    opener_ = active->name();
  setModal(true);
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  savesettings = remember;
  fixed_place = true;
  setFixedSize(kBoxWidth, kBoxHeight);

  Image1 = new aimage(this);
  Image1->setObjectName("Image1");
  Image1->setGeometry(16, 20, 40, 40);
  ActionMessage = new alabel(this);
  ActionMessage->setObjectName("ActionMessage");
  ActionMessage->setGeometry(72, 16, kBoxWidth - 88, 110);
  ActionMessage->setText("No Message Error");
  DeletedFlag = new alabel(this);
  DeletedFlag->setObjectName("DeletedFlag");
  DeletedFlag->setGeometry(72, 126, 200, 18);
  DeletedFlag->setText("Record Deleted");
  DeletedFlag->hide();
  for (int k = 0; k < 4; ++k) {
    auto* b = new acommandbutton(this);
    b->setObjectName(QString("selection%1").arg(k + 1));
    b->setGeometry(0, kButtonTop, 70, kButtonHeight);
    b->setEnabled(false);
    b->hide();
    connect(b, &QPushButton::clicked, this, [this, k] { press(k + 1); });
    selection[static_cast<size_t>(k)] = b;
  }
  timer1 = new atimer(this);
  timer1->setSingleShot(true);
  timer1->setInterval(5000);
  connect(timer1, &QTimer::timeout, this, [this] { done(0); });

  // Captions are set before the base initialisation so that it keeps them as designed.
  setWindowTitle(q(question.title.empty() ? formcaption("Warning") : question.title));
  for (const std::string& caption : question.buttons) {
    if (caption.empty() || buttoncount == 4) break;
    selection[static_cast<size_t>(buttoncount++)]->setText(q(caption));
  }
  init();
  lockform("init");

  focusbutton = focus_button(question.focus, buttoncount);
  const IconChoice icon = choose_icon(question.icon, PictureUse::MessageBox, progdir());
  stopicon = icon.stop;
  if (!icon.file.empty()) Image1->setPixmap(QPixmap(q(icon.file.string())));

  const std::string text = question.text();
  if (!text.empty()) ActionMessage->setText(q(text));

  for (int k = 0; k < buttoncount; ++k) {
    acommandbutton* b = selection[static_cast<size_t>(k)];
    b->setText(q(button_caption(b->text().toStdString())));
    b->setEnabled(true);
    b->show();
  }
  lay_out_buttons();
  if (question.deleted) DeletedFlag->show();
  if (question.timeout_ms != 5000) timer1->setInterval(question.timeout_ms);

  initdone = true;
  unlockform({}, {}, true);
}

void genericmessagebox::lay_out_buttons() {
  const QFontMetrics fm(font());
  std::vector<int> widths;
  for (int k = 0; k < buttoncount; ++k) {
    QString shown = selection[static_cast<size_t>(k)]->text();
    shown.remove(QChar('&'));
    widths.push_back(button_width(fm.horizontalAdvance(shown), fm.averageCharWidth()));
  }
  const auto lefts = button_lefts(width(), widths, 2 * fm.averageCharWidth());
  for (size_t k = 0; k < lefts.size(); ++k)
    selection[k]->setGeometry(lefts[k], selection[k]->y(), widths[k], selection[k]->height());
}

genericmessagebox::~genericmessagebox() {
  for (aform* f : openers()) f->setUpdatesEnabled(true);
}

std::vector<aform*> genericmessagebox::openers() const {
  std::vector<aform*> found;
  if (opener_.empty()) return found;
  for (aform* f : open_forms())
    if (f != this && f->name() == opener_) found.push_back(f);
  return found;
}

void genericmessagebox::showEvent(QShowEvent* e) {
  aform::showEvent(e);
  const std::string caller = getcallingprogram(program().stack.innermost_first(), name());
  const std::string routine = caller.substr(0, caller.find(':'));
  if (routine.find('.') != std::string::npos) {
    for (aform* f : openers()) {
      f->focusstatus = true;
      f->setUpdatesEnabled(true);
    }
  }
  if (buttoncount > 0 && caller.find("NOSETFOCUS") == std::string::npos)
    selection[static_cast<size_t>(focusbutton - 1)]->setFocus();
  if (closes_by_itself(buttoncount, stopicon)) timer1->start();
}

bool genericmessagebox::event(QEvent* e) {
  if (e->type() == QEvent::WindowDeactivate)
    for (aform* f : openers()) f->setUpdatesEnabled(f->deactvlockstatus.empty());
  return aform::event(e);
}

void genericmessagebox::press(int k) {
  buttonselected = k;
  timer1->stop();
  done(k);
}

namespace {
bool closing_boxes = false;
}  // namespace

void close_open_boxes() {
  closing_boxes = true;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* box = dynamic_cast<genericmessagebox*>(w); box && box->isVisible()) box->cancel();
}

int genericmessagebox::ask() {
  if (closing_boxes) return buttoncount;
  exec();
  return buttonselected;
}

qelmessagebox::qelmessagebox(const frame::Question& question, QWidget* parent)
    : genericmessagebox("qelmessagebox", question, true, parent) {}

startupmessagebox::startupmessagebox(const frame::Question& question)
    : genericmessagebox("Startup_Message_Box", question, false, nullptr) {
  setWindowFlag(Qt::WindowStaysOnTopHint);
}

int DesktopPrompt::ask(const frame::Question& question) {
  if (!find_form("MAINPOLL") && !find_form("MAINTEST") && !find_form("VYCOMM")) {
    startupmessagebox box(question);
    if (closing_boxes) return box.buttoncount;
    QEventLoop wait;
    QObject::connect(&box, &QDialog::finished, &wait, &QEventLoop::quit);
    box.show();
    wait.exec();
    return box.buttonselected;
  }
  qelmessagebox box(question);
  return box.ask();
}

}  // namespace vy::ui
