#include "frame/convert.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "frame/units.h"
#include "platform/text/text.h"

namespace vy {
namespace {

constexpr const char* kUnknownUnits = "error - unknown units";
constexpr double kPoundsPerKilo = 2.2046;
constexpr double kKiloPerMetreFromPoundPerFoot = 1.488164;
constexpr double kFeetPerMetre = 3.28084;

using text::trim;
using text::upper;

std::string code(std::string_view c) { return upper(trim(c)); }

std::string number(double value, int width, int decimals) {
  return trim(numberText(value, width, decimals));
}

std::string wholeNumber(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.0f", v);
  return buf;
}

// ---- writers ----

// Feet, inches and reduced 64ths. Counting in whole 64ths carries a fraction that rounds up
// to a full inch into the inches (and feet) instead of writing "-1/1".
std::string feetInchFraction(double inches, bool withFeet) {
  double magnitude = std::fabs(inches);
  if (!std::isfinite(magnitude) || magnitude * 64 > 1e15) return std::string(10, '*');
  long long total = std::llround(magnitude * 64);
  long long whole = total / 64, num = total % 64, den = 64;
  long long feet = withFeet ? whole / 12 : 0, in = whole - 12 * feet;
  while (num != 0 && num % 2 == 0) {
    num /= 2;
    den /= 2;
  }
  std::string text;
  if (feet != 0) text += std::to_string(feet) + "'";
  if (in != 0) text += "  " + std::to_string(in);
  if (num != 0)
    text += "-" + std::to_string(num) + "/" + std::to_string(den) + "\"";
  else if (in != 0)
    text += "\"";
  if (text.empty()) text = "0\"";
  if (text[0] == '-') text.erase(0, 1);  // a bare fraction: "1/2\""
  // A negative length keeps its sign in front of the first digit.
  return inches < 0 && total != 0 ? "-" + trim(text) : text;
}

// Feet and decimal inches ("FtIn"), or decimal inches alone ("I").
std::string feetDecimalInches(double inches, bool withFeet, int decimals) {
  double feet = withFeet ? std::trunc(inches / 12) : 0;
  double rest = feet != 0 ? std::fabs(inches - 12 * feet) : inches;
  std::string text;
  if (feet != 0) text += wholeNumber(feet) + "'";
  if (rest != 0) text += "  " + number(rest, 25, decimals) + "\"";
  text = trim(text);
  return text.empty() ? "0\"" : text;
}

// The weight family: the imperial suffix, or the metric factor and suffix.
struct System {
  double times, per;  // the metric value is value * times / per
  const char* imperial;
  const char* metric;
};

std::string bySystem(std::string_view system, double value, int width, int decimals,
                     const System& s) {
  std::string c = code(system);
  if (c == "I") return number(value, width, decimals) + s.imperial;
  if (c == "MM") return number(value * s.times / s.per, width, decimals) + s.metric;
  return kUnknownUnits;
}

// ---- readers of weights and rates ----

struct Mark {
  const char* mark;
  double factor;  // stored value = number * factor
};

struct Reader {
  std::vector<Mark> marks;
  double metricDefault;  // factor when the text has no mark and the default system is "MM"
};

// Letters and ASCII symbols go; digits, blanks, points, apostrophes and other bytes stay.
std::string numberPart(std::string_view text) {
  std::string out;
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    bool ascii = c < 0x80;
    if (ascii && (std::isalpha(c) || (std::ispunct(c) && c != '.' && c != '\''))) continue;
    out += ch;
  }
  return out;
}

double readWithMarks(std::string_view text, std::string_view defaultSystem, const Reader& r) {
  std::string t = upper(trim(text));
  double value = leadingNumber(numberPart(t));
  for (const Mark& m : r.marks)
    if (t.find(m.mark) != std::string::npos) return value * m.factor;
  return code(defaultSystem) == "MM" ? value * r.metricDefault : value;
}

// ---- typed lengths ----

// Inches per unit, written with 12 decimals as the rewritten text carries them.
constexpr const char* kPerMM = "0.039370078740";
constexpr const char* kPerCM = "0.393700787402";
constexpr const char* kPerM = "39.370078740157";
constexpr const char* kPerKM = "39370.078740157480";

std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

std::string perUnit(const char* factor) { return std::string("*") + factor + "+ "; }

// A star is a feet mark unless it is already a product by 12.
std::string starsAsFeet(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    out += s[i];
    if (s[i] == '*' && s.compare(i + 1, 2, "12") != 0) out += "12 +";
  }
  return out;
}

// The separator between whole inches and the first fraction: the last "-" before the first
// "/", else the last blank before it.
void markFraction(std::string& s) {
  size_t slash = s.find('/');
  if (slash == std::string::npos) return;
  std::string_view head(s.data(), slash);
  size_t sep = head.rfind('-');
  if (sep == std::string_view::npos) sep = head.rfind(' ');
  if (sep != std::string_view::npos) s[sep] = '+';
}

