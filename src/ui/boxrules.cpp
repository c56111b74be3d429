#include "ui/boxrules.h"

#include <algorithm>
#include <numeric>

namespace vy::ui {

int focus_button(int requested, int count) {
  if (requested < 1) return 1;
  return std::max(1, std::min(requested, count));
}

bool closes_by_itself(int count, bool stop) { return count == 1 && !stop; }

std::string button_caption(std::string_view caption) {
  std::string out;
  const bool own_key = caption.find("\\<") != std::string_view::npos;
  bool marked = own_key;
  for (size_t i = 0; i < caption.size(); ++i) {
    const char c = caption[i];
    if (own_key && c == '\\' && i + 1 < caption.size() && caption[i + 1] == '<') {
      out += '&';
      ++i;
      continue;
    }
    if (!marked && c != ' ') {
      out += '&';
      marked = true;
    }
    out += c;
    if (c == '&') out += '&';  // a literal ampersand
  }
  return out;
}

int button_width(int caption_width, int average_char) {
  return std::max(70, caption_width + 4 * average_char);
}

std::vector<int> button_lefts(int box_width, const std::vector<int>& widths, int gap) {
  if (widths.empty()) return {};
  const int row = std::accumulate(widths.begin(), widths.end(), 0) +
                  gap * static_cast<int>(widths.size() - 1);
  std::vector<int> lefts;
  int left = (box_width - row) / 2;
  for (int w : widths) {
    lefts.push_back(left);
    left += w + gap;
  }
  return lefts;
}

}  // namespace vy::ui
