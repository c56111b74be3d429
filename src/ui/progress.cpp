#include "ui/progress.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QPixmap>
#include <chrono>

#include "ui/boxrules.h"
#include "ui/callers.h"
#include "ui/env.h"
#include "ui/pictures.h"
#include "ui/progressrules.h"

namespace vy::ui {

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }

int now_ms() { return program().clock->now().ms; }

void show_picture(aimage* image, const std::filesystem::path& file) {
  image->setPixmap(file.empty() ? QPixmap() : QPixmap(q(file.string())));
}

bool is_input(QEvent::Type t) {
  return t == QEvent::KeyPress || t == QEvent::KeyRelease || t == QEvent::MouseMove;
}
}  // namespace

busywindow::busywindow(const std::string& name, QWidget* parent)
    : aform(name, parent) {
  if (const auto* active = dynamic_cast<aform*>(QApplication::activeWindow()))
    launcher_ = active->name();
  savesettings = false;
  fixed_place = true;
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
}

void busywindow::restart() {
  start_ms_ = now_ms();
  starttime = clock_text(start_ms_ / 1000);
  currenttime = starttime;
  elapsedtime = "00:00:00";
}

void busywindow::set_up(aimage* picture, const std::string& icon, const std::string& title,
                        int use) {
  show_picture(picture, choose_icon(icon, static_cast<PictureUse>(use), progdir()).file);
  setWindowTitle(q(title.empty() ? formcaption("Processing") : title));
  restart();
}

void busywindow::set_message(alabel* label, const frame::Message& text,
                             const std::vector<std::string>& params) {
  const std::string message = frame::translatemessage(text, params);
  if (!message.empty()) label->setText(q(message));
}

void busywindow::launcher_step(const char* event, bool frozen, bool focus) {
  const std::string routine = name() + "." + event;
  frame::Routine running(program().stack, routine);
  if (launcher_.empty() || !called_from_method(program().stack.innermost_first(), routine))
    return;
  for (aform* f : open_forms()) {
    if (f == this || f->name() != launcher_) continue;
    if (focus) f->focusstatus = true;
    f->setUpdatesEnabled(!frozen);
  }
}

void busywindow::destroy_step(int minimum_ms) {
  const std::string routine = name() + ".DESTROY";
  frame::Routine running(program().stack, routine);
  wait_shown(minimum_ms);
  launcher_step("DESTROY", false);
  if (getcallingprogram(program().stack.innermost_first(), routine) == "MAIN_PRG")
    QCoreApplication::quit();
}

void busywindow::wait_shown(int minimum_ms) {
  const int left = remaining_ms(start_ms_, now_ms(), minimum_ms);
  if (left > 0) program().clock->sleep(std::chrono::milliseconds(left));
}

void busywindow::changeEvent(QEvent* e) {
  aform::changeEvent(e);
  if (e->type() != QEvent::ActivationChange) return;
  if (isActiveWindow())
    launcher_step("ACTIVATE", false, true);
  else if (releases_on_deactivate())
    launcher_step("DEACTIVATE", false);
}

processingmessage::processingmessage(const frame::Message& text, const std::string& icon,
                                     const std::string& title)
    : processingmessage("processingmessage", text, icon, title) {}

processingmessage::processingmessage(const std::string& name, const frame::Message& text,
                                     const std::string& icon, const std::string& title)
    : busywindow(name, nullptr) {
  launcher_step("LOAD", false, true);  // before the Init is on the stack: the creator asks
  frame::Routine running(program().stack, this->name() + ".INIT");
  setFixedSize(360, 110);
  Aimage1 = new aimage(this);
  Aimage1->setObjectName("Aimage1");
  Aimage1->setGeometry(12, 16, 40, 40);
  ActionMessage = new alabel(this);
  ActionMessage->setObjectName("ActionMessage");
  ActionMessage->setGeometry(64, 12, 284, 86);
  ActionMessage->setText("No Message Error");
  PercentComplete = new ashape(this);
  PercentComplete->setObjectName("PercentComplete");
  PercentComplete->setEnabled(false);
  PercentComplete->hide();
  set_up(Aimage1, icon, title, static_cast<int>(PictureUse::Processing));
  init();
  set_message(ActionMessage, text);
  initdone = true;
  unlockform({}, {}, true);
  show();
  launcher_step("INIT", true);
}

processingmessage::~processingmessage() { destroy_step(2000); }

void processingmessage::showmessage(const std::string& text) {
  if (!text.empty()) ActionMessage->setText(q(text));
  show();
  launcher_step("SHOWMESSAGE", true);
}

bool processingmessage::event(QEvent* e) {
  if (is_input(e->type()) || e->type() == QEvent::ContextMenu) return true;
  return busywindow::event(e);
}

startupprocessing::startupprocessing(const frame::Message& text, const std::string& icon,
                                     const std::string& title)
    : processingmessage("startupprocessing", text, icon, title) {
  setWindowFlag(Qt::WindowStaysOnTopHint);
}