std::string metricMarks(std::string s) {
  s = replaceAll(std::move(s), "MM", perUnit(kPerMM));
  s = replaceAll(std::move(s), "CM", perUnit(kPerCM));
  s = replaceAll(std::move(s), "KM", perUnit(kPerKM));
  return replaceAll(std::move(s), "M", perUnit(kPerM));
}

std::string defaultUnitSuffix(std::string_view unit) {
  std::string u = code(unit);
  if (u == "FT") return "*12 + ";
  if (u == "MM") return perUnit(kPerMM);
  if (u == "CM") return perUnit(kPerCM);
  if (u == "M") return perUnit(kPerM);
  return {};
}

std::string keepArithmetic(const std::string& s) {
  std::string out;
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    bool ascii = c < 0x80;
    if (ascii && (std::isalpha(c) || std::ispunct(c)) &&
        std::string_view("+-*/^().").find(ch) == std::string_view::npos)
      continue;
    out += ch;
  }
  return out;
}

// A plus that repeats an earlier one with no digit 1 to 9 between them goes.
std::string collapsePluses(const std::string& s) {
  std::string out;
  bool open = false;  // a plus was seen and no digit 1-9 since
  for (char c : s) {
    if (c == '+') {
      if (open) continue;
      open = true;
    } else if (c >= '1' && c <= '9') {
      open = false;
    }
    out += c;
  }
  return out;
}

// Numbers, + - * / ^, signs and parentheses, and nothing else. ^ binds tightest, then * /,
// then + -, each left to right; a sign binds looser than ^ (-2^2 is -4).
class Arithmetic {
 public:
  explicit Arithmetic(std::string_view text) : s_(text) {}

  std::optional<double> evaluate() {
    std::optional<double> v = sum();
    skipBlanks();
    if (!v || i_ != s_.size()) return std::nullopt;
    return v;
  }

 private:
  static constexpr int kMaxDepth = 64;

  std::optional<double> sum() {
    std::optional<double> v = product();
    while (v && accept("+-")) {
      char op = s_[i_ - 1];
      std::optional<double> r = product();
      v = r ? checked(op == '+' ? *v + *r : *v - *r) : std::nullopt;
    }
    return v;
  }

  std::optional<double> product() {
    std::optional<double> v = signedPower();
    while (v && accept("*/")) {
      char op = s_[i_ - 1];
      std::optional<double> r = signedPower();
      if (!r || (op == '/' && *r == 0)) return std::nullopt;
      v = checked(op == '*' ? *v * *r : *v / *r);
    }
    return v;
  }

  std::optional<double> signedPower() {
    if (accept("+-")) {
      char sign = s_[i_ - 1];
      if (!deeper()) return std::nullopt;
      std::optional<double> v = signedPower();
      --depth_;
      return v && sign == '-' ? std::optional<double>(-*v) : v;
    }
    std::optional<double> v = primary();
    while (v && accept("^")) {
      std::optional<double> r = exponent();
      v = r ? checked(std::pow(*v, *r)) : std::nullopt;
    }
    return v;
  }

  std::optional<double> exponent() {
    if (accept("+-")) {
      char sign = s_[i_ - 1];
      if (!deeper()) return std::nullopt;
      std::optional<double> v = exponent();
      --depth_;
      return v && sign == '-' ? std::optional<double>(-*v) : v;
    }
    return primary();
  }

  std::optional<double> primary() {
    skipBlanks();
    if (accept("(")) {
      if (!deeper()) return std::nullopt;
      std::optional<double> v = sum();
      --depth_;
      return v && accept(")") ? v : std::nullopt;
    }
    return numberToken();
  }

  // Digits with at most one decimal point.
  std::optional<double> numberToken() {
    size_t start = i_;
    bool digits = false, point = false;
    for (; i_ < s_.size(); ++i_) {
      char c = s_[i_];
      if (std::isdigit(static_cast<unsigned char>(c))) {
        digits = true;
      } else if (c == '.' && !point) {
        point = true;
      } else {
        break;
      }
    }
    if (!digits) return std::nullopt;
    return checked(std::strtod(std::string(s_.substr(start, i_ - start)).c_str(), nullptr));
  }

  bool accept(std::string_view ops) {
    skipBlanks();
    if (i_ < s_.size() && ops.find(s_[i_]) != std::string_view::npos) {
      ++i_;
      return true;
    }
    return false;
  }

  bool deeper() { return ++depth_ <= kMaxDepth; }
  void skipBlanks() {
    while (i_ < s_.size() && s_[i_] == ' ') ++i_;
  }
  static std::optional<double> checked(double v) {
    return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
  }

