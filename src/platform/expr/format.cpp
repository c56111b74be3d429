#include "platform/expr/format.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/text/text.h"

namespace vy::expr {

namespace {

// The decimal digits of |n| as "int.frac" with 15 significant digits, before any rounding.
void decimalDigits(double n, std::string& whole, std::string& frac) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.14e", std::fabs(n));
  std::string digits;
  const char* p = buf;
  for (; *p && *p != 'e'; ++p)
    if (std::isdigit(static_cast<unsigned char>(*p))) digits += *p;
  int point = std::atoi(p + 1) + 1;  // digits before the decimal point
  if (point <= 0) {
    whole = "0";
    frac = std::string(-point, '0') + digits;
  } else if (point >= static_cast<int>(digits.size())) {
    whole = digits + std::string(point - digits.size(), '0');
    frac.clear();
  } else {
    whole = digits.substr(0, point);
    frac = digits.substr(point);
  }
}

// Adds one unit in the last place of a digit string; true when it carried out of the front.
bool incrementDigits(std::string& digits) {
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    if (*it != '9') {
      ++*it;
      return false;
    }
    *it = '0';
  }
  return true;
}

void trimLeadingZeros(std::string& s) {
  size_t keep = s.find_first_not_of('0');
  s.erase(0, keep == std::string::npos ? s.size() - 1 : keep);
}

// n in exactly `width` digits, with leading zeros (n >= 0).
void appendDigits(std::string& out, int n, int width) {
  out.resize(out.size() + width);
  for (auto it = out.rbegin(); width-- > 0; ++it, n /= 10) *it = static_cast<char>('0' + n % 10);
}

std::string twoDigits(int n) {
  std::string s;
  appendDigits(s, n % 100, 2);
  return s;
}

std::string fourDigits(int n) {
  std::string s;
  appendDigits(s, n, 4);
  return s;
}

// The common case of fixedText without the decimal text: a number whose scaled value is
// clearly away from a rounding half. False when the slow path must decide.
bool quickFixed(double n, int decimals, std::string& out) {
  static const double kScale[] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
  if (decimals > 8) return false;
  double scaled = std::fabs(n) * kScale[decimals];
  if (!(scaled < 1e14)) return false;
  double below = std::floor(scaled), part = scaled - below;
  if (part != 0 && std::fabs(part - 0.5) < 1e-6) return false;
  auto units = static_cast<int64_t>(part < 0.5 ? below : below + 1);
  char buf[24];
  auto end = std::to_chars(buf, buf + sizeof buf, units).ptr;
  std::string digits(buf, end);
  if (static_cast<int>(digits.size()) <= decimals) digits.insert(0, decimals + 1 - digits.size(), '0');
  out.clear();
  if (n < 0 && units != 0) out += '-';
  out.append(digits, 0, digits.size() - decimals);
  if (decimals > 0) out.append(1, '.').append(digits, digits.size() - decimals);
  return true;
}

// A small cursor over date and time texts.
struct Scan {
  std::string_view s;
  size_t i = 0;

  void blanks() {
    while (i < s.size() && s[i] == ' ') ++i;
  }
  bool end() const { return i >= s.size(); }
  bool digit() const { return !end() && std::isdigit(static_cast<unsigned char>(s[i])); }
  // Up to maxDigits digits; -1 when there is none. count gets how many were read.
  int number(int maxDigits, int* count = nullptr) {
    int n = 0, k = 0;
    while (k < maxDigits && digit()) n = n * 10 + (s[i++] - '0'), ++k;
    if (count) *count = k;
    return k ? n : -1;
  }
  bool oneOf(std::string_view chars) {
    if (end() || chars.find(s[i]) == std::string_view::npos) return false;
    ++i;
    return true;
  }
};

Date scanDate(Scan& sc, int rollover) {
  sc.blanks();
  int y, m, d, yearDigits = 4;
  if (sc.oneOf("^")) {
    y = sc.number(4);
    if (!sc.oneOf("/-.")) return {};
    m = sc.number(2);
    if (!sc.oneOf("/-.")) return {};
    d = sc.number(2);
  } else {
    m = sc.number(2);
    if (!sc.oneOf("/-.")) return {};
    d = sc.number(2);
    if (!sc.oneOf("/-.")) return {};
    y = sc.number(4, &yearDigits);
  }
  if (y < 0 || m < 0 || d < 0) return {};
  if (yearDigits <= 2) y += y < rollover ? 2000 : 1900;
  return Date::fromYmd(y, m, d);
}