invertingbar::invertingbar(const QLabel& text, QWidget* parent)
    : ashape(parent), text_(text) {
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void invertingbar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), palette().color(QPalette::Highlight));
  // The label's text where the label would draw it, so both halves line up at the bar's edge.
  const QRect label(text_.geometry().translated(-pos()));
  const int m = text_.frameWidth();
  p.setPen(palette().color(QPalette::HighlightedText));
  p.setFont(text_.font());
  p.drawText(label.adjusted(m, m, -m, -m), static_cast<int>(text_.alignment()), text_.text());
}

processingstatusbar::processingstatusbar(const frame::Message& text, double total,
                                         const std::string& icon, const std::string& title,
                                         bool cancel, bool hide)
    : busywindow("processingstatusbar", nullptr), allowcancel(cancel), hidebar(hide) {
  frame::Routine running(program().stack, name() + ".INIT");
  setFixedSize(380, 150);
  lockform("init");
  image1 = new aimage(this);
  image1->setObjectName("image1");
  image1->setGeometry(12, 16, 40, 40);
  ActionMessage = new alabel(this);
  ActionMessage->setObjectName("ActionMessage");
  ActionMessage->setGeometry(64, 10, 304, 54);
  ActionMessage->setText("No Message Error");
  ProcessPercent = new alabel(this);
  ProcessPercent->setObjectName("ProcessPercent");
  ProcessPercent->setGeometry(24, 72, 332, 22);
  ProcessPercent->setAlignment(Qt::AlignCenter);
  ProcessPercent->setFrameShape(QFrame::Box);
  PercentComplete = new invertingbar(*ProcessPercent, this);
  PercentComplete->setObjectName("PercentComplete");
  PercentComplete->setGeometry(24, 72, 0, 22);
  command_cancel = new acommandbutton(this);
  command_cancel->setObjectName("command_cancel");
  command_cancel->setGeometry(150, 110, 80, 26);
  command_cancel->setText("Cancel");
  command_cancel->setEnabled(false);
  command_cancel->QWidget::hide();
  connect(command_cancel, &QPushButton::clicked, this, [this] { cancelprocess = true; });

  set_up(image1, icon, title, static_cast<int>(PictureUse::Processing));
  totalrecords = total;
  unlockform("init");
  init();
  set_message(ActionMessage, text);
  ProcessPercent->setText("0%");
  if (allowcancel) {
    command_cancel->setText(q(button_caption(command_cancel->text().toStdString())));
    command_cancel->setEnabled(true);
    command_cancel->show();
  }
  barwidth = ProcessPercent->width();
  if (hidebar) {
    ProcessPercent->setEnabled(false);
    ProcessPercent->QWidget::hide();
    PercentComplete->setEnabled(false);
    PercentComplete->QWidget::hide();
  }
  initdone = true;
  unlockform({}, {}, true);
  show();
  launcher_step("INIT", true);
}

processingstatusbar::~processingstatusbar() { destroy_step(2000); }

void processingstatusbar::updatethermometer(double done, const std::string& text) {
  if (!text.empty()) ActionMessage->setText(q(text));
  recordsprocessed = done;
  const int now = program().clock->now().ms;
  currenttime = clock_text(now / 1000);
  elapsedtime = clock_text(span_ms(start_ms(), now) / 1000);
  ProcessPercent->setText(q(percent_text(done, totalrecords)));
  PercentComplete->resize(bar_width(done, totalrecords, barwidth), PercentComplete->height());
  const auto glass = hourglass_picture(progdir());
  if (!glass.empty()) image1->setPixmap(QPixmap(q(glass.string())));
  show();
  raise();
  launcher_step("UPDATETHERMOMETER", true);
}

bool processingstatusbar::event(QEvent* e) {
  if (e->type() == QEvent::ContextMenu) return true;
  if (is_input(e->type()) && !allowcancel) return true;
  return busywindow::event(e);
}

waitprocessmessage::waitprocessmessage(const frame::Message& text, const std::string& icon,
                                       const std::string& title,
                                       const std::vector<std::string>& params)
    : waitprocessmessage("waitprocessmessage", text, icon, title, params) {}

waitprocessmessage::waitprocessmessage(const std::string& form_name, const frame::Message& text,
                                       const std::string& icon, const std::string& title,
                                       const std::vector<std::string>& params)
    : busywindow(form_name, nullptr) {
  frame::Routine running(program().stack, name() + ".INIT");
  setAttribute(Qt::WA_DeleteOnClose);
  setFixedSize(340, 100);
  lockform("init");
  Image1 = new aimage(this);
  Image1->setObjectName("Image1");
  Image1->setGeometry(12, 16, 40, 40);
  ActionMessage = new alabel(this);
  ActionMessage->setObjectName("ActionMessage");
  ActionMessage->setGeometry(64, 12, 264, 76);
  ActionMessage->setText("No Message Error");
  set_up(Image1, icon, title, static_cast<int>(PictureUse::Printing));
  initdone = true;
  unlockform({}, {}, true);
  init();
  set_message(ActionMessage, text, params);
  show();
}

waitprocessmessage::~waitprocessmessage() { launcher_step("DESTROY", false); }

void waitprocessmessage::processfinished() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w != this && w->isVisible() && w->windowTitle() == "Print Preview") return;
  wait_shown(3000);
  close();
}

}  // namespace vy::ui
