/*
 * Builds an element's text piece by piece and joins the results with nothing in between.
 * pieceValue decides what a piece stands for and keeps the value's type, because valuetostring
 * chooses its format by type as well as by macro code. There the numeric codes come first, then
 * the rules for `$` fields, and plain text is the last resort. An unknown field name gives empty
 * text and no error.
 */
#include "labels/fieldvalues.h"

#include <cstdio>
#include <initializer_list>
#include <vector>

#include "frame/convert.h"
#include "frame/units.h"
#include "platform/table/session.h"
#include "platform/text/text.h"
#include "settings/settings.h"

namespace vy::labels {
namespace {

bool oneOf(const std::string& s, std::initializer_list<const char*> list) {
  for (const char* x : list)
    if (s == x) return true;
  return false;
}

bool holds(const std::string& upperPiece, const char* what) { return upperPiece.find(what) != std::string::npos; }

int number(const std::string& s) { return static_cast<int>(leadingNumber(s)); }

// The texts between at signs; a text without one is one piece.
std::vector<std::string> pieces(const std::string& s) {
  // Only text enclosed by two at signs counts: "@a@b@" gives "a" and "b", while anything before
  // the first sign or behind the last is dropped. A lone "@" gives no pieces at all.
  const size_t first = s.find('@');
  if (first == std::string::npos) return {s};
  std::vector<std::string> out;
  for (size_t at = first, next; (next = s.find('@', at + 1)) != std::string::npos; at = next)
    out.push_back(s.substr(at + 1, next - at - 1));
  return out;
}

std::string lengthUnit(const Settings& s, const std::string& format) {
  static const std::map<std::string, std::string> kUnits = {{"0", "I"},  {"1", "FFI"}, {"2", "FTIN"}, {"3", "FT"},
                                                            {"4", "MM"}, {"5", "CM"},  {"6", "M"},    {"7", "DI8"}};
  if (text::trim(format).empty()) return s.UnitType;
  const auto it = kUnits.find(format);
  return it == kUnits.end() ? "?" : it->second;  // no unit: blanks
}

std::string weightWord(const Settings& s, const std::string& format) {
  // Without a format, weights follow length_units, whereas lengths follow UnitType.
  if (text::trim(format).empty()) return s.length_units;
  return format == "0" ? "I" : format == "4" ? "MM" : "?";
}

std::string two(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

std::string dateText(Date d) {
  int y = 0, m = 0, day = 0;
  d.toYmd(y, m, day);
  // A year of 0 means an empty date; the blank form has the same ten characters as a printed one.
  if (y == 0) return "  /  /    ";
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", m, day, y);
  return buf;
}

std::string dateTimeText(DateTime t) {
  // The time counts milliseconds from midnight: 47109000 is 13:05:09 and prints as "01:05:09 PM".
  // Hours 0 and 12 both print as 12.
  const int secs = t.ms / 1000, h = secs / 3600;
  return dateText(Date{t.jd}) + " " + two(h % 12 == 0 ? 12 : h % 12) + ":" + two(secs / 60 % 60) + ":" + two(secs % 60) +
         (h < 12 ? " AM" : " PM");
}

// The part of a text from position `start` (from 1) of `length` characters.
std::string part(const std::string& s, int start, int length) {
  // A start below 1 reads from the first character, and a start past the end gives an empty text
  // where substr would throw. Start 2 and length 3 of "ABCDE" give "BCD".
  const size_t from = static_cast<size_t>(std::max(start, 1) - 1);
  if (from >= s.size() || length <= 0) return {};
  return s.substr(from, static_cast<size_t>(length));
}

std::string plainText(const Value& v) {
  if (v.type() == 'D') return dateText(v.asDate());
  if (v.type() == 'T') return dateTimeText(v.asDateTime());
  if (v.type() == 'L') return v.asLogical() ? "T" : "F";
  if (v.isNumeric()) return text::trim(numberText(v.asNumber(), 20, 4));
  return v.asText();
}

Value field(const SampleData& d, const std::string& name) {
  const auto it = d.fields.find(text::upper(text::trim(name)));
  return it == d.fields.end() ? Value::text("") : it->second;
}

Value trimmed(Value v) { return v.type() == 'C' || v.type() == 'M' ? Value::text(text::trim(v.asText())) : v; }

Value pieceValue(const ElementRow& row, const SampleData& d, const std::string& piece) {
  const std::string up = text::upper(piece);
  // The words are looked for anywhere in the piece and in any case, so these tests must precede
  // the literal one. MSG_TEXT is excepted because it contains TEXT but names a field of the sample
  // record.
  if ((holds(up, "TEXT") && !holds(up, "MSG_TEXT")) || holds(up, "LOGO")) return Value::text(text::trim(row.printtxt));
  if (holds(up, "SPACE")) {
    const size_t colon = piece.find(':');
    // "SPACE:5" gives five blanks; without a colon, or with a negative number, there are none.
    return Value::text(std::string(colon == std::string::npos ? 0 : std::max(number(piece.substr(colon + 1)), 0), ' '));
  }
  if (piece.find('$') == std::string::npos) return Value::text(piece);
  // The totals are computed, not read from the record: a total length of 20 with txtnbritms 3
  // gives 60.
  if (holds(up, "$TTLLENGTH")) return Value::number(d.ttllength * d.txtnbritms);
  if (holds(up, "$TTLWEIGHT")) return Value::number(d.ttlweight * d.txtnbritms);
  if (holds(up, "$CTYSTZIP")) {
    auto t = [&](const char* f) { return text::trim(field(d, f).asText()); };
    const std::string country = t("CUSTCNTRY");
    return Value::text(t("CUSTCITY") + ", " + t("CUSTSTATE") + " " + (country.empty() ? "" : country + " ") + t("CUSTZIP"));
  }
  // Formats 0 and 4 print a measured length, so the thickness takes the place of the gauge number.
  // This must come before the lookup by name.
  if (holds(up, "$GAUGE") && (row.lformat == "0" || row.lformat == "4")) return field(d, "THICKNESS");
  // The name runs from the dollar sign to the first colon, so "$NAME:2:5" reads NAME.
  const std::string name = piece.substr(piece.find('$') + 1);
  return trimmed(field(d, name.substr(0, name.find(':'))));
}

constexpr int kWeightWidth = 9;

std::string rtrimmed(const std::string& s) { return text::rtrim(s); }

std::string padLeft(const std::string& s, size_t width) { return s.size() >= width ? s : std::string(width - s.size(), ' ') + s; }

}  // namespace

ElementRow elementRow(table::WorkArea& t) {
  auto f = [&](const char* name) { return t.field(name).asText(); };
  return {text::rtrim(f("SAMPDATA")), f("PRINTTXT"), text::trim(f("MACCODE")), f("POSWIDTH"), f("FLENGTH"), f("LFORMAT")};
}

SampleData sampleRow(table::WorkArea& t) {
  SampleData d;
  t.goTop();
  const auto fields = t.table().fields();
  for (size_t i = 0; i < fields.size(); ++i)
    d.fields[text::upper(fields[i].name)] = t.field(fields[i].name);  // the blank record at EOF
  return d;
}

std::string valuetostring(const Settings& s, const ElementRow& row, const Value& v, const std::string& piece) {
  const std::string code = text::trim(row.maccode);
  const int w = number(row.poswidth), l = number(row.flength);
  const bool num = v.isNumeric();
  const double x = num ? v.asNumber() : 0;
  // Codes are compared with their case: "B" and "b" are separate entries, and a code in the wrong
  // case falls through to the later rules.
  if (num && oneOf(code, {"B", "Q", "D", "R", "b", "P", "o", "e", "p", "n", "j"})) return numberText(x, w, 0);
  if (num && oneOf(code, {"L", "f", "&CL", "&CU"})) {
    // Coil lengths are kept in feet; the formatter takes inches.
    const double inches = code == "&CL" || code == "&CU" ? x * 12 : x;
    return padLeft(rtrimmed(format_ia(s, inches, lengthUnit(s, row.lformat), l)), 14);
  }
  if (num && oneOf(code, {"w", "&CW", "&CZ"})) return Convert_weight_String(weightWord(s, row.lformat), x, w);
  if (num && oneOf(code, {"&WI", "&FW"})) {
    const int decimals = code == "&FW" && l == 0 ? 3 : l;
    if (row.lformat == "0") return format_ia(s, x, "I", decimals);
    if (row.lformat == "4") return format_ia(s, x, "MM", decimals);
    return numberText(x, w, l);
  }
  // A format not handled here falls through to the general field rules below.
  if (num && code == "&GA") {
    const std::string f = row.lformat;
    if (f == "0" || f == "4") return format_ia(s, x, f == "0" ? "I" : "MM", l == 0 ? 3 : l);
    if (f == "7") return numberText(x, 2, 0);
    if (text::trim(f).empty()) return numberText(x, w, 0);
  }
  const bool field = piece.find('$') != std::string::npos;
  // The same two columns mean different things by type: width and decimals for a number, start and
  // length for text. With 3 and 4, the text "ABCDEFGH" prints "CDEF".
  if (field && code != "%CS") {
    if (num) return numberText(x, w, l);
    if (v.type() == 'T') return dateTimeText(v.asDateTime());
    if (v.type() == 'D') return dateText(v.asDate());
    if (v.type() == 'C' || v.type() == 'M') return rtrimmed(part(v.asText(), w, l));
  }
  if (field && code == "%CS") {
    // "$name:position:length:format"
    std::vector<std::string> p;
    for (size_t at = 0;;) {
      const size_t colon = piece.find(':', at);
      p.push_back(piece.substr(at, colon == std::string::npos ? std::string::npos : colon - at));
      if (colon == std::string::npos) break;
      at = colon + 1;
    }
    // Missing parts become empty strings, so "$name:2:3" can still be indexed up to p[3].
    p.resize(4);
    const int pos = number(p[1]), len = number(p[2]);
    // The fourth part only switches unit formatting on; the unit itself comes from the row's
    // lformat. The names are matched in lower case.
    if (num && !p[3].empty()) {
      if (p[0].find("length") != std::string::npos) return format_ia(s, x, lengthUnit(s, row.lformat), 3, false, 10);
      // A concatenated row's own width (1) cannot hold a weight: the weight's usual width.
      if (p[0].find("weight") != std::string::npos) return Convert_weight_String(weightWord(s, row.lformat), x, kWeightWidth);
    }
    if (num) return numberText(x, pos, len);
    if (v.type() == 'C' || v.type() == 'M') return part(v.asText(), pos, len);
  }
  return plainText(v);
}

std::string convsampledata(const Settings& s, const ElementRow& row, const SampleData& data) {
  std::string out;
  for (const std::string& piece : pieces(row.sampdata)) out += valuetostring(s, row, pieceValue(row, data, piece), piece);
  return out;
}

}  // namespace vy::labels
