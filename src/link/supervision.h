// The small rules of link supervision that need no engine: the numeric field test every reply
// check uses, the version query's command by level, the highest pattern number a controller
// takes, and the stored form of its firmware version.
#pragma once

#include <string>
#include <string_view>

namespace vy::link {

// The last two digits of a machine number written with three digits: the unit id a reply of
// the controller's own command would carry back.
std::string machine_unit_id(double machine);

// True when the trimmed reply field is empty, all "*" (an overflowed field), or holds only
// digits, ".", "-", "+" and "E" with at most one "."; a letter such as "A" fails.
bool num_string(std::string_view field);

// "v" below 3.07 (and 0), "vX" below 3.24, else "vE" and `maxuart` in five characters ("vE03.29").
std::string version_command(double level, double maxuart);

// 649 above level 2.0 for a model holding "M" at 3.0 and up (below 3.0 with firmware 6.5 and up),
// else 974.
double last_pattern(double level, const std::string& model, const std::string& version);

// Eight characters: below 3.07 the number with two decimals in five, blanks after; from 3.07
// the trimmed text with blanks before.
std::string normal_version(const std::string& version, double level);

}  // namespace vy::link
