// Costs of the expression language where it runs most: an index key built per record during a
// rebuild, and a filter tested per record during a scan.
#include <benchmark/benchmark.h>

#include <vector>

#include "platform/expr/expression.h"

namespace {

using vy::Date;
using vy::Value;

// One record of a table: a name, a number, a date and a status.
class RecordContext : public vy::expr::Context {
 public:
  std::vector<Value> row{Value::text("Northern Steel Supply     "), Value::number(1234),
                         Value::date(Date::fromYmd(2024, 3, 1)), Value::text("C")};

  int resolveField(std::string_view, std::string_view name) override {
    static const std::string_view kNames[] = {"NAME", "NUM", "DUE", "STATUS"};
    for (int i = 0; i < 4; ++i)
      if (kNames[i] == name) return i;
    return -1;
  }
  Value fieldValue(int slot) override { return row[slot]; }
};

void evaluate(benchmark::State& state, const char* text) {
  RecordContext ctx;
  vy::expr::Expression e = vy::expr::Expression::compile(text, ctx);
  double n = 0;
  for (auto _ : state) {
    ctx.row[1] = Value::number(++n);
    benchmark::DoNotOptimize(e.evaluate(ctx));
  }
}

void BM_IndexKey(benchmark::State& state) { evaluate(state, "UPPER(name)+STR(num,6)"); }
void BM_DateKey(benchmark::State& state) { evaluate(state, "DTOS(due)+STR(num,6)"); }
void BM_Filter(benchmark::State& state) {
  evaluate(state,
           "status = 'C' .AND. num > 100 .AND. due >= {^2024-01-01} .AND. name = 'Northern Steel Supply'");
}
void BM_Compile(benchmark::State& state) {
  RecordContext ctx;
  for (auto _ : state)
    benchmark::DoNotOptimize(vy::expr::Expression::compile("UPPER(name)+STR(num,6)", ctx));
}

BENCHMARK(BM_IndexKey);
BENCHMARK(BM_DateKey);
BENCHMARK(BM_Filter);
BENCHMARK(BM_Compile);

}  // namespace
