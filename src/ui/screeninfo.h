// Gives `Settings` the screen size and the 25 system colours from the toolkit, so windows
// scale to the real screen. Call once after the application object exists.
#pragma once

namespace vy::ui {

void install_screen_info();

}  // namespace vy::ui
