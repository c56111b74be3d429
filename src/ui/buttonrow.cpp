#include "ui/buttonrow.h"

#include <QIcon>

#include "frame/texts.h"
#include "ui/aform.h"
#include "settings/settings.h"
#include "ui/env.h"

namespace vy::ui {

namespace {
constexpr int kButtonSide = 24;

class oncebutton : public acommandbutton {
 public:
  using acommandbutton::acommandbutton;
  void init() override {
    if (!env().settings) return;
    const double h = env().settings->LoadHeight, w = env().settings->LoadWidth;
    setGeometry(static_cast<int>(x() * w), static_cast<int>(y() * h), static_cast<int>(width() * w),
                static_cast<int>(height() * h));
    QFont f = font();
    if (f.pointSizeF() > 0) f.setPointSizeF(f.pointSizeF() * h);
    setFont(f);
  }
};

QIcon button_icon(const RowButton& b) {
  QIcon icon;
  icon.addFile(QString::fromStdString((progdir() / b.picture).string()), {}, QIcon::Normal);
  icon.addFile(QString::fromStdString((progdir() / b.disabled_picture).string()), {}, QIcon::Disabled);
  return icon;
}
}  // namespace

buttonrow::buttonrow(QWidget* parent, std::span<const RowButton> buttons,
                     std::vector<std::string*> tips)
    : acontainer(parent), table_(buttons), tips_(std::move(tips)) {
  setFrameShape(QFrame::NoFrame);
  int top = 0;
  for (const RowButton& b : table_) {
    auto* button = b.scaled_once ? new oncebutton(this) : new acommandbutton(this);
    button->setObjectName(b.member);
    button->setText({});
    button->setIcon(button_icon(b));
    button->setToolTip(b.own_tip);
    button->setGeometry(0, top, kButtonSide, kButtonSide);
    top += kButtonSide;
    const std::string move = b.move;
    connect(button, &QPushButton::clicked, this, [this, move] { clicked(move); });
    buttons_.push_back(button);
  }
  resize(kButtonSide, top);
}

acommandbutton* buttonrow::button(const std::string& member) const {
  for (size_t i = 0; i < table_.size(); ++i)
    if (member == table_[i].member) return buttons_[i];
  return nullptr;
}

void buttonrow::btnenable(bool enabled, const std::string& name) {
  for (size_t i = 0; i < table_.size(); ++i)
    if (name == "AllBtn" || name == table_[i].enable_name) buttons_[i]->setEnabled(enabled);
}

void buttonrow::btntips() {
  for (size_t i = 0; i < buttons_.size() && i < tips_.size(); ++i)
    if (!tips_[i]->empty()) buttons_[i]->setToolTip(QString::fromStdString(*tips_[i]));
}

void buttonrow::start(bool no_translation) {
  if (!no_translation)
    for (std::string* tip : tips_) *tip = frame::translatecaption(*tip);
  if (env().settings) {
    QPalette p = palette();
    p.setColor(QPalette::Window, system_colour(15));
    setPalette(p);
    setAutoFillBackground(true);
  }
  adjust_size();
  btntips();
}

}  // namespace vy::ui
