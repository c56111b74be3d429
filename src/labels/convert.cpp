/*
 * Takes a label text apart in one left-to-right walk that consumes its own copy of the text.
 * Walk::run collects plain text up to the next marked character, reports it, then lets read()
 * consume one macro: code first, then format and parameters, then the catalogue lookup and the
 * final position and length. convertmacro and splitconcatenated both use this walk and differ
 * through the convert flag and the callbacks they pass. Each call makes its own Walk and
 * MacroStep, which is what lets a host call back in.
 */
#include "labels/convert.h"

#include <algorithm>

#include "labels/marked.h"

namespace vy::labels {
namespace {

// find80h counts positions from 1 and gives 0 when the text has no marked character; run() relies
// on the same convention.
bool hasMarked(std::string_view s) { return find80h(s) != 0; }

bool blank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; });
}

bool oneOf(std::string_view code, std::initializer_list<std::string_view> codes) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

struct SuffixRule {
  std::string_view formats;  // the formats that give this suffix
  const char* suffix;
};

// The first rule whose format list holds the format's first character wins, and an empty format
// counts as a blank. For example, code "w" with format "5" gives " in Kg ", while a blank format
// gives " in Controller Format". That wording also applies to "L" and "f" with a blank format, but
// "&CL" and "&CU" then get no suffix.
std::string suffixOf(const std::string& code, const std::string& format) {
  const char f = format.empty() ? ' ' : format[0];
  auto pick = [&](std::initializer_list<SuffixRule> rules, const char* otherwise) -> std::string {
    for (const SuffixRule& r : rules)
      if (r.formats.find(f) != std::string_view::npos) return r.suffix;
    return otherwise;
  };
  if (oneOf(code, {"L", "f", "&CL", "&CU"})) {
    const char* none = code.size() == 1 ? " in Controller Format" : "";
    return pick({{"0", " in Decimal inches"}, {"1", " in Feet, fractional inches"}, {"2", " in Feet, decimal inches"},
                 {"3", " in Decimal feet"}, {"4", " in Millimeters"}, {"5", " in Centimeters"}, {"6", " in Meters"},
                 {" ", none}},
                "");
  }
  if (oneOf(code, {"w", "&CW", "&CZ"})) return pick({{"0123", " in pounds "}, {"456", " in Kg "}}, " in Controller Format");
  if (oneOf(code, {"&WI", "&FW"})) return pick({{"0123", " in Decimal inches"}, {"456", " in Millimeters"}}, "");
  if (code == "&GA") return pick({{"0123", " in Decimal inches"}, {"456", " in Millimeters"}, {"7", " as gauge"}}, "");
  if (code == "&TB") return pick({{"0", " by Order Number"}, {"1", " by Order-Material-Product Code"}}, "");
  return {};
}

// One walk over a label text; `convert` tells the two operations apart where they differ.
class Walk {
 public:
  Walk(const Catalogue& c, std::string_view text, bool convert) : cat_(c), rest_(text), convert_(convert) {}

  // Calls piece() for every plain-text piece and macro() for every element; returns the
  // trailing plain text left pending.
  template <class Piece, class Macro>
  std::string run(Piece piece, Macro macro) {
    std::string pending;
    while (!rest_.empty()) {
      // At the start of each round the text begins either with plain text, which is moved to
      // pending here, or directly with a marked character.
      if (!isMarked(rest_[0])) {
        const size_t at = find80h(rest_);
        const size_t n = at == 0 ? rest_.size() : at - 1;
        pending += rest_.substr(0, n);
        rest_.erase(0, n);
      }
      // Blank plain text between macros is dropped without a call. Trailing plain text that is not
      // blank is both reported through piece() and returned, so a caller that uses the return
      // value must not count it twice.
      if (!blank(pending)) {
        piece(pending);
        if (rest_.empty()) return pending;
      } else if (rest_.empty()) {
        return {};
      }
      pending.clear();
      MacroElement e = read();
      macro(e);
    }
    return {};
  }

 private:
  char take() {
    const char ch = plain(rest_[0]);
    rest_.erase(0, 1);
    return ch;
  }
  // Only looks ahead; nothing is consumed until the branch for the macro has been chosen.
  std::string next2() const { return rem80h(rest_.substr(0, 2)); }
  std::string run_of_params() {
    const size_t n = findmacroend(rest_);
    std::string p = rem80h(rest_.substr(0, n));
    rest_.erase(0, n);
    return p;
  }
  // The "&" has already been taken, but the code found includes it, so one character less than the
  // code is removed: "&CL" removes two. When no code fits, the text stays untouched and the code
  // is empty.
  void resolve(MacroElement& e) {
    e.code = ampersandCode(cat_, rem80h(rest_));
    if (!e.code.empty()) rest_.erase(0, e.code.size() - 1);
  }
  bool plainIs(size_t i, char ch) const { return rest_.size() > i && plain(rest_[i]) == ch; }

