/*
 * Cuts a message into commands at the marked end bytes, reads the tags of each and turns what
 * follows the last tag value into a row's text. Tag values live in one carried row that is copied
 * for each printed field, so a command needs to state only what changes. Layout values go to the
 * label as a whole. The table version runs the same parse and appends its rows to a working table.
 */
#include "labels/parse.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "labels/marked.h"
#include "platform/table/table.h"
#include "platform/text/text.h"

namespace vy::labels {

namespace {

constexpr std::string_view kInkJetHeads = "VIDEOJET OTHER:VIDEOJET 40:VIDEOJET 43S:";

// `bytes` is a view into the message, which must outlive the list of commands.
struct Command {
  std::string_view bytes;
  bool delimit = false;
};

std::vector<Command> commandsOf(std::string_view m) {
  std::vector<Command> out;
  size_t start = 0;
  for (size_t i = 0; i < m.size(); ++i)
    if (isCommandEnd(m[i])) {
      out.push_back({m.substr(start, i - start), m[i] == kPrintEnd});
      start = i + 1;
    }
  return out;  // bytes after the last end belong to no command
}

// The position of the marked tag letter that the command's tag is read from.
std::optional<size_t> tagAt(std::string_view c, char letter) {
  const char m = mark(letter);
  size_t at = c.find(m);
  if (letter == 'Y')
    while (at != std::string_view::npos && at > 0 && plain(c[at - 1]) == 'F') at = c.find(m, at + 1);
  if (at == std::string_view::npos) return std::nullopt;
  bool afterMacro = at > 0 && c[at - 1] == kMacro;
  // Here the "F" opens the finished-width macro "&FW" and is no font tag.
  if (letter == 'F' && afterMacro && at + 1 < c.size() && c[at + 1] == mark('W')) return std::nullopt;
  if ((letter == 'S' || letter == 'W' || letter == 'I') && afterMacro) return std::nullopt;
  return at;
}

// A tag's value, bit 7 cleared; nullopt when the command does not state the tag. A letter with
// no marked "$" after it states nothing.
std::optional<std::string> tagValue(std::string_view c, char letter) {
  std::optional<size_t> at = tagAt(c, letter);
  if (!at) return std::nullopt;
  size_t end = c.find(kValueEnd, *at + 1);
  if (end == std::string_view::npos) return std::nullopt;
  return rem80h(c.substr(*at + 1, end - *at - 1));
}

void readNumber(std::string_view c, char letter, double& into) {
  // An absent tag leaves `into` as it was, which is what lets values carry over; a stated but
  // empty value sets 0.
  if (auto v = tagValue(c, letter)) into = std::atof(v->c_str());
}

// A marked "r" with no marked "$" anywhere after it is not a rotation value but the item rotation
// form, which the caller accepts only in the last of several commands.
bool isItemRotation(std::string_view c) {
  size_t r = c.find(mark('r'));
  return r != std::string_view::npos && c.find(kValueEnd, r) == std::string_view::npos;
}

bool occursIn(std::string_view name, std::string_view list) {
  std::string n = text::trim(name);
  // This is a substring match, so part of a listed name matches too. An empty name is excluded
  // because it would be found in every list.
  return !n.empty() && list.find(n) != std::string_view::npos;
}

}  // namespace

ParsedLabel parseLabel(std::string_view message, std::string_view printName, std::string_view globalFont,
                       int firstId) {
  ParsedLabel out;
  if (message.empty()) return out;
  std::vector<Command> commands = commandsOf(message);
  if (commands.empty()) {
    // A message without a command end becomes one row with fixed font and size, its bytes kept as
    // they are, marks included.
    out.rows.push_back({.id = firstId, .font = "9", .size = 14, .h_mul = 1, .v_mul = 1, .text = std::string(message)});
    return out;
  }
  const bool inkJet = occursIn(printName, kInkJetHeads) && text::trim(globalFont) != "0";
  // Declared outside the loop so that tags persist: after "X1$Y2$A", a command "Y3$B" prints B at
  // x 1, y 3.
  LabelRow carried;
  std::string barCodeFont;
  int id = firstId;
  // `id` advances with every command, even one that gives no row. If the first of three is
  // skipped, the rows are numbered 2 and 3.
  for (size_t n = 0; n < commands.size(); ++n, ++id) {
    std::string_view c = commands[n].bytes;
    bool itemRotation = commands.size() >= 2 && n + 1 == commands.size() && isItemRotation(c);
    readNumber(c, 'X', carried.xcoord);
    readNumber(c, 'Y', carried.ycoord);
    if (auto f = tagValue(c, 'F')) carried.font = *f;
    readNumber(c, 'S', carried.size);
    readNumber(c, 'W', carried.h_mul);
    readNumber(c, 'h', carried.bc_hieght);
    readNumber(c, 'N', out.layout.items);
    readNumber(c, 'y', out.layout.firstY);
    readNumber(c, 'I', out.layout.step);
    if (auto h = tagValue(c, 'H')) {
      double v = std::atof(h->c_str());
      // The same tag sets the vertical multiplier or, on ink-jet heads, the print lines; the other
      // one is zeroed so that no earlier value remains.
      carried.v_mul = inkJet ? 0 : v;
      carried.prntlines = inkJet ? v : 0;
    }
    if (!itemRotation) readNumber(c, 'r', carried.rotation);

    // Text starts after the last marked "$", so "X1$Y2$ABC" gives "ABC"; a command without one is
    // all text.
    size_t lastEnd = c.rfind(kValueEnd);
    std::string text(lastEnd == std::string_view::npos ? c : c.substr(lastEnd + 1));
    if (text::trim(carried.font) == "E" && text.starts_with('B')) text.erase(0, 1);
    if (text.find(mark('o')) != std::string::npos) {
      out.layout.actualSequence = true;
      std::erase(text, mark('o'));
    }
    // An ink-jet command with a font in force but no position, lines or text only names the bar
    // code font. It prints nothing, and later rows in font "1" or "Y" take that font as their
    // `bc_font`.
    if (inkJet && !carried.font.empty() && carried.prntlines == 0 && carried.xcoord == 0 && carried.ycoord == 0 &&
        text.empty()) {
      barCodeFont = carried.font;
      continue;
    }
    // Skipped only now, so that the layout tags in this command have already been read.
    if (itemRotation) continue;
    LabelRow row = carried;
    row.id = id;
    row.text = text;
    row.delimit = commands[n].delimit;
    std::string font = text::trim(row.font);
    row.bc_font = !inkJet ? "" : (font == "1" || font == "Y") ? barCodeFont : "0";
    out.rows.push_back(row);
  }
  return out;
}

bool parslbl(table::Table& label, std::string_view message, std::string_view printName,
             std::string_view globalFont, bool append, LabelLayout& layout) {
  // Comes before the empty check, so an empty message still clears the table unless appending, and
  // before the record count is read, so that ids restart at 1.
  if (!append) label.zap();
  if (message.empty()) return false;
  ParsedLabel parsed = parseLabel(message, printName, globalFont, static_cast<int>(label.recordCount()) + 1);
  // Once set, the flag survives later messages, even when not appending, while items, first line
  // and step are replaced by this message's values or their defaults.
  bool actual = layout.actualSequence;
  layout = parsed.layout;
  layout.actualSequence = actual || parsed.layout.actualSequence;
  auto f = [&](std::string_view name) { return label.fieldIndex(name); };
  for (const LabelRow& r : parsed.rows)
    label.append({{f("ID"), Value::number(r.id)},
                  {f("XCOORD"), Value::number(r.xcoord)},
                  {f("YCOORD"), Value::number(r.ycoord)},
                  {f("FONT"), Value::text(r.font)},
                  {f("SIZE"), Value::number(r.size)},
                  {f("H_MUL"), Value::number(r.h_mul)},
                  {f("V_MUL"), Value::number(r.v_mul)},
                  {f("TEXT"), Value::text(r.text)},
                  {f("BC_HIEGHT"), Value::number(r.bc_hieght)},
                  {f("ROTATION"), Value::number(r.rotation)},
                  {f("DELIMIT"), Value::logical(r.delimit)},
                  {f("PRNTLINES"), Value::number(r.prntlines)},
                  {f("BC_FONT"), Value::text(r.bc_font)}});
  return true;
}

}  // namespace vy::labels
