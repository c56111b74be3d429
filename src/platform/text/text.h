// Small text helpers shared by every unit: letter case, trimming and quoting of byte strings.
// Case changes ASCII letters only, under any locale; rules for Windows-1252 letters stay with
// the callers that need them.
#pragma once

#include <string>
#include <string_view>

namespace vy::text {

std::string upper(std::string_view s);
std::string lower(std::string_view s);

// `s` without the leading and trailing characters found in `chars` (blanks by default).
std::string trim(std::string_view s, std::string_view chars = " ");
// `s` without its trailing blanks.
std::string rtrim(std::string_view s);

// `s` between double quotes, each double quote inside written twice: a text field as the
// delimited files and the export lines carry it.
std::string quoted(std::string_view s);

}  // namespace vy::text