  std::string_view s_;
  size_t i_ = 0;
  int depth_ = 0;
};

}  // namespace

std::string Convert_Length_String(std::string_view unitCode, double inches, int decimals,
                                  int metricDecimals) {
  std::string c = code(unitCode);
  if (c == "FFI" || c == "DI8") return feetInchFraction(inches, c == "FFI");
  if (c == "FTIN" || c == "I") return feetDecimalInches(inches, c == "FTIN", decimals);
  if (c == "FT") return number(inches / 12, 25, decimals) + "'";
  if (c == "MM") return number(inches * 25.4, 25, metricDecimals == 0 ? 1 : metricDecimals) + "mm";
  if (c == "CM") return number(inches * 2.54, 25, decimals) + "cm";
  if (c == "M") return number(inches * 0.0254, 25, decimals) + "M";
  return {};
}

std::string Convert_Length_String_FT(std::string_view system, double feet, int decimals) {
  return bySystem(system, feet, 10, decimals, {1, kFeetPerMetre, " Ft", " M"});
}

std::string Convert_weight_String(std::string_view system, double pounds, int width,
                                  int decimals) {
  return bySystem(system, pounds, width == 0 ? 10 : width, decimals,
                  {1, kPoundsPerKilo, " lbs", " kgs"});
}

std::string Convert_WeightLength_String(std::string_view system, double poundsPerFoot,
                                        int decimals) {
  return bySystem(system, poundsPerFoot, 10, decimals == 0 ? 2 : decimals,
                  {kKiloPerMetreFromPoundPerFoot, 1, " Lbs/Ft", " Kg/M"});
}

std::string Convert_MinutesLength_String(std::string_view system, double minutesPerFoot,
                                         int decimals) {
  return bySystem(system, minutesPerFoot, 10, decimals == 0 ? 2 : decimals,
                  {kFeetPerMetre, 1, "", ""});
}

std::string Convert_CostWeight_String(std::string_view system, double costPerPound, int width,
                                      int decimals) {
  return bySystem(system, costPerPound, width == 0 ? 10 : width, decimals,
                  {kPoundsPerKilo, 1, " /lb", " /kg"});
}

double Convert_Units_LBS(std::string_view text, std::string_view defaultSystem) {
  static const Reader r{{{"LB", 1},
                         {"KG", kPoundsPerKilo},
                         {"SLUG", 1 / 0.031085},
                         {"G", kPoundsPerKilo / 1000},
                         {"TON", 2000},
                         {"OZ", 1.0 / 16}},
                        kPoundsPerKilo};
  return readWithMarks(text, defaultSystem, r);
}

double Convert_Units_LBSperFT(std::string_view text, std::string_view defaultSystem) {
  static const Reader r{{{"LB", 1}, {"KG", 1 / kKiloPerMetreFromPoundPerFoot}},
                        1 / kKiloPerMetreFromPoundPerFoot};
  return readWithMarks(text, defaultSystem, r);
}

double Convert_Units_MinperFT(std::string_view text, std::string_view defaultSystem) {
  static const Reader r{{{"/FT", 1}, {"/M", 1 / kFeetPerMetre}}, 1 / kFeetPerMetre};
  return readWithMarks(text, defaultSystem, r);
}

double Convert_Units_CostWgt(std::string_view text, std::string_view defaultSystem) {
  static const Reader r{{{"/LB", 1},
                         {"/KG", 1 / kPoundsPerKilo},
                         {"/G", 1000 / kPoundsPerKilo},
                         {"/TON", 1.0 / 2000},
                         {"/OZ", 16},
                         {"/SLUG", 0.031085}},
                        1 / kPoundsPerKilo};
  return readWithMarks(text, defaultSystem, r);
}

std::optional<double> Convert_Units_Inches(std::string_view text, std::string_view defaultUnit) {
  std::string s = upper(trim(text));
  bool negative = !s.empty() && s[0] == '-';
  if (negative) s.erase(0, 1);

  s = replaceAll(std::move(s), "FT", "*12 + ");
  s = replaceAll(std::move(s), "'", "*12 +");
  s = starsAsFeet(s);
  s = replaceAll(std::move(s), "IN", "+");
  s = replaceAll(std::move(s), "\"", "+");
  markFraction(s);
  s = metricMarks(std::move(s));
  if (s.find('+') == std::string::npos) s += defaultUnitSuffix(defaultUnit);

  // Letters go before the trailing plus is dropped, so a word that runs on after its mark
  // ("5 INCHES", "2 METERS") reads like the mark alone.
  s = trim(keepArithmetic(s));
  if (!s.empty() && s.back() == '+') s.pop_back();
  s = collapsePluses(s);

  std::optional<double> v = Arithmetic(s).evaluate();
  if (v && negative) *v = -*v;
  return v;
}

}  // namespace vy
