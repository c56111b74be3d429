// The one value type of the table engine, the expression language and the code above them.
//
// A value has an xBase type letter: C (text), M (memo text), N, F, I, B (numbers, held as
// double), Y (currency, a 64-bit count of ten-thousandths), D (date), T (date-time), L (logical),
// or X for an untyped null. A typed value may also be null (a null field keeps its letter).
// Text is the bytes of the table's code page; nothing here converts it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace vy {

// A calendar day as a Julian day number; jd == 0 is the empty date, distinct from every day.
struct Date {
  // The days of the years 1 to 9999, the calendar dates have; no day outside them is valid.
  static constexpr int32_t kFirstDay = 1'721'426, kLastDay = 5'373'484;
  int32_t jd = 0;

  bool empty() const { return jd == 0; }
  bool valid() const { return jd >= kFirstDay && jd <= kLastDay; }
  static Date fromYmd(int year, int month, int day);  // empty when the date is not valid
  void toYmd(int& year, int& month, int& day) const;  // 0,0,0 for the empty date or no valid day
  friend auto operator<=>(const Date&, const Date&) = default;
};

// A day and milliseconds since its midnight; the empty date-time has jd == 0.
struct DateTime {
  static constexpr int32_t kMsPerDay = 86'400'000;
  int32_t jd = 0;
  int32_t ms = 0;

  bool empty() const { return jd == 0; }
  bool valid() const { return Date{jd}.valid() && ms >= 0 && ms < kMsPerDay; }
  friend auto operator<=>(const DateTime&, const DateTime&) = default;
};

class Value {
 public:
  Value() : type_('X'), null_(true) {}

  static Value text(std::string s) { return Value('C', std::move(s)); }
  static Value memo(std::string s) { return Value('M', std::move(s)); }
  static Value number(double d, char type = 'N') { return Value(type, d); }
  static Value currency(int64_t tenThousandths) { return Value('Y', tenThousandths); }
  static Value logical(bool b) { return Value('L', b); }
  static Value date(Date d) { return Value('D', d); }
  static Value dateTime(DateTime t) { return Value('T', t); }
  // A null of the given type letter ('X' for untyped).
  static Value null(char type = 'X') {
    Value v;
    v.type_ = type;
    return v;
  }

  char type() const { return type_; }
  bool isNull() const { return null_; }
  bool isText() const { return type_ == 'C' || type_ == 'M'; }
  bool isNumber() const { return type_ == 'N' || type_ == 'F' || type_ == 'I' || type_ == 'B'; }
  bool isNumeric() const { return isNumber() || type_ == 'Y'; }

  // Accessors; a null or a value of another kind gives the kind's empty value.
  const std::string& asText() const;
  double asNumber() const;  // currency converts to its decimal value
  int64_t asCurrency() const;
  bool asLogical() const;
  Date asDate() const;
  DateTime asDateTime() const;
  // Moves the text out (the value keeps an unspecified text); for operators that build on it.
  std::string takeText();

  // xBase EMPTY(): blank text, zero, empty date, false; null is not empty.
  bool isEmpty() const;

  friend bool operator==(const Value&, const Value&) = default;

 private:
  using Store = std::variant<std::monostate, std::string, double, int64_t, bool, Date, DateTime>;
  template <class T>
  Value(char type, T v) : type_(type), null_(false), v_(std::move(v)) {}

  char type_;
  bool null_;
  Store v_;
};

}  // namespace vy
