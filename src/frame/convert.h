// Display texts of stored values and readers of typed values.
//
// Writers turn stored units (inches, feet, pounds, pounds per foot, minutes per foot, cost per
// pound) into the texts forms and labels show; readers turn what an operator types, with or
// without a unit, back into the stored unit. The caller passes the plant's settings: a unit
// code ("I", "FT", "FFI", "FtIn", "DI8", "MM", "CM", "M") or a system ("I" imperial, "MM"
// metric); both are compared without regard to case. Nothing here fails or keeps state:
// unknown codes give "error - unknown units" (weight family) or no text (lengths).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vy {

// Inches in the form of a unit code: "FFI" 5'  3-1/2", "DI8"   12-3/8", "FtIn" 5'  3.500",
// "I" 12.500", "FT" 2.50', "MM" 254.0mm, "CM" 2.54cm, "M" 1.000M. Millimetres take
// `metricDecimals` (0: 1), every other form `decimals`. Any other code: an empty text.
std::string Convert_Length_String(std::string_view code, double inches, int decimals,
                                  int metricDecimals = 0);
// Feet as "12.50 Ft", or in metres "3.81 M".
std::string Convert_Length_String_FT(std::string_view system, double feet, int decimals = 2);
// Pounds as "1500 lbs" or "680.39 kgs"; width 0 takes 10.
std::string Convert_weight_String(std::string_view system, double pounds, int width = 0,
                                  int decimals = 2);
// Pounds per foot as "1.50 Lbs/Ft" or "2.23 Kg/M"; decimals 0 take 2.
std::string Convert_WeightLength_String(std::string_view system, double poundsPerFoot,
                                        int decimals = 0);
// Minutes per foot, or per metre, without a suffix; decimals 0 take 2.
std::string Convert_MinutesLength_String(std::string_view system, double minutesPerFoot,
                                         int decimals = 0);
// Cost per pound as "1.0000 /lb" or "2.2046 /kg"; width 0 takes 10.
std::string Convert_CostWeight_String(std::string_view system, double costPerPound,
                                      int width = 0, int decimals = 4);

// Typed weights and rates into the stored unit. The first unit mark the text holds decides
// ("2 tons", "500 g", "$2/OZ", "0.5/M"); without one the default system applies. Signs and
// thousands commas are ignored, so these never give a negative; no number reads as 0.
double Convert_Units_LBS(std::string_view text, std::string_view defaultSystem);
double Convert_Units_LBSperFT(std::string_view text, std::string_view defaultSystem);
double Convert_Units_MinperFT(std::string_view text, std::string_view defaultSystem);
double Convert_Units_CostWgt(std::string_view text, std::string_view defaultSystem);

// A typed length in inches: feet, inches, fractions and metric units mixed in one text, with
// + - * / ^ and parentheses between them ("5' 3-1/2\"", "1M20CM", "(10+2)/2"). The default unit
// ("FT", "MM", "CM", "M"; empty or "I": inches) applies when the text has no unit mark, no
// fraction and no plus sign. Nothing when the text is not a length.
std::optional<double> Convert_Units_Inches(std::string_view text, std::string_view defaultUnit);

}  // namespace vy
