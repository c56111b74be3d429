#include "ui/progress.h"

#include <QApplication>
#include <QEvent>
#include <QPixmap>
#include <chrono>

#include "ui/boxrules.h"
#include "ui/env.h"
#include "ui/pictures.h"
#include "ui/progressrules.h"

namespace vy::ui {

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }

int now_ms() { return env().clock->now().ms; }

void show_picture(aimage* image, const std::filesystem::path& file) {
  image->setPixmap(file.empty() ? QPixmap() : QPixmap(q(file.string())));
}

bool is_input(QEvent::Type t) {
  return t == QEvent::KeyPress || t == QEvent::KeyRelease || t == QEvent::MouseMove;
}
}  // namespace

busywindow::busywindow(const std::string& name, QWidget* parent)
    : aform(name, parent), launcher_(dynamic_cast<aform*>(QApplication::activeWindow())) {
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
  show_picture(picture, choose_icon(icon, static_cast<PictureUse>(use), env().progdir).file);
  setWindowTitle(q(title.empty() ? formcaption("Processing") : title));
  restart();
}

void busywindow::set_message(alabel* label, const frame::Message& text,
                             const std::vector<std::string>& params) {
  const std::string message = frame::translatemessage(text, params);
  if (!message.empty()) label->setText(q(message));
}

void busywindow::hold_launcher(bool frozen) {
  if (launcher_ && launcher_ != this) launcher_->setUpdatesEnabled(!frozen);
}

void busywindow::wait_shown(int minimum_ms) {
  const int left = remaining_ms(start_ms_, now_ms(), minimum_ms);
  if (left > 0) env().clock->sleep(std::chrono::milliseconds(left));
}

void busywindow::changeEvent(QEvent* e) {
  aform::changeEvent(e);
  if (e->type() != QEvent::ActivationChange) return;
  if (isActiveWindow() && launcher_) launcher_->focusstatus = true;
  hold_launcher(false);
}

processingmessage::processingmessage(const frame::Message& text, const std::string& icon,
                                     const std::string& title)
    : processingmessage("processingmessage", text, icon, title) {}

processingmessage::processingmessage(const std::string& name, const frame::Message& text,
                                     const std::string& icon, const std::string& title)
    : busywindow(name, nullptr) {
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
  hold_launcher(true);
}

processingmessage::~processingmessage() {
  wait_shown(2000);
  hold_launcher(false);
}

void processingmessage::showmessage(const std::string& text) {
  if (!text.empty()) ActionMessage->setText(q(text));
  show();
  hold_launcher(true);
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

processingstatusbar::processingstatusbar(const frame::Message& text, double total,
                                         const std::string& icon, const std::string& title,
                                         bool cancel, bool hide)
    : busywindow("processingstatusbar", nullptr), allowcancel(cancel), hidebar(hide) {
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
  PercentComplete = new ashape(this);
  PercentComplete->setObjectName("PercentComplete");
  PercentComplete->setGeometry(24, 72, 0, 22);
  PercentComplete->setAutoFillBackground(true);
  PercentComplete->setBackgroundRole(QPalette::Highlight);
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
  hold_launcher(true);
}

processingstatusbar::~processingstatusbar() {
  wait_shown(2000);
  hold_launcher(false);
}

void processingstatusbar::updatethermometer(double done, const std::string& text) {
  if (!text.empty()) ActionMessage->setText(q(text));
  recordsprocessed = done;
  const int now = env().clock->now().ms;
  currenttime = clock_text(now / 1000);
  elapsedtime = clock_text(span_ms(start_ms(), now) / 1000);
  ProcessPercent->setText(q(percent_text(done, totalrecords)));
  PercentComplete->resize(bar_width(done, totalrecords, barwidth), PercentComplete->height());
  const auto glass = hourglass_picture(env().progdir);
  if (!glass.empty()) image1->setPixmap(QPixmap(q(glass.string())));
  show();
  raise();
  hold_launcher(true);
}

bool processingstatusbar::event(QEvent* e) {
  if (e->type() == QEvent::ContextMenu) return true;
  if (is_input(e->type()) && !allowcancel) return true;
  return busywindow::event(e);
}

waitprocessmessage::waitprocessmessage(const frame::Message& text, const std::string& icon,
                                       const std::string& title,
                                       const std::vector<std::string>& params)
    : busywindow("waitprocessmessage", nullptr) {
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

void waitprocessmessage::processfinished() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w != this && w->isVisible() && w->windowTitle() == "Print Preview") return;
  wait_shown(3000);
  close();
}

}  // namespace vy::ui
