#include "settings/fieldconv.h"

#include <cmath>

#include "platform/expr/format.h"
#include "platform/text/text.h"

namespace vy::settings {
namespace {

using table::FieldDef;

constexpr int kRollover = 80;  // two-digit years read back: 1980 to 2079

bool isText(char t) { return t == 'C' || t == 'V'; }
bool isNumber(char t) { return t == 'N' || t == 'F' || t == 'I' || t == 'B' || t == 'Y'; }
bool isMemoType(char t) { return t == 'M'; }

bool blank(const std::string& s) { return s.find_first_not_of(' ') == std::string::npos; }

// A number rounded to the new field; nullopt when it no longer fits the width.
std::optional<Value> fittedNumber(double d, const FieldDef& to) {
  if (!std::isfinite(d)) return std::nullopt;
  if (to.type == 'N' || to.type == 'F') {
    // Rounded as the field will store it.
    if (expr::fixedText(d, to.decimals).size() > static_cast<size_t>(to.width)) return std::nullopt;
  } else if (to.type == 'I' && !(std::round(d) >= -2147483648.0 && std::round(d) <= 2147483647.0)) {
    return std::nullopt;
  }
  if (to.type == 'Y') return Value::currency(static_cast<int64_t>(std::llround(d * 10000)));
  return Value::number(d, to.type);
}

Date dateOfYmd(const std::string& s) {
  std::string t = text::trim(s);
  if (t.size() != 8 || t.find_first_not_of("0123456789") != std::string::npos) return {};
  return Date::fromYmd(std::stoi(t.substr(0, 4)), std::stoi(t.substr(4, 2)), std::stoi(t.substr(6, 2)));
}

// Memo user fields: the old value turned into or out of memo text.
std::optional<Value> memoUserValue(const Value& old, const FieldDef& from, const FieldDef& to) {
  if (isMemoType(from.type)) {
    const std::string& s = old.asText();
    if (blank(s)) return std::nullopt;
    if (isText(to.type)) return Value::text(s.substr(0, to.width));
    if (isNumber(to.type)) return fittedNumber(expr::valText(text::trim(s)), to);
    if (to.type == 'D') return Value::date(expr::parseDate(text::trim(s), kRollover));
    if (to.type == 'T') {
      Value v;
      if (!expr::parseDateTime(text::trim(s), kRollover, v)) return std::nullopt;
      if (v.type() == 'D') return Value::dateTime(DateTime{v.asDate().jd, 0});
      return Value::dateTime(v.asDateTime());
    }
    return std::nullopt;
  }
  if (isText(from.type))
    return old.asText().empty() ? std::nullopt : std::optional(Value::memo(old.asText()));
  if (isNumber(from.type)) return Value::memo(expr::strText(old.asNumber(), from.width, from.decimals));
  if (from.type == 'D')
    return old.asDate().empty() ? std::nullopt : std::optional(Value::memo(expr::dateText(old.asDate())));
  if (from.type == 'T')
    return old.asDateTime().empty() ? std::nullopt
                                    : std::optional(Value::memo(expr::dateTimeText(old.asDateTime(), 0)));
  return std::nullopt;
}

}  // namespace

bool isMemoUserField(const std::string& table, const std::string& field) {
  return (table == "SCHEDULE" || table == "ITEMS" || table == "BUNDLES") &&
         field.find("USER") != std::string::npos;
}

std::optional<Value> carryValue(const Value& old, const FieldDef& from, const FieldDef& to, bool userMemo) {
  if (old.isNull()) return to.nullable ? std::optional(Value::null(to.type)) : std::nullopt;
  const char f = from.type, t = to.type;
  if (isMemoType(f) != isMemoType(t)) {
    if (!userMemo) return std::nullopt;
    return memoUserValue(old, from, to);
  }
  if (f == t && !isNumber(f)) {
    if (isText(f)) return Value::text(old.asText().substr(0, to.width));
    return old;
  }
  if (isNumber(f) && isNumber(t)) return fittedNumber(old.asNumber(), to);
  if (isText(f) && t == 'D') return Value::date(dateOfYmd(old.asText()));
  if (f == 'D' && isText(t)) return Value::text(expr::dtos(old.asDate()).substr(0, to.width));
  if (isText(f) && isText(t)) return Value::text(old.asText().substr(0, to.width));
  if (isText(f) && isNumber(t)) return fittedNumber(expr::valText(old.asText()), to);
  if (isNumber(f) && isText(t)) {
    std::string s = text::trim(expr::strText(old.asNumber(), from.width, from.decimals));
    return static_cast<int>(s.size()) <= to.width ? std::optional(Value::text(s)) : std::nullopt;
  }
  if (f == 'D' && t == 'T') return Value::dateTime(DateTime{old.asDate().jd, 0});
  if (f == 'T' && t == 'D') return Value::date(Date{old.asDateTime().jd});
  if (f == 'L' && isText(t)) return Value::text(old.asLogical() ? "T" : "F");
  if (isText(f) && t == 'L') {
    std::string s = text::trim(old.asText());
    return Value::logical(!s.empty() && (s[0] == 'T' || s[0] == 't' || s[0] == 'Y' || s[0] == 'y'));
  }
  return std::nullopt;
}

}  // namespace vy::settings
