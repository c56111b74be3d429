// The functions of the language. Each takes its evaluated arguments; none has a side effect.
#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "platform/expr/format.h"
#include "platform/expr/node.h"

namespace vy::expr::detail {

namespace {

[[noreturn]] void invalid() {
  fail(err::kInvalidArgument, "Function argument value, type, or count is invalid");
}

const std::string& text(const Value& v) {
  if (!v.isText()) invalid();
  return v.asText();
}

double num(const Value& v) {
  if (!v.isNumeric()) invalid();
  return v.asNumber();
}

// A count or position: the number truncated and held to the range of int; not a number is
// no count.
int whole(const Value& v) {
  double n = std::trunc(num(v));
  if (std::isnan(n)) invalid();
  return n > INT_MAX ? INT_MAX : (n < INT_MIN ? INT_MIN : static_cast<int>(n));
}

int optWhole(Args a, size_t i, int fallback) { return a.size() > i ? whole(a[i]) : fallback; }

// A date or date-time argument; one read from a damaged field may name no calendar day.
const Value& day(const Value& v) {
  if (v.type() != 'D' && v.type() != 'T') invalid();
  if (v.type() == 'D' ? !v.asDate().empty() && !v.asDate().valid()
                      : !v.asDateTime().empty() && !v.asDateTime().valid())
    invalidDate();
  return v;
}

// Upper and lower case of Windows-1252 text.
struct CaseMap {
  std::array<unsigned char, 256> upper, lower;
  CaseMap() {
    for (int c = 0; c < 256; ++c) upper[c] = lower[c] = static_cast<unsigned char>(c);
    auto pair = [&](int u, int l) { upper[l] = static_cast<unsigned char>(u), lower[u] = static_cast<unsigned char>(l); };
    for (int c = 'A'; c <= 'Z'; ++c) pair(c, c + 32);
    for (int c = 0xC0; c <= 0xDE; ++c)
      if (c != 0xD7) pair(c, c + 32);
    pair(0x8A, 0x9A), pair(0x8C, 0x9C), pair(0x8E, 0x9E), pair(0x9F, 0xFF);
  }
};
const CaseMap kCase;

Value mapCase(Value& v, const std::array<unsigned char, 256>& map) {
  text(v);
  std::string s = v.takeText();
  for (char& c : s) c = static_cast<char>(map[static_cast<unsigned char>(c)]);
  return Value::text(std::move(s));
}

Value sized(std::string s) {
  if (s.size() > kMaxText) fail(err::kStringTooLong, "String is too long to fit");
  return Value::text(std::move(s));
}

// Text of `n` copies; refused before it is built when it would be too long.
Value repeated(std::string_view unit, int n) {
  if (n <= 0 || unit.empty()) return Value::text("");
  if (unit.size() * static_cast<size_t>(n) > kMaxText) fail(err::kStringTooLong, "String is too long to fit");
  std::string s;
  s.reserve(unit.size() * n);
  for (int i = 0; i < n; ++i) s += unit;
  return Value::text(std::move(s));
}

Value trimmed(Value& v, bool left, bool right) {
  text(v);
  std::string s = v.takeText();
  if (right) s.erase(s.find_last_not_of(' ') + 1);
  if (left) s.erase(0, std::min(s.size(), s.find_first_not_of(' ')));
  return Value::text(std::move(s));
}

Value fnUpper(Args a, Context&) { return mapCase(a[0], kCase.upper); }
Value fnLower(Args a, Context&) { return mapCase(a[0], kCase.lower); }
// First letter of each word upper case, the others lower.
Value fnProper(Args a, Context&) {
  Value v = mapCase(a[0], kCase.lower);
  std::string s = v.takeText();
  for (size_t i = 0; i < s.size(); ++i)
    if (i == 0 || s[i - 1] == ' ') s[i] = static_cast<char>(kCase.upper[static_cast<unsigned char>(s[i])]);
  return Value::text(std::move(s));
}
Value fnAlltrim(Args a, Context&) { return trimmed(a[0], true, true); }
Value fnLtrim(Args a, Context&) { return trimmed(a[0], true, false); }
Value fnRtrim(Args a, Context&) { return trimmed(a[0], false, true); }

Value fnSubstr(Args a, Context&) {
  const std::string& s = text(a[0]);
  int start = whole(a[1]);
  int len = optWhole(a, 2, INT_MAX);
  if (start < 1 || start > static_cast<int>(s.size()) || len <= 0) return Value::text("");
  return Value::text(s.substr(start - 1, len));
}

Value fnLeft(Args a, Context&) {
  int n = whole(a[1]);
  return Value::text(n <= 0 ? "" : text(a[0]).substr(0, n));
}

Value fnRight(Args a, Context&) {
  const std::string& s = text(a[0]);
  int n = whole(a[1]);
  return Value::text(n <= 0 ? "" : s.substr(s.size() - std::min<size_t>(n, s.size())));
}

// PADL/PADR/PADC: the text of any value cut or filled to the width.
Value pad(Args a, int where) {
  int width = whole(a[1]);
  if (width <= 0) return Value::text("");
  if (static_cast<size_t>(width) > kMaxText) fail(err::kStringTooLong, "String is too long to fit");
  std::string s = a[0].isText() ? a[0].takeText() : valueText(a[0]);
  if (s.size() >= static_cast<size_t>(width)) return Value::text(s.substr(0, width));
  char fill = a.size() > 2 && !text(a[2]).empty() ? a[2].asText()[0] : ' ';
  size_t missing = width - s.size();
  size_t before = where < 0 ? missing : (where > 0 ? 0 : missing / 2);
  return Value::text(std::string(before, fill) + s + std::string(missing - before, fill));
}
Value fnPadl(Args a, Context&) { return pad(a, -1); }
Value fnPadr(Args a, Context&) { return pad(a, 1); }
Value fnPadc(Args a, Context&) { return pad(a, 0); }

Value fnStr(Args a, Context&) {
  int width = optWhole(a, 1, 10);
  if (width > 255) invalid();
  return Value::text(strText(num(a[0]), width, optWhole(a, 2, 0)));
}

Value fnVal(Args a, Context&) { return Value::number(valText(text(a[0]))); }
Value fnDtos(Args a, Context&) { return Value::text(dtos(day(a[0]).asDate())); }
Value fnDtoc(Args a, Context&) {
  Date d = day(a[0]).asDate();
  return Value::text(optWhole(a, 1, 0) == 1 ? dtos(d) : dateText(d));
}
Value fnCtod(Args a, Context& ctx) { return Value::date(parseDate(text(a[0]), ctx.centuryRollover())); }
Value fnCtot(Args a, Context& ctx) {
  Value v;
  if (!parseDateTime(text(a[0]), ctx.centuryRollover(), v)) return Value::dateTime({});
  return Value::dateTime(v.asDateTime());
}
Value fnTtoc(Args a, Context&) { return Value::text(dateTimeText(day(a[0]).asDateTime(), optWhole(a, 1, 0))); }
Value fnTtod(Args a, Context&) { return Value::date(day(a[0]).asDate()); }
Value fnDtot(Args a, Context&) { return Value::dateTime(day(a[0]).asDateTime()); }

Value fnIsnull(Args a, Context&) { return Value::logical(a[0].isNull()); }
Value fnNvl(Args a, Context&) { return a[0].isNull() ? std::move(a[1]) : std::move(a[0]); }
Value fnEmpty(Args a, Context&) { return Value::logical(a[0].isEmpty()); }
Value fnEvl(Args a, Context&) { return a[0].isNull() || a[0].isEmpty() ? std::move(a[1]) : std::move(a[0]); }

std::string aliasArg(Args a) {
  if (a.empty()) return "";
  std::string s = trimmed(a[0], true, true).takeText();
  for (char& c : s) c = static_cast<char>(kCase.upper[static_cast<unsigned char>(c)]);
  return s;
}
Value fnDeleted(Args a, Context& ctx) { return Value::logical(ctx.deleted(aliasArg(a))); }
Value fnRecno(Args a, Context& ctx) { return Value::number(ctx.recno(aliasArg(a))); }

Value fnLen(Args a, Context&) { return Value::number(static_cast<double>(text(a[0]).size())); }

// Numbers keep currency when the argument is currency.
Value sameKind(const Value& like, double n) { return like.type() == 'Y' ? currencyOf(n) : Value::number(n); }
Value fnInt(Args a, Context&) { return sameKind(a[0], std::trunc(num(a[0]))); }
Value fnAbs(Args a, Context&) { return sameKind(a[0], std::fabs(num(a[0]))); }
Value fnSign(Args a, Context&) {
  double n = num(a[0]);
  return Value::number(n > 0 ? 1 : (n < 0 ? -1 : 0));
}
Value fnCeiling(Args a, Context&) { return Value::number(std::ceil(num(a[0]))); }
Value fnFloor(Args a, Context&) { return Value::number(std::floor(num(a[0]))); }
Value fnRound(Args a, Context&) {
  double n = num(a[0]);
  int d = std::max(-15, std::min(whole(a[1]), 15));
  double scale = d < 0 ? std::pow(10.0, -d) : 1.0;
  double r = std::strtod(fixedText(n / scale, std::max(d, 0)).c_str(), nullptr) * scale;
  return sameKind(a[0], std::isfinite(n) ? r : n);
}
Value fnMod(Args a, Context&) {
  double x = num(a[0]), y = num(a[1]);
  if (y == 0) fail(err::kDivisionByZero, "Division by zero");
  return sameKind(a[0], x - y * std::floor(x / y));
}

Value extreme(Args a, int want) {
  size_t best = 0;
  for (size_t i = 1; i < a.size(); ++i)
    if (compare(a[i], a[best], true) * want > 0) best = i;
  return std::move(a[best]);
}
Value fnMax(Args a, Context&) { return extreme(a, 1); }
Value fnMin(Args a, Context&) { return extreme(a, -1); }

// DATE() is today; DATE(y, m, d) a given day (empty when there is no such day).
Value fnDate(Args a, Context& ctx) {
  if (a.empty()) return Value::date({ctx.now().jd});
  if (a.size() != 3) invalid();
  return Value::date(Date::fromYmd(whole(a[0]), whole(a[1]), whole(a[2])));
}
Value fnDatetime(Args a, Context& ctx) {
  if (a.empty()) return Value::dateTime(ctx.now());
  if (a.size() < 3) invalid();
  Date d = Date::fromYmd(whole(a[0]), whole(a[1]), whole(a[2]));
  int h = optWhole(a, 3, 0), m = optWhole(a, 4, 0), s = optWhole(a, 5, 0);
  if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59) invalid();
  return Value::dateTime(d.empty() ? DateTime{} : DateTime{d.jd, ((h * 60 + m) * 60 + s) * 1000});
}
Value fnTime(Args, Context& ctx) {
  std::string t = dateTimeText(ctx.now(), 1);
  return Value::text(t.substr(8, 2) + ":" + t.substr(10, 2) + ":" + t.substr(12, 2));
}
Value datePart(const Value& v, int part) {
  int ymd[3];
  day(v).asDate().toYmd(ymd[0], ymd[1], ymd[2]);
  return Value::number(ymd[part]);
}
Value clockPart(const Value& v, int divisor, int modulus) {
  return Value::number(day(v).type() == 'T' ? v.asDateTime().ms / divisor % modulus : 0);
}
Value fnHour(Args a, Context&) { return clockPart(a[0], 3'600'000, 24); }
Value fnMinute(Args a, Context&) { return clockPart(a[0], 60'000, 60); }
Value fnSec(Args a, Context&) { return clockPart(a[0], 1000, 60); }

// Day of the week, 1 for Sunday; 0 for the empty date.
int weekday(const Value& v) {
  Date d = day(v).asDate();
  return d.empty() ? 0 : (d.jd + 1) % 7 + 1;
}
Value fnDow(Args a, Context&) { return Value::number(weekday(a[0])); }
Value fnCdow(Args a, Context&) {
  static const char* kDays[] = {"", "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  return Value::text(kDays[weekday(a[0])]);
}
Value fnCmonth(Args a, Context&) {
  static const char* kMonths[] = {"",     "January", "February",  "March",   "April",    "May",     "June",
                                  "July", "August",  "September", "October", "November", "December"};
  int y, m, d;
  day(a[0]).asDate().toYmd(y, m, d);
  return Value::text(kMonths[m]);
}
Value fnYear(Args a, Context&) { return datePart(a[0], 0); }
Value fnMonth(Args a, Context&) { return datePart(a[0], 1); }
Value fnDay(Args a, Context&) { return datePart(a[0], 2); }

Value fnInlist(Args a, Context& ctx) {
  if (a[0].isNull()) return Value::null('L');
  bool sawNull = false;
  for (size_t i = 1; i < a.size(); ++i) {
    if (a[i].isNull())
      sawNull = true;
    else if (compare(a[0], a[i], ctx.exact()) == 0)
      return Value::logical(true);
  }
  return sawNull ? Value::null('L') : Value::logical(false);
}
Value fnBetween(Args a, Context& ctx) {
  return Value::logical(compare(a[0], a[1], ctx.exact()) >= 0 && compare(a[0], a[2], ctx.exact()) <= 0);
}

Value fnSpace(Args a, Context&) {
  int n = whole(a[0]);
  if (n < 0) invalid();
  return repeated(" ", n);
}
Value fnReplicate(Args a, Context&) { return repeated(text(a[0]), whole(a[1])); }

Value fnAt(Args a, Context&) {
  const std::string &needle = text(a[0]), &hay = text(a[1]);
  int nth = optWhole(a, 2, 1);
  if (nth < 1) invalid();
  if (needle.empty()) return Value::number(0);
  size_t pos = std::string::npos;
  for (size_t from = 0; nth > 0; --nth, from = pos + 1)
    if ((pos = hay.find(needle, from)) == std::string::npos) return Value::number(0);
  return Value::number(static_cast<double>(pos + 1));
}
Value fnAtc(Args a, Context& ctx) {
  for (size_t i = 0; i < 2; ++i) a[i] = mapCase(a[i], kCase.upper);
  return fnAt(a, ctx);
}
Value fnOccurs(Args a, Context&) {
  const std::string &needle = text(a[0]), &hay = text(a[1]);
  int n = 0;
  if (!needle.empty())
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + needle.size())) ++n;
  return Value::number(n);
}

Value fnChr(Args a, Context&) {
  int n = whole(a[0]);
  if (n < 0 || n > 255) invalid();
  return Value::text(std::string(1, static_cast<char>(n)));
}
Value fnAsc(Args a, Context&) {
  const std::string& s = text(a[0]);
  return Value::number(s.empty() ? 0 : static_cast<unsigned char>(s[0]));
}

Value fnTransform(Args a, Context&) {
  if (a.size() < 2) return Value::text(valueText(a[0]));
  return sized(transform(a[0], text(a[1])));
}

// STRTRAN(text, find [, replacement [, first occurrence [, how many]]]).
Value fnStrtran(Args a, Context&) {
  text(a[0]);
  std::string s = a[0].takeText();
  const std::string& find = text(a[1]);
  std::string with = a.size() > 2 ? text(a[2]) : "";
  int first = optWhole(a, 3, 1), count = optWhole(a, 4, INT_MAX);
  if (find.empty() || first < 1 || count < 1) return Value::text(std::move(s));
  std::string out;
  size_t from = 0;
  for (int seen = 1; count > 0; ++seen) {
    size_t p = s.find(find, from);
    if (p == std::string::npos) break;
    out.append(s, from, p - from);
    if (seen >= first) {
      out += with;
      --count;
    } else {
      out += find;
    }
    from = p + find.size();
    if (out.size() > kMaxText) fail(err::kStringTooLong, "String is too long to fit");
  }
  out.append(s, from);
  return sized(std::move(out));
}

constexpr int kMany = 1 << 16;  // no fixed limit on INLIST, MAX and MIN

// By name; a null argument gives a null result unless takesNull.
const Function kFunctions[] = {
    {"ABS", 1, 1, 'N', false, fnAbs},
    {"ALLTRIM", 1, 1, 'C', false, fnAlltrim},
    {"ASC", 1, 1, 'N', false, fnAsc},
    {"AT", 2, 3, 'N', false, fnAt},
    {"ATC", 2, 3, 'N', false, fnAtc},
    {"BETWEEN", 3, 3, 'L', false, fnBetween},
    {"CDOW", 1, 1, 'C', false, fnCdow},
    {"CEILING", 1, 1, 'N', false, fnCeiling},
    {"CHR", 1, 1, 'C', false, fnChr},
    {"CMONTH", 1, 1, 'C', false, fnCmonth},
    {"CTOD", 1, 1, 'D', false, fnCtod},
    {"CTOT", 1, 1, 'T', false, fnCtot},
    {"DATE", 0, 3, 'D', false, fnDate},
    {"DATETIME", 0, 6, 'T', false, fnDatetime},
    {"DAY", 1, 1, 'N', false, fnDay},
    {"DELETED", 0, 1, 'L', false, fnDeleted},
    {"DOW", 1, 1, 'N', false, fnDow},
    {"DTOC", 1, 2, 'C', false, fnDtoc},
    {"DTOS", 1, 1, 'C', false, fnDtos},
    {"DTOT", 1, 1, 'T', false, fnDtot},
    {"EMPTY", 1, 1, 'L', true, fnEmpty},
    {"EVL", 2, 2, 'X', true, fnEvl},
    {"FLOOR", 1, 1, 'N', false, fnFloor},
    {"HOUR", 1, 1, 'N', false, fnHour},
    {"INLIST", 2, kMany, 'L', true, fnInlist},
    {"INT", 1, 1, 'N', false, fnInt},
    {"ISNULL", 1, 1, 'L', true, fnIsnull},
    {"LEFT", 2, 2, 'C', false, fnLeft},
    {"LEN", 1, 1, 'N', false, fnLen},
    {"LOWER", 1, 1, 'C', false, fnLower},
    {"LTRIM", 1, 1, 'C', false, fnLtrim},
    {"MAX", 2, kMany, 'X', false, fnMax},
    {"MIN", 2, kMany, 'X', false, fnMin},
    {"MINUTE", 1, 1, 'N', false, fnMinute},
    {"MOD", 2, 2, 'N', false, fnMod},
    {"MONTH", 1, 1, 'N', false, fnMonth},
    {"NVL", 2, 2, 'X', true, fnNvl},
    {"OCCURS", 2, 2, 'N', false, fnOccurs},
    {"PADC", 2, 3, 'C', false, fnPadc},
    {"PADL", 2, 3, 'C', false, fnPadl},
    {"PADR", 2, 3, 'C', false, fnPadr},
    {"PROPER", 1, 1, 'C', false, fnProper},
    {"RECNO", 0, 1, 'N', false, fnRecno},
    {"REPLICATE", 2, 2, 'C', false, fnReplicate},
    {"RIGHT", 2, 2, 'C', false, fnRight},
    {"ROUND", 2, 2, 'N', false, fnRound},
    {"RTRIM", 1, 1, 'C', false, fnRtrim},
    {"SEC", 1, 1, 'N', false, fnSec},
    {"SIGN", 1, 1, 'N', false, fnSign},
    {"SPACE", 1, 1, 'C', false, fnSpace},
    {"STR", 1, 3, 'C', false, fnStr},
    {"STRTRAN", 2, 5, 'C', false, fnStrtran},
    {"SUBSTR", 2, 3, 'C', false, fnSubstr},
    {"TIME", 0, 0, 'C', false, fnTime},
    {"TRANSFORM", 1, 2, 'C', true, fnTransform},
    {"TRIM", 1, 1, 'C', false, fnRtrim},
    {"TTOC", 1, 2, 'C', false, fnTtoc},
    {"TTOD", 1, 1, 'D', false, fnTtod},
    {"UPPER", 1, 1, 'C', false, fnUpper},
    {"VAL", 1, 1, 'N', false, fnVal},
    {"YEAR", 1, 1, 'N', false, fnYear},
};

class Call : public Node {
 public:
  Call(const Function& fn, std::vector<NodePtr> args) : fn_(fn), args_(std::move(args)) {
    for (const NodePtr& a : args_) above(*a);
  }

  Value eval(Context& ctx) const override {
    constexpr size_t kInline = 6;
    if (args_.size() <= kInline) {
      std::array<Value, kInline> values;
      return run(Args(values.data(), args_.size()), ctx);
    }
    std::vector<Value> values(args_.size());
    return run(values, ctx);
  }

 private:
  Value run(Args values, Context& ctx) const {
    for (size_t i = 0; i < args_.size(); ++i) values[i] = args_[i]->eval(ctx);
    if (!fn_.takesNull)
      for (const Value& v : values)
        if (v.isNull()) return Value::null(fn_.result == 'X' ? v.type() : fn_.result);
    return fn_.impl(values, ctx);
  }

  const Function& fn_;
  std::vector<NodePtr> args_;
};

}  // namespace

const Function* findFunction(std::string_view name) {
  const Function* abbreviated = nullptr;
  for (const Function& fn : kFunctions) {
    if (fn.name == name) return &fn;
    if (!abbreviated && name.size() >= 4 && fn.name.starts_with(name)) abbreviated = &fn;
  }
  return abbreviated;
}

bool isPure(const Function& fn) {
  static constexpr std::string_view kImpure[] = {"DATE", "DATETIME", "TIME", "DELETED", "RECNO"};
  return std::find(std::begin(kImpure), std::end(kImpure), fn.name) == std::end(kImpure);
}

NodePtr call(const Function& fn, std::vector<NodePtr> args) {
  return std::make_unique<Call>(fn, std::move(args));
}

}  // namespace vy::expr::detail
