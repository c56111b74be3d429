/*
 * Converts lengths between inches, feet and metric units, turns them into padded or trimmed texts,
 * and reads such texts back into inches. Conversions pass through millimetres in convert. The
 * formatters then take one of two paths: numberText for decimal numbers, or splitInches for feet,
 * inches and fractions. No state is kept between calls, so they may come in any order. The last
 * part holds small text helpers, a hexadecimal formatter, and the blank length and names of duct
 * pieces.
 */
#include "frame/units.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "platform/text/text.h"
#include "settings/settings.h"

namespace vy {
namespace {

using text::lower;
using text::trim;
using text::upper;

std::string padLeft(std::string s, size_t width) {
  return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

std::string padRight(std::string s, size_t width) {
  return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

// Halves away from zero; the nudge keeps decimal halves such as 2.675 from rounding down
// through their binary approximation.
double roundHalfAway(double v) { return std::round(v + (v >= 0 ? 1e-9 : -1e-9)); }

// Scales, rounds and scales back before printing, so printf has no binary half left to decide. For
// 1.005 at 2 decimals the product is 100.49999999999999; the nudge lifts it over the half, giving
// 101 and then "1.01".
std::string fixed(double v, int decimals) {
  double p = std::pow(10.0, decimals);
  double r = roundHalfAway(v * p) / p;
  if (r == 0) r = 0;  // no "-0"
  // Room for the largest double, 309 digits before the point, plus sign, point and the 20 decimals
  // numberText allows.
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, r);
  return buf;
}

// Millimetres per unit for conversn.
bool mmPer(std::string_view code, double& factor) {
  struct Unit {
    const char* code;
    double mm;
  };
  // Only plain units have a factor. "FFI", "FTIN" and "DI8" are text forms, so mmPer gives false
  // for them and leaves `factor` untouched.
  static const Unit kUnits[] = {{"FT", 12 * 25.4}, {"I", 25.4}, {"CM", 10}, {"M", 1000}, {"MM", 1}};
  std::string u = upper(code);
  for (const Unit& unit : kUnits)
    if (u == unit.code) {
      factor = unit.mm;
      return true;
    }
  return false;
}

double convert(double length, std::string_view from, std::string_view to, bool roundMetric) {
  std::string f = upper(from), t = upper(to);
  double factor;
  // Equal codes return before any rounding, so a metric length passed through unchanged keeps its
  // full precision.
  if (f == t || !mmPer(f, factor)) return length;
  double mm = length * factor;
  // An "M" occurs in "MM", "CM" and "M" but not in "I" or "FT", so this one test finds a metric
  // unit on either side. 1.03 inches are 26.162 mm: to "CM" that gives 2.62 with rounding and
  // 2.6162 without.
  if (roundMetric && (f.find('M') != f.npos || t.find('M') != t.npos))
    mm = roundHalfAway(mm * 10) / 10;
  if (t == "FT") return mm / 25.4 / 12;
  return mmPer(t, factor) ? mm / factor : mm;
}

bool isMetricLength(std::string_view code) {
  std::string u = upper(code);
  return u == "MM" || u == "CM" || u == "M";
}

// Feet-inch text of a length counted in `parts` of an inch (64 or 8 for the fraction forms).
struct Split {
  bool negative;
  long long feet, inches, parts;
};

// Rounds once, in the smallest part, and divides afterwards, which is what makes carries come out
// right. 11.999 inches in 64ths are 767.936, rounded to 768, so 12 whole inches and no parts: 1
// foot 0 inches rather than 0 feet 12.
Split splitInches(double inches, int perInch, bool intoFeet) {
  double parts = std::fabs(inches) * perInch;
  // NaN, infinities and anything from 1e15 parts up count as zero, because casting a value that
  // does not fit into long long is undefined.
  long long total = std::isfinite(parts) && parts < 1e15 ? static_cast<long long>(roundHalfAway(parts)) : 0;
  long long whole = total / perInch;
  Split s{inches < 0, intoFeet ? whole / 12 : 0, intoFeet ? whole % 12 : whole, total % perInch};
  return s;
}

// Halves both numbers while both are even, which reduces fully because the denominator is a power
// of two: 40/64 goes through 20/32 and 10/16 to "-5/8". The leading "-" is the separator after the
// whole inches, not a sign.
std::string fraction(long long num, long long den) {
  while (num > 0 && num % 2 == 0 && den % 2 == 0) {
    num /= 2;
    den /= 2;
  }
  return "-" + std::to_string(num) + "/" + std::to_string(den);
}

// Feet, inches and fraction columns of an "FFI" text, for aligned labels.
std::string alignedColumns(const std::string& text) {
  size_t feetEnd = text.find('\'');
  if (feetEnd == std::string::npos) return text;
  std::string feet = text.substr(0, feetEnd + 1), rest = text.substr(feetEnd + 1);
  // The sign of a negative length stands before the feet and was cut off with them, so a "-" found
  // here can only be the fraction separator. Without a fraction the last column starts at the inch
  // mark.
  size_t frac = rest.find('-');
  if (frac == std::string::npos) frac = rest.find('"');
  if (frac == std::string::npos) frac = rest.size();
  // Seven characters hold the longest fraction, such as -63/64 with its inch mark. In 5' 3-1/2"
  // the inches become "  3" and the fraction gets two blanks behind it.
  return feet + padLeft(trim(rest.substr(0, frac)), 3) + padRight(rest.substr(frac), 7);
}

// One rule of setconv: the unit mark to look for, the units the number is converted between, and
// the suffix that replaces the mark. Speeds and accelerations need just the length units, since
// their time part stays the same.
struct Mark {
  const char* mark;
  const char* from;
  const char* to;
  const char* suffix;
};
const Mark kMarks[] = {{"\"", "I", "MM", "mm."},
                       {"FPM", "FT", "M", "MPM"},
                       {"FT", "FT", "M", "M"},
                       {"IN/S2", "I", "CM", "cm/sec2"}};

}  // namespace

// Every attempt rounds the original value again rather than the shorter text, so rounding errors
// do not add up. 123.456 in width 5 with 3 decimals tries "123.456" and "123.46", then fits as
// "123.5". A negative width counts as 0.
std::string numberText(double value, int width, int decimals) {
  size_t w = static_cast<size_t>(std::max(width, 0));
  for (int d = std::clamp(decimals, 0, 20); d >= 0; --d) {
    std::string s = fixed(value, d);
    if (s.size() <= w) return padLeft(s, w);
  }
  return std::string(w, '*');
}

// Collects the accepted characters first, so that sscanf never sees an exponent, a hexadecimal
// prefix or a word such as "inf": "1e5" reads as 1, and "12.5.3" as 12.5.
double leadingNumber(std::string_view text) {
  size_t i = text.find_first_not_of(' ');
  if (i == std::string_view::npos) return 0;
  std::string digits;
  if (text[i] == '-' || text[i] == '+') digits += text[i++];
  bool point = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c == '.' && !point) {
      point = true;
    } else if (!std::isdigit(static_cast<unsigned char>(c))) {
      break;
    }
    digits += c;
  }
  // A lone sign or point makes sscanf store nothing, which leaves the 0 set here.
  double v = 0;
  std::sscanf(digits.c_str(), "%lf", &v);
  return v;
}

