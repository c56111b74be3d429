/*
 * Turns a step letter into a row of the element list. macrospecial picks the handler from kSteps;
 * the handler numbers its row by counting matching codes already in the list, takes the next
 * sequence from the context and writes it back for the piece after it. Step A stands apart with a
 * fixed sequence of 1. Step D with one piece or none adds no row itself but starts the caller's
 * second pass, which comes back here for its pieces.
 */
#include "link/labelrows.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/expr/format.h"
#include "platform/text/text.h"

namespace vy::link {

namespace {
using expr::strText;
using Row = std::vector<std::pair<std::string, Value>>;

Value t(const std::string& s) { return Value::text(s); }
Value n(double v) { return Value::number(v); }

std::string two_digits(int k) { return k < 10 ? "0" + std::to_string(k) : std::to_string(k); }

// The one character after "TX": 1 to 9, then A to Z; the count of "TX" rows still works
// past nine, where a digit no longer fits.
char text_code_char(int k) {
  if (k < 10) return static_cast<char>('0' + k);
  // 10 gives A and 35 gives Z; a higher k stays at Z to keep the code one character long, while
  // the number in the row's name goes on rising.
  return static_cast<char>('A' + std::min(k - 10, 25));
}

// Rows of the element list whose code passes `match`; the list's pointer is put back.
template <class Match>
int count_codes(table::WorkArea& list, Match match) {
  // Counting moves the list's pointer, so the place is noted first. A list that was at its end
  // needs no return, as the loop leaves it there.
  const bool at_end = list.eof();
  const uint32_t here = list.recno();
  int count = 0;
  for (list.goTop(); !list.eof(); list.skip()) count += match(text::rtrim(list.field("MACCODE").asText()));
  if (!at_end && here >= 1 && here <= list.recordCount()) list.go(here);
  return count;
}

// Counts over the whole list, whatever label row the entries belong to; TX1 and TXA both count for
// TX.
int count_prefix(table::WorkArea& list, const std::string& prefix) {
  return count_codes(list, [&](const std::string& code) { return code.rfind(prefix, 0) == 0; });
}

// The label row's record number and placement.
Row placed(const LabelRowPlace& p) {
  return {{"LABLRECN", n(p.recno)}, {"XCOORD", n(p.xcoord)},     {"YCOORD", n(p.ycoord)},
          {"FONT", t(p.font)},      {"SIZE", n(p.size)},         {"H_MUL", n(p.h_mul)},
          {"V_MUL", n(p.v_mul)},    {"BC_HIEGHT", n(p.bc_hieght)}, {"ROTATION", t(p.rotation)}};
}

void append(table::WorkArea& list, Row fields, const Row& more) {
  fields.insert(fields.end(), more.begin(), more.end());
  list.append(fields);
}

void whole_message(table::WorkArea& list, MacroContext& c) {
  const bool logo = text::trim(c.row.font) == "Y";
  const int k = count_prefix(list, "TX") + 1;
  append(list,
         {{"MACNAME", t(logo ? "Logo Text" : "Text" + two_digits(k))},
          {"SEQUENCE", n(1)},
          {"PRINTTXT", t(c.message)},
          {"SAMPDATA", t(c.message)},
          {"MACCODE", t(logo ? "LG1" : "TX1")},
          {"POSWIDTH", t("1")},
          {"FLENGTH", t(strText(static_cast<double>(c.message.size()), 3))}},
         placed(c.row));
}

void end_of_first_pass(table::WorkArea& list, MacroContext& c) {
  if (c.pieces <= 1) {
    // With no second pass set, the step leaves the list and the context as they were.
    if (c.second_pass) c.second_pass(c.message);
    return;
  }
  const int k = count_prefix(list, "%CS") + 1;
  const int seq = c.sequence + 1;
  Row more = placed(c.row);
  more.push_back({"SELECTOR", t(c.row.selector)});
  append(list,
         {{"MACNAME", t("String" + two_digits(k))},
          {"SEQUENCE", n(seq)},
          {"PRINTTXT", t(c.converted)},
          {"MACCODE", t("%CS" + std::to_string(k))},
          {"POSWIDTH", t("1")},
          {"FLENGTH", t(strText(static_cast<double>(c.literal.size()), 3))},
          {"SAMPDATA", t(c.splitconcatenated ? c.splitconcatenated(c.message) : c.message)}},
         more);
  ++c.selected;
  c.sequence = seq;
}

// With nine TX rows in the list k is 10, giving the name Text10 and the code TXA.
void literal_piece(table::WorkArea& list, MacroContext& c) {
  const int k = count_prefix(list, "TX") + 1;
  const int seq = c.sequence + 1;
  append(list,
         {{"MACNAME", t("Text" + two_digits(k))},
          {"SEQUENCE", n(seq)},
          {"PRINTTXT", t(c.literal)},
          {"SAMPDATA", t(c.literal)},
          {"MACCODE", t(std::string("TX") + text_code_char(k))},
          {"POSWIDTH", t("1")},
          {"FLENGTH", t(strText(static_cast<double>(c.literal.size()), 3))}},
         placed(c.row));
  c.sequence = seq;
}

void macro_piece(table::WorkArea& list, MacroContext& c) {
  const std::string code = text::rtrim(c.macro.code);
  const int k = count_codes(list, [&](const std::string& stored) { return stored == code; });
  // The first row of a code keeps the plain name; with one already stored k is 1 and the new row's
  // name ends in 02. The context's own name is changed, so it must be set afresh for the next
  // macro.
  if (k > 0) c.macro.name += two_digits(k + 1);
  const int seq = c.sequence + 1;
  Row more = placed(c.row);
  more.push_back({"SELECTOR", t(c.row.selector)});
  append(list,
         {{"MACNAME", t(c.macro.name)},
          {"SEQUENCE", n(seq)},
          {"PRINTTXT", t(c.literal)},
          {"MACCODE", t(c.macro.code)},
          {"POSWIDTH", t(c.macro.poswidth)},
          {"FLENGTH", t(c.macro.flength)},
          {"LFORMAT", t(c.macro.lformat)},
          {"SAMPDATA", t(c.macro.sampdata)}},
         more);
  c.sequence = seq;
}

struct Step {
  const char* code;
  void (*run)(table::WorkArea&, MacroContext&);
};
constexpr Step kSteps[] = {
    {"A", whole_message}, {"D", end_of_first_pass}, {"E", literal_piece}, {"G", macro_piece}};
}  // namespace

void macrospecial(table::WorkArea& textlist, const std::string& step, MacroContext& c) {
  // Case and outer blanks of the step do not matter: a lower-case g runs the same handler as G.
  const std::string code = text::upper(text::trim(step));
  for (const Step& s : kSteps)
    if (code == s.code) return s.run(textlist, c);
}

}  // namespace vy::link
