/*
 * Works out how messages are trimmed, wrapped and judged from the arguments alone. message_lines
 * builds on wrap_message and then limits the result; trim_message_list and ring_step change what
 * is passed in, so the caller keeps the list and the count between calls.
 */
#include "link/messagelist.h"

#include <algorithm>
#include <cstdlib>

#include "platform/text/text.h"

namespace vy::link {

const std::string kMessageSeparator(45, '~');

void trim_message_list(std::vector<std::string>& list) {
  if (list.size() < 500) return;
  // An index from 0: 600 entries give max(100, 25) - 1 = 99, and 510 give 24, so at least 25
  // entries go.
  const size_t start = std::max<size_t>(list.size() - 500, 25) - 1;
  auto end = std::find(list.begin() + static_cast<std::ptrdiff_t>(std::min(start, list.size())), list.end(),
                       kMessageSeparator);
  list.erase(list.begin(), end == list.end() ? end : end + 1);
}

std::vector<std::string> wrap_message(const std::string& text, size_t width) {
  std::vector<std::string> lines;
  size_t at = 0;
  for (;;) {
    const size_t br = text.find_first_of("\r\n", at);
    std::string_view para(text.data() + at, (br == std::string::npos ? text.size() : br) - at);
    // One paragraph: fill lines word by word.
    std::string line;
    bool any = false;
    while (!para.empty()) {
      const size_t blank = para.find(' ');
      std::string_view word = para.substr(0, blank);
      para.remove_prefix(blank == std::string_view::npos ? para.size() : blank + 1);
      // The line so far goes out first to keep the order. The width must be at least 1, or the
      // word would never get shorter.
      while (word.size() > width) {  // a word longer than the width is cut
        if (!line.empty()) lines.push_back(line), line.clear();
        lines.emplace_back(word.substr(0, width));
        word.remove_prefix(width);
        any = true;
      }
      if (!line.empty() && line.size() + 1 + word.size() > width) lines.push_back(line), line.clear();
      line += (line.empty() ? "" : " ") + std::string(word);
    }
    // An empty paragraph still gives a line, so A, two line feeds and B make three lines.
    if (!line.empty() || !any) lines.push_back(line);
    if (br == std::string::npos) break;
    at = br + (text.compare(br, 2, "\r\n") == 0 ? 2 : 1);
  }
  return lines;
}

std::vector<std::string> message_lines(const std::string& text, size_t width) {
  std::vector<std::string> lines = wrap_message(text, width);
  if (lines.size() > 9) lines.resize(9);
  for (std::string& l : lines) {
    l = text::trim(l);
    if (l.empty()) l = " ";
  }
  return lines;
}

size_t message_width(bool for_controller, std::optional<double> level) {
  if (!for_controller) return 60;
  return !level || *level < 3.0 ? 32 : 60;
}

bool screen_reply_accepted(const std::string& reply) {
  if (reply.size() < 3) return true;
  // Text without a number reads as 0, so a reply that ends at a third character of 0 is refused.
  const double memory = std::atof(reply.c_str() + 3);
  return reply[2] == 'T' || (reply[2] == '0' && memory > 20);
}

// With limit 10, a count of 7 becomes 8 and a count of 12 becomes 11: after the limit is lowered,
// the count comes down by one a call until the two agree.
RingStep ring_step(double limit, double& count) {
  if (limit < 1) return RingStep::Skip;
  if (count < limit) {
    ++count;
    return RingStep::Append;
  }
  if (count > limit) {
    --count;
    return RingStep::DropAndOverwrite;
  }
  return RingStep::Overwrite;
}

}  // namespace vy::link