double conversn(double length, std::string_view from, std::string_view to) {
  return convert(length, from, to, true);
}

double SETconversn(double length, std::string_view from, std::string_view to) {
  return convert(length, from, to, false);
}

std::string format_in(const Settings& s, double inches, int decimals, int width,
                      int metricDecimals) {
  if (decimals == 0) decimals = 3;
  if (width == 0) width = 10;
  if (metricDecimals == 0) metricDecimals = 1;
  std::string units = upper(s.length_units);
  if (units == "I") return numberText(inches, width, decimals);
  if (units == "MM") return numberText(conversn(inches, "I", "MM"), width, metricDecimals);
  // Any other setting gives blanks of the same width, so columns of a table stay in line.
  return std::string(static_cast<size_t>(std::max(width, 0)), ' ');
}

std::string format_ia(const Settings& s, double inches, std::string_view code, int decimals,
                      bool align, int width) {
  // The 4 covers the longest suffix below, "mm" with two blanks, so a number that fills `width`
  // still fits the field.
  size_t field = static_cast<size_t>(std::max(14, width + 4));
  std::string u = upper(code.empty() ? std::string_view(s.UnitType) : code);
  if (u == "DI8") return padLeft(DI8(inches), 14);
  if (u == "FFI" || u == "FTIN") {
    std::string text = DecToFFIn(s, inches, u);
    return padLeft(align && u == "FFI" ? alignedColumns(text) : text, field);
  }
  struct Form {
    const char* code;
    int decimals;  // -1: the caller's
    const char* suffix;
  };
  // Millimetres and centimetres have fixed decimals, whatever the caller passes. The trailing
  // blanks belong to the suffix and keep the numbers apart from what follows.
  static const Form kForms[] = {{"I", -1, "\"  "},
                                {"FT", -1, "'  "},
                                {"MM", 1, "mm  "},
                                {"CM", 2, "cm  "},
                                {"M", -1, "M  "}};
  for (const Form& f : kForms)
    if (u == f.code)
      return padLeft(numberText(conversn(inches, "I", u), width,
                                f.decimals < 0 ? decimals : f.decimals) +
                         f.suffix,
                     field);
  return std::string(field, ' ');
}

