/*
 * Sets, clears and finds bit 7 in message bytes, and rewrites older messages using patterns built
 * the same way. Structure is matched only in marked form, so printable text with the same letters
 * is left alone. The functions work on copies and share no state.
 */
#include "labels/marked.h"

#include <algorithm>

namespace vy::labels {

std::string add80h(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = mark(c);
  return out;
}

// Undoes add80h only for bytes below 80h; E4h, for instance, comes back as 64h.
std::string rem80h(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = plain(c);
  return out;
}

bool ismacro(std::string_view s) { return std::any_of(s.begin(), s.end(), isMarked); }

size_t find80h(std::string_view s) {
  auto it = std::find_if(s.begin(), s.end(), isMarked);
  return it == s.end() ? 0 : static_cast<size_t>(it - s.begin()) + 1;
}

size_t findmacroend(std::string_view s) {
  size_t n = 0;
  while (n < s.size()) {
    char c = s[n];
    bool digit = c >= mark('0') && c <= mark('9');
    if (!digit && c != kColon) break;
    ++n;
  }
  return n;
}

namespace {

void removeAll(std::string& s, std::string_view what) {
  // The search resumes at the same position because the erase has moved the following bytes there.
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at)) s.erase(at, what.size());
}

size_t countOf(std::string_view s, std::string_view what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string_view::npos; at = s.find(what, at + what.size())) ++n;
  return n;
}

// The finished-width macro wants a format field before its width and decimals; older
// libraries wrote it without one.
void fixFinishedWidth(std::string& s, size_t occurrences) {
  const std::string fw = add80h("&FW");
  size_t at = 0;
  for (size_t k = 0; k < occurrences; ++k) {
    at = s.find(fw, at);
    if (at == std::string::npos) return;
    size_t end = at;
    while (end < s.size() && !isCommandEnd(s[end])) ++end;
    // Counts up to the command end, not just within the macro. Shown unmarked, "&FW6:2" has one
    // colon and becomes "&FW:9:6:2", while "&FW:6:2" has two and becomes "&FW::6:2".
    size_t colons = std::count(s.begin() + static_cast<long>(at), s.begin() + static_cast<long>(end), kColon);
    size_t after = at + fw.size();
    if (colons == 1) s.insert(after, add80h(":9:"));
    else if (colons == 2) s.insert(after, 1, kColon);
    at = after;
  }
}

}  // namespace

std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
  // Resuming after the inserted text keeps a `to` that contains `from` from being replaced again
  // without end.
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  return s;
}

std::string lablfix(std::string_view message) {
  std::string s(message);
  const std::string emptyFont = add80h("F$");
  // Removing "F$" where the message holds "FF$" would leave a stray "F" behind, so one such tag
  // keeps them all.
  if (s.find(emptyFont) != std::string::npos && s.find(add80h("FF$")) == std::string::npos) removeAll(s, emptyFont);
  fixFinishedWidth(s, countOf(message, add80h("&FW")));
  return s;
}

}  // namespace vy::labels
