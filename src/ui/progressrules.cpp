#include "ui/progressrules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vy::ui {

namespace {
constexpr int kDayMs = 24 * 60 * 60 * 1000;
}

std::string percent_text(double done, double total) {
  if (done >= total) return "100%";
  char buf[16];
  std::snprintf(buf, sizeof buf, "%3ld%%", std::lround(done / total * 100));
  return buf;
}

int bar_width(double done, double total, int full_width) {
  if (done >= total) return full_width;
  return static_cast<int>(std::lround(done / total * full_width));
}

int span_ms(int start_ms, int now_ms) {
  const int d = now_ms - start_ms;
  return d < 0 ? d + kDayMs : d;
}

std::string clock_text(int s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", s / 3600, s % 3600 / 60, s % 60);
  return buf;
}

int remaining_ms(int start_ms, int now_ms, int minimum_ms) {
  return std::max(0, minimum_ms - span_ms(start_ms, now_ms));
}

}  // namespace vy::ui