std::string format_fa(const Settings& s, double inches, int decimals) {
  if (decimals == 0) decimals = 3;
  std::string u = upper(s.UnitType);
  // A width of 20 is just working room for numberText; trim takes the padding off again. Any
  // metric code, even "MM", is shown in metres here.
  if (isMetricLength(u)) return trim(numberText(conversn(inches, "I", "M"), 20, decimals)) + "M";
  if (u == "FFI" || u == "FTIN") return DecToFFIn(s, inches);
  return trim(numberText(conversn(inches, "I", "FT"), 20, decimals)) + "'";
}

std::string format_ft(const Settings& s, double feet, int width, int decimals) {
  // An infinity or NaN would otherwise be printed as a word in a number column.
  if (!std::isfinite(feet)) feet = 0;
  if (width == 0) width = 6;
  std::string units = upper(s.length_units);
  if (units == "I") return numberText(feet, width, decimals);
  if (units == "MM") return numberText(conversn(feet, "FT", "M"), width, decimals);
  return std::string(static_cast<size_t>(std::max(width, 0)), ' ');
}

std::string setconv(const Settings& s, std::string_view text) {
  if (upper(s.length_units) == "I") return std::string(text);
  std::string up = upper(text);
  for (const Mark& m : kMarks) {
    // The position found in the upper-case copy is used to cut the original text, so both must
    // have the same length. The last occurrence counts, and the first row of kMarks that matches
    // decides.
    size_t at = up.rfind(m.mark);
    if (at == std::string::npos) continue;
    std::string number = trim(text.substr(0, at));
    size_t point = number.find('.');
    // The result keeps the width and at most the decimals of the original number. 12.5 with an
    // inch mark becomes 317.5, five characters for a width of four, so numberText drops the
    // decimal and the text is " 318mm.".
    int decimals = point == std::string::npos ? 0 : static_cast<int>(number.size() - point - 1);
    double v = SETconversn(leadingNumber(number), m.from, m.to);
    return numberText(v, static_cast<int>(number.size()), decimals) + m.suffix;
  }
  return std::string(text);
}

std::string DecToFFIn(const Settings& s, double inches, std::string_view code) {
  bool ffi = upper(code.empty() ? std::string_view(s.UnitType) : code) == "FFI";
  // Thousandths serve the decimal form, so its carry works like that of the 64ths: 11.9996 inches
  // become 12000 parts and print as 1' 0.000" instead of 0' 12.000".
  Split p = splitInches(inches, ffi ? 64 : 1000, true);
  std::string text = (p.negative ? "-" : "") + std::to_string(p.feet) + "' ";
  if (ffi) {
    text += std::to_string(p.inches);
    if (p.parts > 0) text += fraction(p.parts, 64);
  } else {
    text += fixed(static_cast<double>(p.inches) + static_cast<double>(p.parts) / 1000.0, 3);
  }
  return trim(text + "\"");
}

std::string DI8(double inches) {
  // Without feet the inches simply go on counting: 12.5 is 100 eighths, so 12 whole and 4 left,
  // printed as 12-4/8".
  Split p = splitInches(inches, 8, false);
  std::string text = (p.negative ? "-" : "") + std::to_string(p.inches);
  if (p.parts > 0) text += "-" + std::to_string(p.parts) + "/8";
  return trim(text + "\"");
}

