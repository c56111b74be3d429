// The rules of the message box that need no window: focus, auto-close, button captions and
// the centred row of buttons.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vy::ui {

// The button that gets the focus: 1 when none is asked for (0), else at most `count`.
int focus_button(int requested, int count);

// A box closes by itself only with exactly one button and no stop icon.
bool closes_by_itself(int count, bool stop);

// The shown caption of a button: the translated caption with an access key on its first
// letter, unless the caption marks its own with "\<". Returned in the toolkit's form ("&").
std::string button_caption(std::string_view translated);

// A button's width: the caption's width plus four average characters, at least 70.
int button_width(int caption_width, int average_char);

// Left edges of a centred row of buttons with `gap` pixels between neighbours.
std::vector<int> button_lefts(int box_width, const std::vector<int>& widths, int gap);

}  // namespace vy::ui