// hh[:mm[:ss]] [AM|PM|A|P] as milliseconds since midnight; -1 when not a valid time.
int scanTime(Scan& sc) {
  sc.blanks();
  int h = sc.number(2), m = 0, s = 0;
  if (h < 0) return -1;
  if (sc.oneOf(":")) {
    m = sc.number(2);
    if (m < 0) return -1;
    if (sc.oneOf(":")) {
      s = sc.number(2);
      if (s < 0) return -1;
    }
  }
  sc.blanks();
  if (!sc.end()) {
    char c = static_cast<char>(std::toupper(static_cast<unsigned char>(sc.s[sc.i++])));
    if ((c != 'A' && c != 'P') || h < 1 || h > 12) return -1;
    if (!sc.end() && std::toupper(static_cast<unsigned char>(sc.s[sc.i])) == 'M') ++sc.i;
    h = h % 12 + (c == 'P' ? 12 : 0);
  }
  sc.blanks();
  if (!sc.end() || h > 23 || m > 59 || s > 59) return -1;
  return ((h * 60 + m) * 60 + s) * 1000;
}

std::string clockText(int ms) {
  int secs = ms / 1000, h = secs / 3600;
  std::string t = twoDigits(h % 12 == 0 ? 12 : h % 12) + ":" + twoDigits(secs / 60 % 60) + ":" +
                  twoDigits(secs % 60);
  return t + (h < 12 ? " AM" : " PM");
}

// A numeric template filled from the text of n; stars in every digit place on overflow.
std::string numberPicture(double n, std::string_view tpl, bool zeros) {
  auto isPlace = [](char c) { return c == '9' || c == '#'; };
  size_t point = tpl.find('.');
  int decimals = 0;
  if (point != std::string_view::npos)
    for (char c : tpl.substr(point + 1)) decimals += isPlace(c);
  std::string text = fixedText(n, decimals);
  size_t dot = text.find('.');
  std::string whole = text.substr(0, dot), frac = dot == std::string::npos ? "" : text.substr(dot + 1);
  if (whole == "0" && decimals > 0) whole.clear();
  if (whole == "-0") whole = "-";

  std::string out(tpl);
  size_t head = point == std::string_view::npos ? tpl.size() : point;
  int w = static_cast<int>(whole.size()) - 1;
  for (int i = static_cast<int>(head) - 1; i >= 0; --i) {
    if (isPlace(tpl[i]))
      out[i] = w >= 0 ? whole[w--] : (zeros ? '0' : ' ');
    else if (tpl[i] == ',')
      out[i] = w >= 0 ? ',' : ' ';
  }
  size_t f = 0;
  for (size_t i = head + 1; i < tpl.size(); ++i)
    if (isPlace(tpl[i])) out[i] = f < frac.size() ? frac[f++] : '0';
  if (w >= 0)
    for (char& c : out)
      if (isPlace(c) || std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == ',') c = '*';
  return out;
}

std::string textPicture(const std::string& s, std::string_view tpl) {
  std::string out;
  size_t k = 0;
  for (char c : tpl) {
    if (std::string_view("9#XAN!").find(c) == std::string_view::npos) {
      out += c;
      continue;
    }
    char v = k < s.size() ? s[k++] : ' ';
    out += c == '!' ? static_cast<char>(std::toupper(static_cast<unsigned char>(v))) : v;
  }
  return out;
}

}  // namespace

std::string fixedText(double n, int decimals) {
  if (!std::isfinite(n)) return "";
  std::string whole, frac;
  if (quickFixed(n, decimals, whole)) return whole;
  decimalDigits(n, whole, frac);
  bool up = static_cast<int>(frac.size()) > decimals && frac[decimals] >= '5';
  frac.resize(decimals, '0');
  if (up) {
    std::string all = whole + frac;
    if (incrementDigits(all)) all.insert(all.begin(), '1');
    whole = all.substr(0, all.size() - decimals);
    frac = all.substr(all.size() - decimals);
  }
  trimLeadingZeros(whole);
  bool zero = whole == "0" && frac.find_first_not_of('0') == std::string::npos;
  std::string out = (n < 0 && !zero ? "-" : "") + whole;
  return decimals > 0 ? out + "." + frac : out;
}

std::string strText(double n, int width, int decimals) {
  if (width < 1) return "";
  for (int d = std::max(0, std::min(decimals, width)); d >= 0; --d) {
    std::string s = fixedText(n, d);
    if (s.empty()) break;
    if (static_cast<int>(s.size()) <= width) return std::string(width - s.size(), ' ') + s;
  }
  return std::string(width, '*');
}