double StrUnit2Dec(std::string_view text, std::string_view code) {
  if (code.empty()) return 0;
  std::string u = upper(code);
  struct Factor {
    const char* code;
    double inches;
  };
  static const Factor kFactors[] = {
      {"I", 1}, {"FT", 12}, {"MM", 1 / 25.4}, {"CM", 1 / 2.54}, {"M", 1 / 0.0254}};
  // Codes with a single factor are settled here. Every other code, known or not, is read below as
  // a feet-inch text.
  for (const Factor& f : kFactors)
    if (u == f.code) return leadingNumber(trim(text)) * f.inches;

  size_t mark = text.find('\'');
  double feet = mark == std::string_view::npos ? 0 : leadingNumber(text.substr(0, mark));
  std::string_view rest = mark == std::string_view::npos ? text : text.substr(mark + 1);
  // No slash means no fraction, so the rest is plain or decimal inches: 5' 3.5" gives 60 + 3.5.
  if (rest.find('/') == std::string_view::npos) return feet * 12 + leadingNumber(rest);

  std::string r = trim(rest);
  size_t slash = r.find('/');
  size_t sep = r.find(' ');
  size_t numStart = sep;
  // A blank counts as separator only before the slash; otherwise a dash is looked for.
  if (sep == std::string::npos || sep > slash) {
    // "3-1/2": a "-" right after the whole inches separates them from the fraction.
    size_t dash = r.find('-', 1);
    bool afterDigit = dash != std::string::npos && dash < slash &&
                      std::isdigit(static_cast<unsigned char>(r[dash - 1]));
    sep = afterDigit ? dash : std::string::npos;
    numStart = afterDigit ? dash + 1 : std::string::npos;
  }
  // For 5' 3-1/2" the separator is at 1 and the numerator starts at 2: 60 + 3 + 1/2 = 63.5. A bare
  // "1/2" has no separator, so its whole part is 0. A zero or unreadable denominator drops the
  // fraction.
  double whole = sep == std::string::npos ? 0 : leadingNumber(r.substr(0, sep));
  size_t from = numStart == std::string::npos ? 0 : numStart;
  double num = leadingNumber(r.substr(from, slash - from));
  double den = leadingNumber(r.substr(slash + 1));
  return feet * 12 + whole + (den == 0 ? 0 : num / den);
}

std::string Disp_Units(const Settings& s) {
  std::string u = upper(s.UnitType);
  if (u == "I") return "in";
  if (u == "FFI") return "ffi";
  if (u == "FTIN") return "ft in";
  return lower(s.UnitType);
}

std::string Strip_Alpha(std::string_view text) {
  // Signs and points before the first digit are dropped too, so "-.5" gives "5"; a text without
  // digits gives an empty one.
  auto it = std::find_if(text.begin(), text.end(),
                         [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
  return std::string(it, text.end());
}

std::string Strip_Quotes(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '\'', ' ');
  std::replace(out.begin(), out.end(), '"', ' ');
  return out;
}

std::string HexConv(long long value, int places) {
  auto digitsFor = [](unsigned long long v) {
    int n = 1;
    while (v >>= 4) ++n;
    return n;
  };
  // Negating in unsigned arithmetic is defined even for the smallest long long, whose positive
  // value does not fit the signed type.
  unsigned long long magnitude =
      value < 0 ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
  // A negative number gets one digit more than its magnitude needs, so the top digit shows the
  // sign: -1 gives "FF" and -255 gives "F01".
  int n = places > 0 ? places : digitsFor(magnitude) + (value < 0 ? 1 : 0);
  std::string out;
  // Shifting the signed value copies its sign bit in from the left, so wide negative fields fill
  // up with F.
  for (long long v = value; n > 0; --n, v >>= 4) out.insert(out.begin(), "0123456789ABCDEF"[v & 15]);
  return out;
}

// Adds up the sides, adds the lock once and takes off 2, 4 or 6 bend allowances for types 1, 2 and
// 3. Type 3 with h 10, w 20, bend 0.1 and lock 1 gives 60 + 1 - 0.6 = 60.4. For types 0 and 2 a
// zero height leaves just one side and the lock, without bends.
double hw2len(double h, double w, double type, double bend, double lock) {
  for (double* v : {&h, &w, &bend, &lock})
    if (!std::isfinite(*v)) *v = 0;
  if (type == 0) return h == 0 ? w + lock : w == 0 ? h + lock : 2 * (h + w) + lock;
  if (type == 1) return h + w + lock - 2 * bend;
  if (type == 2) return h == 0 ? w + lock : 2 * h + w + lock - 4 * bend;
  if (type == 3) return 2 * (h + w) + lock - 6 * bend;
  if (type == 4) return h;
  return 0;
}

std::string parttype(double partType) {
  static const char* const kNames[] = {"Four Piece  ", "L Shaped ", "U Shaped ", "Full Wrapper",
                                       "Shear Only"};
  // The index is the type number hw2len uses. Fractions and NaN equal no index and give an empty
  // text.
  for (int i = 0; i < 5; ++i)
    if (partType == i) return kNames[i];
  return {};
}

// Names are padded to ten characters, as is the blank text for an unknown code. Codes must be
// upper case here, unlike unit codes.
std::string expcon(std::string_view code) {
  if (code == "N") return "None      ";
  if (code == "T") return "Tr Dct Flg";
  if (code == "D") return "Drv Cleat ";
  return std::string(10, ' ');
}

std::string expvel(std::string_view code) {
  if (code == "L") return "Low  ";
  if (code == "S") return "Spec.";
  if (code == "H") return "High ";
  if (code == "N") return "None ";
  return std::string(5, ' ');
}

}  // namespace vy