  MacroElement read() {
    MacroElement e;
    const char ch = take();
    const std::string two = ch == '&' ? next2() : "";
    // Only convertmacro treats "r" specially. In splitconcatenated it falls through to the general
    // single-character branch below.
    if (ch == 'r' && convert_) {
      e.code = "r";
    } else if (ch == 'L' || ch == 'f' || oneOf(two, {"CL", "CU"})) {
      if (ch == '&') resolve(e);
      else e.code = std::string(1, ch);
      // The single character right after the code is the format; whatever follows up to the
      // macro's end is position and length.
      if (!rest_.empty()) e.format = std::string(1, take());
      if (!rest_.empty()) e.params = run_of_params();
    } else if (ch == 'w' || oneOf(two, {"CW", "CZ", "WI", "GA", "FW", "TB"})) {
      if (ch == '&') resolve(e);
      else e.code = "w";
      weighted(e);
    } else if (ch == '&') {
      resolve(e);
      if (!e.code.empty()) {
        if (!rest_.empty()) e.params = run_of_params();
      } else {
        // No catalogue code fits, so the macro becomes "&&" and the character after the "&" is
        // consumed with it.
        e.code = "&&";
        if (!rest_.empty()) rest_.erase(0, 1);
      }
    } else if (ch == ' ') {
      // A run of spaces becomes one element whose width is the number of spaces: three give "3
      // Spaces" with poswidth "3". It returns early because it needs neither the catalogue nor the
      // default lengths.
      int n = 1;
      while (!rest_.empty() && plain(rest_[0]) == ' ') rest_.erase(0, 1), ++n;
      e.code = "SP";
      e.caption = std::to_string(n) + " Space" + (n > 1 ? "s" : "");
      e.picture = "space";
      e.picWidth = 32;
      e.poswidth = std::to_string(n);
      e.length = "1";
      return e;
    } else {
      e.code = std::string(1, ch);
      if (!rest_.empty()) e.params = run_of_params();
    }
    lookup(e, ch);
    place(e);
    return e;
  }

  // Format and parameters of the weight and width macros: ":" format, then ":" width and
  // ":" decimals pieces.
  void weighted(MacroElement& e) {
    // Example: for ":4:8:2" the format becomes "4", then ":8" and ":2" are joined to params
    // ":8:2", which place() splits into poswidth "8" and length "2".
    if (plainIs(0, ':')) {
      rest_.erase(0, 1);
      if (!rest_.empty()) e.format = std::string(1, take());
      if (plainIs(0, ':')) {
        // Looks for the colon that ends the width, at most two characters long. Without one in
        // reach, only the colon and a single character are taken.
        size_t j = 1;
        while (j < rest_.size() && j <= 3 && !plainIs(j, ':')) ++j;
        const size_t n = j <= 3 && plainIs(j, ':') ? j : std::min<size_t>(2, rest_.size());
        e.params = rem80h(rest_.substr(0, n));
        rest_.erase(0, n);
        if (plainIs(0, ':')) {
          const size_t k = std::min<size_t>(2, rest_.size());
          e.params += rem80h(rest_.substr(0, k));
          rest_.erase(0, k);
        }
      }
    } else if (plainIs(1, ':')) {
      rest_.clear();
      return;
    }
    if (!rest_.empty()) {
      std::string run = run_of_params();
      if (!run.empty()) e.params = run;
    }
  }

  void lookup(MacroElement& e, char ch) {
    if (const auto* row = macroRow(cat_, e.code)) {
      e.caption = (*row)[kCaption].asText();
      e.picture = (*row)[kPicture].asText();
      e.picWidth = static_cast<int>((*row)[kPicWidth].asNumber());
      e.sampdata = (*row)[kSample].asText();
      return;
    }
    // Reached when the catalogue has no row for the code. splitconcatenated needs the error text
    // in sampdata, since that is what it prints, while convertmacro shows the caption.
    if (!convert_) {
      e.caption = e.sampdata = "ERROR!";
    } else if (ch == '\x04') {
      e.caption = "Print Delimiter";
    } else if (e.code == "r") {
      // The rest of the text goes into the caption as the rotation value, so "r" ends the walk.
      e.caption = "Item Rotation:" + rem80h(rest_);
      rest_.clear();
    } else {
      e.caption = "ERROR! MACRO NOT FOUND";
      if (!rest_.empty()) {
        std::string run = run_of_params();
        if (!run.empty()) e.params = run;
      }
    }
  }

