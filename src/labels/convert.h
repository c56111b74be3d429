// A label text taken apart into its printable elements: plain-text pieces and macros with
// their caption, format, position/width and length as the macro catalogue gives them.
//
// `convertmacro` reports each element to its host with a step letter and returns the display
// text (each macro as its caption in braces, cut to 254 characters); `splitconcatenated` gives
// the sample data of one concatenated-string element, "@" part "@" part "@". Both keep no state:
// a host may call `convertmacro` again from inside step "D".
//
// Steps: "A" a text without macros (not blank); first pass "B" a piece, "C" a macro, "D" once at
// the end; second pass "E" a piece, "G" a macro.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "labels/catalogue.h"

namespace vy::labels {

struct MacroElement {
  std::string code, caption, suffix, params, format, poswidth, length, sampdata, picture;
  int picWidth = 0;
};

// What the host reads at a step; it may change `element.caption`.
struct MacroStep {
  std::string text;     // the whole label text
  std::string piece;    // "A", "B", "E": the plain text
  MacroElement element; // "C", "G"
  int count = 0;        // "D": elements found
  std::string display;  // "D": the display text so far
  std::string pending;  // "D": the trailing plain text, or empty
};
using MacroHost = std::function<void(char step, MacroStep& s)>;

std::string convertmacro(const Catalogue& c, std::string_view text, bool secondPass, const MacroHost& host);
std::string splitconcatenated(const Catalogue& c, std::string_view text);

}  // namespace vy::labels
