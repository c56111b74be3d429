// The substitute-material lines of an order: a count line "OMN" and one "OMC" line per
// substitute, at most ten. The caller sends them in turn, repeats a line after a link failure
// while the controller is on line, and stops at the first problem.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vy::orders {

constexpr int kMaxSubstitutes = 10;

// Controllers from level 3.23 keep substitutes; an order marked `nomsubs` gets none.
bool substitutes_due(double level, bool nomsubs);

// A line by kind: "N" the count, "C" index + "$" + material.
struct SubstituteLine {
  std::string kind, parameter;
};
// The line as an order command: "OMN" or "OMC" + parameter + "$"; nothing for another kind.
std::optional<std::string> optn_matl_command(std::string_view kind, std::string_view parameter);
// The lines for the `optnmatl` values of the order's material in table order: blank values
// are skipped, nothing at all when none is left, else the count and the first ten.
std::vector<SubstituteLine> substitute_lines(const std::vector<std::string>& optnmatl);

struct LineProblem {
  std::string reason;     // the text of message 10305
  std::string memoryPrc;  // new `poll.memory_prc`, empty to leave it
  bool lockLost = false;  // the order memory is no longer locked
};
// Nothing when the line went through ("0" with the controller on line).
std::optional<LineProblem> substitute_problem(std::string_view result, bool offline);

}  // namespace vy::orders