  void place(MacroElement& e) {
    // Must run before the format is reduced below, since the suffix depends on the original digit:
    // "w" with format "2" reads " in pounds " and is then stored as format "0".
    e.suffix = suffixOf(e.code, e.format);
    if (!oneOf(e.code, {"L", "f", "w", "&CL", "&CW", "&CU", "&CZ", "&WI", "&GA", "&FW", "&TB"})) e.format.clear();
    // Weight and width formats fold to two: 1, 2 and 3 become "0", and others become "4", except
    // that 0, 4, 7, 9 and a blank stay as they are.
    if (oneOf(e.code, {"w", "&CW", "&CZ", "&WI", "&GA", "&FW"}) && !e.format.empty() && e.format != " " &&
        !oneOf(e.format, {"0", "4", "9", "7"}))
      e.format = oneOf(e.format, {"1", "2", "3"}) ? "0" : "4";
    if (oneOf(e.code, {"&BX", "&LN"}) || (convert_ && e.code == "r")) {
      e.poswidth = e.length = "0";
    } else {
      const std::string& p = e.params;
      const size_t colons = static_cast<size_t>(std::count(p.begin(), p.end(), ':'));
      // The colons in the parameters decide the split. None gives both defaults; "12" or ":12"
      // gives the position with the default length; ":12:5" and "12:5" both give position "12" and
      // length "5".
      if (p.empty()) {
        e.poswidth = deflen(cat_, e.code);
        e.length = deflen(cat_, e.code, "LF");
      } else if (colons == 0 || (p[0] == ':' && colons == 1)) {
        e.poswidth = colons ? p.substr(1) : p;
        e.length = deflen(cat_, e.code, "LF");
      } else if (p[0] == ':' && colons == 2) {
        const size_t second = p.find(':', 1);
        e.poswidth = p.substr(1, second - 1);
        e.length = p.substr(second + 1);
      } else {
        const size_t first = p.find(':');
        e.poswidth = p.substr(0, first);
        e.length = p.substr(first + 1);
      }
    }
    // Feet with fractional inches carries length "0" whatever the parameters said, so this has to
    // come after the split above.
    if (convert_ && oneOf(e.code, {"L", "f", "&CL", "&CU"}) && e.format == "1") e.length = "0";
  }

  const Catalogue& cat_;
  std::string rest_;
  bool convert_;
};

constexpr size_t kDisplayMax = 254;

}  // namespace

std::string convertmacro(const Catalogue& c, std::string_view text, bool secondPass, const MacroHost& host) {
  MacroStep s;
  s.text = std::string(text);
  auto call = [&](char step) {
    if (host) host(step, s);
  };
  // Without any marked character the walk is skipped: the host gets at most step A, no step D
  // follows, and the text is returned cut to the display limit.
  if (!hasMarked(text)) {
    if (!blank(text)) {
      s.piece = s.text;
      call('A');
    }
    return s.text.substr(0, kDisplayMax);
  }
  std::string display;
  int count = 0;
  Walk walk(c, text, true);
  const std::string pending = walk.run(
      [&](const std::string& piece) {
        s.piece = piece;
        call(secondPass ? 'E' : 'B');
        if (!secondPass) ++count;
        display += piece;
      },
      [&](MacroElement& e) {
        // The element is moved into the step before the host is called, so that a caption changed
        // by the host appears in the display text built right after.
        s.element = std::move(e);
        call(secondPass ? 'G' : 'C');
        if (!secondPass) ++count;
        display += "{" + s.element.caption + s.element.suffix + s.element.params + "}";
      });
  if (!secondPass) {
    // These three are filled only now, so a host can rely on count, display and pending at step D
    // and not earlier. The second pass has no such closing step.
    s.count = count;
    s.display = display;
    s.pending = pending;
    call('D');
  }
  return display.substr(0, kDisplayMax);
}

std::string splitconcatenated(const Catalogue& c, std::string_view text) {
  if (!hasMarked(text)) return blank(text) ? "@" : "@" + std::string(text) + "@";
  std::string out = "@";
  // The returned trailing text is ignored here because piece() has already added it. A plain piece
  // "AB" followed by two marked spaces gives "@AB@SPACE:2@".
  Walk(c, text, false).run([&](const std::string& piece) { out += piece + "@"; },
                           [&](MacroElement& e) {
                             if (e.code == "SP") out += "SPACE:" + e.poswidth;
                             else if (oneOf(e.code, {"&BX", "&LN"})) out += e.sampdata;
                             else out += e.sampdata + ":" + e.poswidth + ":" + e.length + ":" + e.format;
                             out += "@";
                           });
  return out;
}

}  // namespace vy::labels
