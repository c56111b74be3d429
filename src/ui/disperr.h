// `disp_err`: a text in a small window of its own, or a yes/no question when the text starts
// with ".T.". The answer is true only when the user says yes to a question.
#pragma once

#include <string>
#include <string_view>

namespace vy::ui {

struct TextWindowPlan {
  bool show = false;      // the text fits the main window (shorter than its columns - 2)
  bool question = false;  // the text started with ".T."
  std::string text;       // as shown, without ".T."
  int columns = 0;        // the text + 2, at least 40
  int rows = 6;
};

TextWindowPlan plan_text_window(std::string_view text, int main_columns);

// Shows the window over the main window and waits: in question mode for a yes/no entry
// (Y or N, Enter ends it, Esc leaves it unanswered), otherwise for any key.
bool disp_err(const std::string& text);

}  // namespace vy::ui
