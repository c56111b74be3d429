#include "ui/persist.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vy::ui {

namespace {
std::string whole_number(double d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%10lld", static_cast<long long>(std::llround(d)));
  return buf;
}

std::string date_text(Date d) {
  int y, m, day;
  d.toYmd(y, m, day);
  if (d.empty()) return "  /  /    ";
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", m, day, y);
  return buf;
}

// mm/dd/yyyy; the empty date for anything else.
Date parse_date(std::string_view t) {
  int m = 0, d = 0, y = 0;
  std::string s(t.substr(0, 10));
  if (std::sscanf(s.c_str(), "%2d/%2d/%4d", &m, &d, &y) != 3) return {};
  return Date::fromYmd(y, m, d);
}

std::string date_time_text(DateTime t) {
  if (t.empty()) return date_text({});
  const int secs = t.ms / 1000;
  const int h = secs / 3600, mi = secs / 60 % 60, s = secs % 60;
  char buf[32];
  std::snprintf(buf, sizeof buf, " %02d:%02d:%02d %s", h % 12 == 0 ? 12 : h % 12, mi, s,
                h < 12 ? "AM" : "PM");
  return date_text(Date{t.jd}) + buf;
}

DateTime parse_date_time(std::string_view t) {
  const Date d = parse_date(t);
  if (d.empty()) return {};
  int h = 0, mi = 0, s = 0;
  char half[3] = {};
  std::string rest(t.size() > 10 ? t.substr(10) : std::string_view());
  if (std::sscanf(rest.c_str(), " %2d:%2d:%2d %2s", &h, &mi, &s, half) < 3) return {d.jd, 0};
  if (half[0] == 'P' || half[0] == 'p') h = h % 12 + 12;
  if (half[0] == 'A' || half[0] == 'a') h %= 12;
  return {d.jd, ((h * 60 + mi) * 60 + s) * 1000};
}
}  // namespace

std::string persisted_text(const Value& v, PersistKind kind) {
  if (kind == PersistKind::CheckBox && v.isNumeric()) {
    const double n = v.asNumber();
    return n == 0 ? "False" : n == 1 ? "True" : "Mixed";
  }
  switch (v.type()) {
    case 'L': return v.asLogical() ? "True" : "False";
    case 'D': return date_text(v.asDate());
    case 'T': return date_time_text(v.asDateTime());
    default: break;
  }
  if (v.isNumeric()) return whole_number(v.asNumber());
  return v.asText();
}

std::optional<Value> persisted_value(std::string_view text, const Value& designed,
                                     PersistKind kind) {
  if (kind == PersistKind::CheckBox && designed.isNumeric()) {
    if (text == "False") return Value::number(0);
    if (text == "True") return Value::number(1);
    if (text == "Mixed") return Value::number(2);
    return std::nullopt;
  }
  switch (designed.type()) {
    case 'L': return Value::logical(text == "True");
    case 'D': return Value::date(parse_date(text));
    case 'T': return Value::dateTime(parse_date_time(text));
    default: break;
  }
  if (designed.isNumeric()) return Value::number(std::strtod(std::string(text).c_str(), nullptr));
  return Value::text(std::string(text));
}

}  // namespace vy::ui
