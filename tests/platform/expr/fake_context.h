// A Context over a few named fields and memory values, with a fixed clock, for the tests.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/expr/expression.h"
#include "platform/expr/format.h"

namespace vy::expr::testing {

class FakeContext : public Context {
 public:
  struct Field {
    std::string alias, name;
    Value value;
  };
  std::vector<Field> fields;
  std::map<std::string, Value> vars;
  bool exactOn = false;
  bool isDeleted = false;
  double record = 7;
  int resolves = 0;
  int reads = 0;
  std::string lastAlias;

  FakeContext() {
    fields = {
        {"ORDERS", "NAME", Value::text("Smith & Co          ")},
        {"ORDERS", "NUM", Value::number(42)},
        {"ORDERS", "PRICE", Value::number(2.675)},
        {"ORDERS", "DUE", Value::date(Date::fromYmd(2024, 3, 1))},
        {"ORDERS", "STAMP", Value::dateTime({Date::fromYmd(2024, 3, 1).jd, (10 * 3600 + 20 * 60 + 30) * 1000})},
        {"ORDERS", "DONE", Value::logical(false)},
        {"ORDERS", "NOTE", Value::null('C')},
        {"ORDERS", "QTY", Value::null('N')},
        {"ORDERS", "COST", Value::currency(123456)},
        {"ORDERS", "BLANKDAY", Value::date({})},
        {"ITEMS", "NAME", Value::text("bolt")},
    };
    vars["MLIMIT"] = Value::number(100);
    vars["CUSER"] = Value::text("ann");
  }

  int resolveField(std::string_view alias, std::string_view name) override {
    ++resolves;
    for (size_t i = 0; i < fields.size(); ++i)
      if (fields[i].name == name && (alias.empty() ? fields[i].alias == "ORDERS" : fields[i].alias == alias))
        return static_cast<int>(i);
    return -1;
  }
  Value fieldValue(int slot) override {
    ++reads;
    return fields.at(slot).value;
  }
  std::optional<Value> variable(std::string_view name) override {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  }
  bool deleted(std::string_view alias) override {
    lastAlias = alias;
    return isDeleted;
  }
  double recno(std::string_view alias) override {
    lastAlias = alias;
    return record;
  }
  bool exact() const override { return exactOn; }
  DateTime now() const override { return {Date::fromYmd(2024, 12, 24).jd, (17 * 3600 + 5 * 60 + 9) * 1000}; }
};

// A value as "type:text", so that tables of cases stay short and show the type too.
inline std::string show(const Value& v) { return std::string(1, v.type()) + ":" + valueText(v); }

inline std::string run(const std::string& text, FakeContext& ctx) {
  return show(Expression::compile(text, ctx).evaluate(ctx));
}

}  // namespace vy::expr::testing
