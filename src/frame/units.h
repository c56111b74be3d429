// Units of length and weight and their texts.
//
// Tables keep inches (long lengths in feet) and pounds; texts follow the plant's settings
// `length_units` ("I" or "MM") and `UnitType` (a unit code below), read from Settings at every
// call. Unit codes, compared without regard to case: "I" inches, "FT" feet, "FFI" feet, inches
// and 64ths, "FtIn" feet and decimal inches, "DI8" inches and 8ths, "MM", "CM", "M".
// No routine here fails: codes outside the table give the fallbacks each routine names.
#pragma once

#include <string>
#include <string_view>

namespace vy {

class Settings;

// A number rounded (halves away from zero) to `decimals` and right-aligned in `width`; when too
// wide, decimals are dropped as needed, and when the whole part does not fit, `width` asterisks.
std::string numberText(double value, int width, int decimals);
// The number a text begins with (blanks, optional sign, digits, one point); 0 when none.
double leadingNumber(std::string_view text);

// Between "FT", "I", "CM", "M" and "MM" through millimetres; conversn rounds the millimetres to
// 0.1 when either unit is metric, SETconversn does not. An unknown from-unit returns the length,
// an unknown to-unit the millimetres.
double conversn(double length, std::string_view from, std::string_view to);
double SETconversn(double length, std::string_view from, std::string_view to);

// Inches as a number text without suffix in the plant's system (0 arguments take 3, 10, 1).
std::string format_in(const Settings& s, double inches, int decimals = 0, int width = 0,
                      int metricDecimals = 0);
// Inches with a unit suffix in max(14, width + 4) characters; empty code: UnitType.
std::string format_ia(const Settings& s, double inches, std::string_view code = {},
                      int decimals = 3, bool align = false, int width = 10);
// Inches as a trimmed long-length text: metres, feet-inches or feet by UnitType.
std::string format_fa(const Settings& s, double inches, int decimals = 0);
// Feet (or metres when metric) as a number text without suffix; width 0 takes 6.
std::string format_ft(const Settings& s, double feet, int width = 0, int decimals = 0);
// Rewrites a value-with-unit text (inch mark, "FPM", "FT", "IN/S2") into metric units.
std::string setconv(const Settings& s, std::string_view text);

// "5' 3-1/2\"" for "FFI", "5' 3.500\"" for any other code; empty code: UnitType. Fractions that
// round up to a whole inch carry into the inches and feet.
std::string DecToFFIn(const Settings& s, double inches, std::string_view code = {});
// Whole inches and eighths, "12-3/8\"" (not reduced); a rounded-up fraction carries.
std::string DI8(double inches);
// Inches read from a text in a unit; 0 for an empty code. Feet-inch texts take a blank, or a
// "-" after the whole inches, before the fraction.
double StrUnit2Dec(std::string_view text, std::string_view code);

std::string Disp_Units(const Settings& s);  // unit word for captions: "in", "ffi", "ft in", ...
std::string Strip_Alpha(std::string_view text);   // from the first digit on
std::string Strip_Quotes(std::string_view text);  // quote marks become blanks
// Hexadecimal digits; places > 0: exactly that many low digits. Negatives in two's complement.
std::string HexConv(long long value, int places = 0);

// Duct pieces: blank length, and names of part types, connections and velocity classes.
double hw2len(double height, double width, double partType, double bendAllowance, double lockIn);
std::string parttype(double partType);
std::string expcon(std::string_view code);
std::string expvel(std::string_view code);

}  // namespace vy