double valText(std::string_view s) {
  size_t i = s.find_first_not_of(' ');
  if (i == std::string_view::npos) return 0;
  size_t j = i;
  auto digits = [&] {
    size_t k = j;
    while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
    return j > k;
  };
  if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
  bool any = digits();
  if (j < s.size() && s[j] == '.') ++j, any = digits() || any;
  if (!any) return 0;
  if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
    size_t mark = j++;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    if (!digits()) j = mark;
  }
  return std::strtod(std::string(s.substr(i, j - i)).c_str(), nullptr);
}

std::string numberText(double n) {
  std::string s = fixedText(n, 10);
  if (s.empty()) return std::string(10, '*');
  s.erase(s.find_last_not_of('0') + 1);
  if (s.back() == '.') s.pop_back();
  return s == "-0" ? "0" : s;
}

std::string dateText(Date d) {
  if (d.empty()) return "  /  /    ";
  int y, m, dd;
  d.toYmd(y, m, dd);
  return twoDigits(m) + "/" + twoDigits(dd) + "/" + fourDigits(y);
}

std::string dtos(Date d) {
  if (d.empty()) return std::string(8, ' ');
  int y, m, dd;
  d.toYmd(y, m, dd);
  std::string s;
  appendDigits(s, y * 10000 + m * 100 + dd, 8);
  return s;
}

std::string dateTimeText(DateTime t, int form) {
  static const size_t kLengths[] = {22, 14, 11, 19};
  if (form < 0 || form > 3) form = 0;
  if (t.empty()) return std::string(kLengths[form], ' ');
  Date d{t.jd};
  int secs = t.ms / 1000;
  std::string clock24 = twoDigits(secs / 3600) + ":" + twoDigits(secs / 60 % 60) + ":" + twoDigits(secs % 60);
  switch (form) {
    case 1: {
      std::string digits = clock24;
      std::erase(digits, ':');
      return dtos(d) + digits;
    }
    case 2:
      return clockText(t.ms);
    case 3: {
      std::string day = dtos(d);
      return day.substr(0, 4) + "-" + day.substr(4, 2) + "-" + day.substr(6) + "T" + clock24;
    }
    default:
      return dateText(d) + " " + clockText(t.ms);
  }
}

Date parseDate(std::string_view s, int rollover) {
  Scan sc{s};
  return scanDate(sc, rollover);
}

bool parseDateTime(std::string_view s, int rollover, Value& out) {
  if (s.find_first_not_of(" /-.:^,") == std::string_view::npos) {
    out = s.find(':') == std::string_view::npos ? Value::date({}) : Value::dateTime({});
    return true;
  }
  Scan sc{s};
  Date d = scanDate(sc, rollover);
  if (d.empty()) return false;
  sc.blanks();
  if (sc.oneOf(",Tt")) sc.blanks();
  if (sc.end()) {
    out = Value::date(d);
    return true;
  }
  int ms = scanTime(sc);
  if (ms < 0 || ms >= DateTime::kMsPerDay) return false;
  out = Value::dateTime({d.jd, ms});
  return true;
}

std::string valueText(const Value& v) {
  if (v.isNull()) return ".NULL.";
  switch (v.type()) {
    case 'C':
    case 'M':
      return v.asText();
    case 'L':
      return v.asLogical() ? ".T." : ".F.";
    case 'D':
      return dateText(v.asDate());
    case 'T':
      return dateTimeText(v.asDateTime());
    case 'Y':
      return fixedText(v.asNumber(), 4);
    default:
      return numberText(v.asNumber());
  }
}

std::string transform(const Value& v, std::string_view picture) {
  std::string_view codes, tpl = picture;
  if (!picture.empty() && picture[0] == '@') {
    size_t space = picture.find(' ');
    codes = picture.substr(1, space == std::string_view::npos ? std::string_view::npos : space - 1);
    tpl = space == std::string_view::npos ? std::string_view() : picture.substr(space + 1);
  }
  auto has = [&](char c) {
    for (char k : codes)
      if (std::toupper(static_cast<unsigned char>(k)) == c) return true;
    return false;
  };
  if (v.isNull()) return ".NULL.";
  std::string out;
  if (v.isNumeric()) {
    if (has('Z') && v.asNumber() == 0) return std::string(tpl.empty() ? 0 : tpl.size(), ' ');
    out = tpl.empty() ? valueText(v) : numberPicture(v.asNumber(), tpl, has('L'));
  } else if (v.isText()) {
    out = tpl.empty() ? v.asText() : textPicture(v.asText(), tpl);
  } else {
    out = valueText(v);
  }
  if (has('!')) out = text::upper(out);
  return out;
}

}  // namespace vy::expr
