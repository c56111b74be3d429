// Comparing the fingerprints (`hash`) of parts and patterns. The fingerprint itself is
// frame::hash: count (4), x sum (8.3), y sum (8.3); older rows hold only the first 12
// characters (the short form).
#pragma once

#include <string>

namespace vy::orders {

constexpr size_t kHashWidth = 20;

// A short fingerprint (one decimal point) gets a zero y sum after its trailing blanks, then
// the text is cut or filled with blanks to the field's width. An empty one stays blank.
std::string normalise(const std::string& fingerprint);
// The count 0 with both sums zero, full or short, blanks around ignored; an empty one too.
bool zero_fingerprint(const std::string& fingerprint);
// The normalised first 12 characters followed by a zero y sum.
std::string x_only(const std::string& fingerprint);
// A permanent pattern's fingerprint serves a part's when they are equal, when the part's is
// zero, or when the part's is short, equals the pattern's first 12 characters and the
// pattern's y sum is zero.
bool fingerprint_matches(const std::string& pattern, const std::string& part);

}  // namespace vy::orders
