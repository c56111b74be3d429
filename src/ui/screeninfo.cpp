#include "ui/screeninfo.h"

#include <QApplication>
#include <QPalette>
#include <QScreen>

#include "settings/settings.h"

namespace vy::ui {

namespace {
struct Role {
  QPalette::ColorGroup group;
  QPalette::ColorRole role;
};

// The palette colour that stands for each system colour number 0..24.
constexpr Role kSystemColours[25] = {
    {QPalette::Active, QPalette::Button},         {QPalette::Active, QPalette::Dark},
    {QPalette::Active, QPalette::Highlight},      {QPalette::Inactive, QPalette::Mid},
    {QPalette::Active, QPalette::Window},         {QPalette::Active, QPalette::Base},
    {QPalette::Active, QPalette::Shadow},         {QPalette::Active, QPalette::WindowText},
    {QPalette::Active, QPalette::Text},           {QPalette::Active, QPalette::HighlightedText},
    {QPalette::Active, QPalette::Button},         {QPalette::Inactive, QPalette::Button},
    {QPalette::Active, QPalette::Mid},            {QPalette::Active, QPalette::Highlight},
    {QPalette::Active, QPalette::HighlightedText}, {QPalette::Active, QPalette::Button},
    {QPalette::Active, QPalette::Dark},           {QPalette::Disabled, QPalette::Text},
    {QPalette::Active, QPalette::ButtonText},     {QPalette::Disabled, QPalette::WindowText},
    {QPalette::Active, QPalette::Light},          {QPalette::Active, QPalette::Shadow},
    {QPalette::Active, QPalette::Midlight},       {QPalette::Active, QPalette::ToolTipText},
    {QPalette::Active, QPalette::ToolTipBase},
};

ScreenInfo toolkit_screen() {
  ScreenInfo info = defaultScreenInfo();
  if (const QScreen* s = QGuiApplication::primaryScreen()) {
    info.width = s->size().width();
    info.height = s->size().height();
  }
  const QPalette p = QApplication::palette();
  for (size_t n = 0; n < info.sysColors.size(); ++n) {
    const QColor c = p.color(kSystemColours[n].group, kSystemColours[n].role);
    info.sysColors[n] = c.red() + c.green() * 256 + c.blue() * 65536;
  }
  return info;
}
}  // namespace

void install_screen_info() { setScreenInfoSource(&toolkit_screen); }

}  // namespace vy::ui
