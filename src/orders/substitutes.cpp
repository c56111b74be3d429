/*
 * Builds the count and material lines for an order's substitutes and turns the code that comes
 * back for a line into a problem report. The kinds and parameters made by `substitute_lines` are
 * the ones `optn_matl_command` accepts, and `substitute_problem` then judges the result of each
 * send.
 */
#include "orders/substitutes.h"

#include "orders/fields.h"
#include "platform/text/text.h"

namespace vy::orders {

bool substitutes_due(double level, bool nomsubs) { return levelCode(level) >= 323 && !nomsubs; }

std::optional<std::string> optn_matl_command(std::string_view kind, std::string_view parameter) {
  if (kind != "N" && kind != "C") return std::nullopt;
  return "OM" + std::string(kind) + std::string(parameter) + "$";
}

std::vector<SubstituteLine> substitute_lines(const std::vector<std::string>& optnmatl) {
  std::vector<std::string> subs;
  for (const std::string& m : optnmatl) {
    if (!text::trim(m).empty() && subs.size() < kMaxSubstitutes) subs.push_back(text::trim(m));
  }
  if (subs.empty()) return {};
  std::vector<SubstituteLine> lines{{"N", std::to_string(subs.size())}};
  // The index counts from 0 over the kept values, so skipped blanks leave no gap: "A", "", "B"
  // give "2", "0$A" and "1$B", sent as "OMN2$", "OMC0$A$" and "OMC1$B$".
  for (std::size_t i = 0; i < subs.size(); ++i) lines.push_back({"C", std::to_string(i) + "$" + subs[i]});
  return lines;
}

std::optional<LineProblem> substitute_problem(std::string_view result, bool offline) {
  if (!offline && result == "0") return std::nullopt;
  LineProblem p;
  if (result == "1") {
    p = {"controller no longer locked", "", true};
  } else if (result == "4" || result == "5") {
    p = {"controller low on memeory", result == "4" ? "19" : " 9", false};
  } else if (offline && text::trim(result).empty()) {
    p.reason = "controller off-line/bogus response";
  } else {
    p.reason = "unknown description [" + std::string(result) + "]";
  }
  // Off line, the reason is all that is left to report.
  if (offline) p = {p.reason, "", false};
  return p;
}

}  // namespace vy::orders
