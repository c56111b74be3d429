// Printer font sizing for a label editor: the size in points of a fixed printer font ("0" to
// "8") at a vertical multiplier, and the multiplier that comes nearest below a size, by the
// printer family the label's printer name gives (the DPL family, Zebra, the PM marking heads).
// Both truncate, so a size and back can give a smaller multiplier. Every other font or
// printer gives 0.
#pragma once

#include <string>

namespace vy::labels {

int calculatesize(const std::string& font, double vmul, const std::string& printname);
// `pmpercent`: the marking head's height percentage (the label's `hgtpcnt`); 0 gives 0.
int calculatevmul(const std::string& font, double size, const std::string& printname, double pmpercent);

}  // namespace vy::labels
