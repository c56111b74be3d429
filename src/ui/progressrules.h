// The texts and timing of busy and progress windows, free of any window.
//
// Times are seconds or milliseconds of the day as the clock gives them; a span that crosses
// midnight counts on into the next day, so it never goes negative.
#pragma once

#include <string>

namespace vy::ui {

// " 33%" for 1 of 3 (nearest whole percent, right-aligned in 3); "100%" once done >= total.
std::string percent_text(double done, double total);

// The bar's width for `done` of `total` steps, the full width once done >= total.
int bar_width(double done, double total, int full_width);

// Milliseconds from `start` to `now` (both of the day), across midnight.
int span_ms(int start_ms, int now_ms);

// "hh:mm:ss" of a number of seconds.
std::string clock_text(int seconds);

// Milliseconds a window shown at `start` must still stay up to have been shown `minimum_ms`.
int remaining_ms(int start_ms, int now_ms, int minimum_ms);

}  // namespace vy::ui
