/*
 * Brings fingerprints of both forms to one fixed width, so that plain string comparison decides
 * whether a pattern fits a part.
 */
#include "orders/fingerprint.h"

#include <algorithm>

#include "platform/text/text.h"

namespace vy::orders {
namespace {

// Eight characters, so that the 12 of a short form plus this make up the width of 20.
const std::string kZeroYSum = "   0.000";

bool is_short(const std::string& fp) { return std::count(fp.begin(), fp.end(), '.') == 1; }

std::string fitted(std::string s) {
  s.resize(kHashWidth, ' ');
  return s;
}

}  // namespace

std::string normalise(const std::string& fp) {
  return fitted(is_short(fp) ? text::rtrim(fp) + kZeroYSum : fp);
}

bool zero_fingerprint(const std::string& fp) {
  const std::string t = text::trim(fp);
  return t.empty() || t == "0   0.000" || t == "0   0.000   0.000";
}

std::string x_only(const std::string& fp) { return fitted(normalise(fp).substr(0, 12) + kZeroYSum); }

bool fingerprint_matches(const std::string& pattern, const std::string& part) {
  if (fitted(pattern) == fitted(part) || zero_fingerprint(part)) return true;
  // A short part says nothing about its y sum, so here the pattern must have it as zero.
  return is_short(part) && fitted(part).substr(0, 12) == fitted(pattern).substr(0, 12) &&
         fitted(pattern).substr(12, 8) == kZeroYSum;
}

}  // namespace vy::orders
