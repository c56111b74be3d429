/*
 * Converts dates between calendar form and day numbers, and reads a Value as a requested kind. The
 * accessors ask the variant for the type they want and fall back to that kind's empty value, so a
 * null, which stores nothing, needs no check there. isEmpty builds on them.
 */
#include "platform/expr/value.h"

#include <cmath>

namespace vy {

// Gregorian calendar <-> Julian day (Fliegel & Van Flandern).
Date Date::fromYmd(int y, int m, int d) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1) return {};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (d > kDays[m - 1] + (m == 2 && leap ? 1 : 0)) return {};
  // The year is counted from March, so a leap day falls at its end: January and February become
  // months 10 and 11 of the year before. 1 March 2000 gives a = 0, yy = 6800, mm = 0 and day
  // number 2451605.
  int a = (14 - m) / 12, yy = y + 4800 - a, mm = m + 12 * a - 3;
  return {d + (153 * mm + 2) / 5 + 365 * yy + yy / 4 - yy / 100 + yy / 400 - 32045};
}

void Date::toYmd(int& y, int& m, int& d) const {
  if (!valid()) {
    y = m = d = 0;
    return;
  }
  int a = jd + 32044, b = (4 * a + 3) / 146097, c = a - 146097 * b / 4;
  int dd = (4 * c + 3) / 1461, e = c - 1461 * dd / 4, mm = (5 * e + 2) / 153;
  d = e - (153 * mm + 2) / 5 + 1;
  m = mm + 3 - 12 * (mm / 10);
  y = 100 * b + dd - 4800 + mm / 10;
}

const std::string& Value::asText() const {
  static const std::string kEmpty;
  auto* s = std::get_if<std::string>(&v_);
  return s ? *s : kEmpty;
}

std::string Value::takeText() {
  auto* s = std::get_if<std::string>(&v_);
  return s ? std::move(*s) : std::string();
}

double Value::asNumber() const {
  if (auto* d = std::get_if<double>(&v_)) return *d;
  if (auto* c = std::get_if<int64_t>(&v_)) return static_cast<double>(*c) / 10000.0;
  return 0.0;
}

int64_t Value::asCurrency() const {
  if (auto* c = std::get_if<int64_t>(&v_)) return *c;
  // Rounds to the nearest ten-thousandth, since a double may lie just below its decimal; 1.25
  // gives 12500.
  if (auto* d = std::get_if<double>(&v_)) return std::llround(*d * 10000.0);
  return 0;
}

bool Value::asLogical() const {
  auto* b = std::get_if<bool>(&v_);
  return b && *b;
}

Date Value::asDate() const {
  if (auto* d = std::get_if<Date>(&v_)) return *d;
  if (auto* t = std::get_if<DateTime>(&v_)) return {t->jd};
  return {};
}

DateTime Value::asDateTime() const {
  if (auto* t = std::get_if<DateTime>(&v_)) return *t;
  if (auto* d = std::get_if<Date>(&v_)) return {d->jd, 0};
  return {};
}

bool Value::isEmpty() const {
  // Without this test a null text or number would read as blank or zero below and count as empty.
  if (null_) return false;
  switch (type_) {
    case 'C':
    case 'M':
      return asText().find_first_not_of(" \t\r\n") == std::string::npos;
    case 'L':
      return !asLogical();
    case 'D':
      return asDate().empty();
    case 'T':
      return asDateTime().empty();
    case 'Y':
      return asCurrency() == 0;
    default:
      return isNumber() && asNumber() == 0.0;
  }
}

}  // namespace vy
