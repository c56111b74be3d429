// Expressions: any text is compiled against a few fields of every type (one of them a day no
// calendar has, as a damaged file gives) and evaluated twice. Only xBase errors may come out,
// and the two results must agree; the restricted form, where it takes the text, agrees too.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz.h"
#include "platform/expr/expression.h"
#include "platform/expr/format.h"

namespace {

using vy::Date;
using vy::DateTime;
using vy::Value;

class Fields : public vy::expr::Context {
 public:
  int resolveField(std::string_view alias, std::string_view name) override {
    if (!alias.empty() && alias != "T") return -1;
    for (size_t i = 0; i < kFields.size(); ++i)
      if (kFields[i].name == name) return static_cast<int>(i);
    return -1;
  }
  Value fieldValue(int slot) override { return kFields[static_cast<size_t>(slot)].value; }
  std::optional<Value> variable(std::string_view name) override {
    if (name == "MTEXT") return Value::text("ab c ");
    if (name == "MNUM") return Value::number(-7.25);
    return std::nullopt;
  }
  double recno(std::string_view) override { return 3; }
  DateTime now() const override { return {Date::fromYmd(2024, 2, 29).jd, 45'296'000}; }

 private:
  struct Named {
    std::string name;
    Value value;
  };
  const std::vector<Named> kFields = {
      {"NAME", Value::text("Smith & Co  ")},
      {"NOTE", Value::memo("line one\r\nline two")},
      {"QTY", Value::number(42, 'N')},
      {"RATE", Value::number(0.1, 'B')},
      {"COUNT", Value::number(-3, 'I')},
      {"COST", Value::currency(1'234'567)},
      {"HUGE", Value::currency(INT64_MIN)},
      {"DUE", Value::date(Date::fromYmd(2024, 3, 1))},
      {"BLANKDAY", Value::date({})},
      {"BADDAY", Value::date({-5})},
      {"STAMP", Value::dateTime({Date::fromYmd(1999, 12, 31).jd, 86'399'000})},
      {"BADSTAMP", Value::dateTime({INT32_MAX, -1})},
      {"DONE", Value::logical(true)},
      {"NULLC", Value::null('C')},
      {"NULLN", Value::null('N')},
      {"NULLD", Value::null('D')},
  };
};

bool same(const Value& a, const Value& b) {
  if (a.isNumber() && b.isNumber() && std::isnan(a.asNumber()) && std::isnan(b.asNumber())) return true;
  return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  Fields ctx;
  vy::expr::Expression e;
  try {
    e = vy::expr::Expression::compile(text, ctx);
  } catch (const vy::XbaseError&) {
    return 0;
  }
  auto run = [&](Value& out, const vy::expr::Expression& x) {
    try {
      out = x.evaluate(ctx);
      vy::expr::valueText(out);
      return 0;
    } catch (const vy::XbaseError& err) {
      return err.code();
    }
  };
  Value first, second;
  int a = run(first, e), b = run(second, e);
  if (a != b || !same(first, second)) vy::fuzz::finding("two evaluations differ: " + text);
  // The restricted form takes a part of the language: what it takes gives the same result,
  // or stops at one of its limits.
  vy::expr::Expression limited;
  try {
    limited = vy::expr::Expression::compileRestricted(text, ctx);
  } catch (const vy::XbaseError&) {
    return 0;
  }
  Value third;
  const int c = run(third, limited);
  if (c == vy::err::kStringTooLong || c == vy::err::kTimeLimit) return 0;
  if (c != a || (c == 0 && !same(first, third))) vy::fuzz::finding("the restricted form differs: " + text);
  return 0;
}
