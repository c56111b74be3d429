// Which picture a box or busy window shows for an icon word.
//
// Icon words are matched in upper case by the key they contain ("exclaim" is EXCLA); the
// pictures lie in the program folder, a bitmap preferred over the icon file of the same stem;
// the printer goes by its plain name, found in the current folder, else the program folder.
#pragma once

#include <filesystem>
#include <string_view>

namespace vy::ui {

enum class PictureUse {
  MessageBox,  // empty word is the question icon; STOP and ANSWER make the box wait
  Processing,  // busy and progress windows: empty word is the hourglass
  Printing,    // the "Print in Progress" window: empty word keeps the printer
};

struct IconChoice {
  std::filesystem::path file;  // empty: no picture
  bool stop = false;           // the box never closes by itself
};

IconChoice choose_icon(std::string_view word, PictureUse use, const std::filesystem::path& progdir);

// The hourglass of the program folder: the bitmap, else the animation when that exists;
// empty when neither does.
std::filesystem::path hourglass_picture(const std::filesystem::path& progdir);

}  // namespace vy::ui
