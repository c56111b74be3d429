/*
 * Decides whether a pattern can run on a given controller, and returns the first refusal or
 * nothing. The pattern's operations are reduced to distinct tool and reference pairs, which are
 * tested against the controller's level and its current tools. A tool that is not held is looked
 * up as a pattern number, and that macro's operations go through the same kinds of tests. Only a
 * pattern that passes them all has its row in `patterns` updated.
 */
#include "orders/toolcheck.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <utility>

#include "platform/text/text.h"

namespace vy::orders {
namespace {

using Pair = std::pair<double, double>;  // tool and a reference, ascending

// The set drops repeated pairs and sorts by tool, then reference, so the refusal reported is the
// one for the lowest tool, not the earliest operation.
std::set<Pair> x_pairs(const std::vector<Operation>& ops) {
  std::set<Pair> pairs;
  for (const Operation& op : ops) pairs.insert({op.tool, op.reference});
  return pairs;
}

std::set<Pair> y_pairs(const std::vector<Operation>& ops) {
  std::set<Pair> pairs;
  for (const Operation& op : ops) pairs.insert({op.tool, op.y_ref});
  return pairs;
}

bool needs_315(double reference, int level) { return reference == 8 && level < 315; }
bool needs_320(double y_ref, int level) { return (y_ref == 5 || y_ref == 6) && level < 320; }

// Even spacing (4) and its limit (5): the first operation of each such pair has an offset, and
// each comes with its partner for the same tool.
Outcome spacing(const std::vector<Operation>& ops, const std::string& prefix) {
  // Each pair comes from `ops`, so the search for its first operation cannot fail. Tool 7 with
  // reference 4 but no 5 is refused with 10312, and with 5 but no 4 with 10313; a zero offset is
  // reported before a missing partner.
  for (const auto& [tool, ref] : x_pairs(ops)) {
    if (ref != 4 && ref != 5) continue;
    const std::string param = prefix + whole(tool);
    const auto first = std::find_if(ops.begin(), ops.end(),
                                    [&](const Operation& op) { return op.tool == tool && op.reference == ref; });
    if (first->offset == 0) return Refusal{10234, {param}};
    const double partner = ref == 4 ? 5 : 4;
    const bool paired = std::any_of(ops.begin(), ops.end(),
                                    [&](const Operation& op) { return op.tool == tool && op.reference == partner; });
    if (!paired) return Refusal{ref == 4 ? 10312 : 10313, {param}};
  }
  return std::nullopt;
}

}  // namespace

std::string part_text(const std::string& part_num, double pattern) {
  const std::string part = text::trim(part_num);
  char digits[16];
  // The width pads but does not cut: 12 gives "(012)" and 1234 gives "(1234)".
  std::snprintf(digits, sizeof digits, "%03ld", static_cast<long>(pattern));
  return (part.empty() ? std::string("PRINT ONLY") : part) + " (" + digits + ")";
}

Outcome check_pattern_tools(ToolCheckTables t, const SchedController& c, double pattern, const std::string& part,
                            const std::string& limit_text) {
  const std::vector<Operation> ops = operations(t.operatio, c.machine, pattern);
  if (ops.empty()) return Refusal{10315, {part}};
  if (c.level < 324 && std::any_of(ops.begin(), ops.end(), [](const Operation& op) { return op.offset > 3500; }))
    return Refusal{10309, {part, limit_text}};

  const auto held = [&](double tool) { return current_tool(t.tools, c.machine, tool); };
  std::vector<double> macros;  // called macro patterns whose tools are all present
  for (const auto& [tool, ref] : x_pairs(ops)) {
    if (needs_315(ref, c.level)) return Refusal{10249, {part, whole(tool)}};
    if (held(tool)) continue;
    // Macros go one level deep: a tool inside the macro must itself be held, even if a pattern of
    // that number exists.
    const std::vector<Operation> macro = operations(t.operatio, c.machine, tool);
    if (macro.empty()) return Refusal{10239, {part, whole(tool)}};
    for (const auto& [mtool, mref] : x_pairs(macro)) {
      if (needs_315(mref, c.level)) return Refusal{10249, {part, whole(tool)}};
      if (!held(mtool)) return Refusal{10239, {part, whole(tool)}};
    }
    // A macro called with several references turns up once per pair, but its spacing needs testing
    // only once.
    if (std::find(macros.begin(), macros.end(), tool) == macros.end()) macros.push_back(tool);
  }

  // Spacing is tested after the whole tool loop, so a missing tool is reported before an unpaired
  // reference.
  if (Outcome r = spacing(ops, part + " tool ")) return r;
  for (double macro : macros)
    if (Outcome r = spacing(operations(t.operatio, c.machine, macro), part + " MACRO tool ")) return r;

  // The y references matter only on these models. The pass looks the macros up again because
  // `y_pairs` can differ from `x_pairs`, and its macro refusals also name the inner tool.
  if (x_option_model(c.model)) {
    for (const auto& [tool, yref] : y_pairs(ops)) {
      if (needs_320(yref, c.level)) return Refusal{10314, {part, whole(tool)}};
      if (held(tool)) continue;
      const std::vector<Operation> macro = operations(t.operatio, c.machine, tool);
      if (macro.empty()) return Refusal{10239, {part, whole(tool)}};
      for (const auto& [mtool, myref] : y_pairs(macro)) {
        if (needs_320(myref, c.level)) return Refusal{10296, {whole(tool), part, whole(mtool)}};
        if (!held(mtool)) return Refusal{10240, {whole(tool), part, whole(mtool)}};
      }
    }
  }

  // Reached only when every test has passed, so a refused pattern keeps its row as it was. A row
  // with `minutes` at 0 is left alone; otherwise the minutes are cleared, and an action "D"
  // becomes a completed "A".
  t.patterns.setOrder("pattern");
  if (t.patterns.seek(Value::text(pattern_key(c.machine, pattern))) && t.patterns.field("minutes").asNumber() > 0) {
    std::vector<std::pair<std::string, Value>> values{{"minutes", Value::number(0)}};
    if (text::trim(t.patterns.field("action").asText()) == "D") {
      values.push_back({"action", Value::text("A")});
      values.push_back({"completed", Value::logical(true)});
    }
    t.patterns.replace(values);
  }
  return std::nullopt;
}

}  // namespace vy::orders
