// Display texts of stored values and readers of typed values.
#include "frame/convert.h"

#include <gtest/gtest.h>

#include <string>

namespace vy {
namespace {

struct LengthCase {
  const char* code;
  double inches;
  int decimals, metricDecimals;
  const char* text;
};

TEST(ConvertLengthString, FormsByUnitCode) {
  const LengthCase cases[] = {
      {"FFI", 63.5, 3, 0, "5'  3-1/2\""},
      {"FFI", 60, 3, 0, "5'"},
      {"FFI", 60.5, 3, 0, "5'-1/2\""},
      {"FFI", 13, 3, 0, "1'  1\""},
      {"FFI", 3.5, 3, 0, "  3-1/2\""},
      {"FFI", 0.5, 3, 0, "1/2\""},
      {"FFI", 0, 3, 0, "0\""},
      {"FFI", 12.390625, 3, 0, "1'-25/64\""},
      {"ffi", 63.5, 3, 0, "5'  3-1/2\""},  // codes ignore case
      {"DI8", 12.375, 3, 0, "  12-3/8\""},
      {"DI8", 123.5, 3, 0, "  123-1/2\""},
      {"FtIn", 63.5, 3, 0, "5'  3.500\""},
      {"FTIN", 60, 3, 0, "5'"},
      {"I", 12.5, 3, 0, "12.500\""},
      {"I", 0, 3, 0, "0\""},
      {"FT", 30, 2, 0, "2.50'"},
      {"MM", 10, 3, 0, "254.0mm"},  // metric decimals default to 1; decimals do not apply
      {"MM", 10, 3, 2, "254.00mm"},
      {"CM", 1, 2, 0, "2.54cm"},
      {"M", 39.37, 3, 0, "1.000M"},
      {"YD", 10, 3, 0, ""},
  };
  for (const LengthCase& c : cases)
    EXPECT_EQ(Convert_Length_String(c.code, c.inches, c.decimals, c.metricDecimals), c.text)
        << c.code << " " << c.inches;
}

TEST(ConvertLengthString, FractionRoundingUpCarriesIntoInchesAndFeet) {
  EXPECT_EQ(Convert_Length_String("FFI", 63.999, 3), "5'  4\"");
  EXPECT_EQ(Convert_Length_String("FFI", 11.999, 3), "1'");
  EXPECT_EQ(Convert_Length_String("DI8", 0.999, 3), "  1\"");
}

TEST(ConvertLengthString, NegativeLengthsKeepTheirSign) {
  EXPECT_EQ(Convert_Length_String("FFI", -63.5, 3), "-5'  3-1/2\"");
  EXPECT_EQ(Convert_Length_String("FFI", -3.5, 3), "-3-1/2\"");
  EXPECT_EQ(Convert_Length_String("FFI", -0.5, 3), "-1/2\"");
  EXPECT_EQ(Convert_Length_String("FtIn", -63.5, 3), "-5'  3.500\"");
  EXPECT_EQ(Convert_Length_String("FtIn", -6, 1), "-6.0\"");
}

TEST(ConvertLengthString, TooWideForItsFieldShowsAsterisks) {
  EXPECT_EQ(Convert_Length_String("MM", 1e30, 0), std::string(25, '*') + "mm");
  EXPECT_EQ(Convert_Length_String("FFI", 1e300, 0), std::string(10, '*'));
}

struct SystemCase {
  std::string text, expected;
};

TEST(ConvertWriters, WeightFamilyBySystem) {
  const SystemCase cases[] = {
      {Convert_weight_String("I", 1500, 0, 0), "1500 lbs"},  // width 0 means 10; decimals 0 stay
      {Convert_weight_String("MM", 2204.6, 10, 1), "1000.0 kgs"},
      {Convert_weight_String("mm", 2204.6, 10, 1), "1000.0 kgs"},
      {Convert_weight_String("I", 12.5), "12.50 lbs"},
      {Convert_weight_String("I", 123456789, 6, 0), "****** lbs"},
      {Convert_weight_String("X", 1), "error - unknown units"},
      {Convert_WeightLength_String("I", 1.5, 0), "1.50 Lbs/Ft"},  // 0 decimals mean 2
      {Convert_WeightLength_String("MM", 1, 3), "1.488 Kg/M"},
      {Convert_WeightLength_String("", 1), "error - unknown units"},
      {Convert_MinutesLength_String("I", 0.5), "0.50"},
      {Convert_MinutesLength_String("MM", 1, 4), "3.2808"},
      {Convert_MinutesLength_String("F", 1), "error - unknown units"},
      {Convert_CostWeight_String("MM", 1, 10), "2.2046 /kg"},
      {Convert_CostWeight_String("I", 1.23456), "1.2346 /lb"},
      {Convert_CostWeight_String("X", 1), "error - unknown units"},
      {Convert_Length_String_FT("I", 12.5), "12.50 Ft"},
      {Convert_Length_String_FT("MM", 12.5), "3.81 M"},
      {Convert_Length_String_FT("I", 10, 0), "10 Ft"},
      {Convert_Length_String_FT("Z", 1), "error - unknown units"},
  };
  for (const SystemCase& c : cases) EXPECT_EQ(c.text, c.expected);
}

struct ReadCase {
  double (*reader)(std::string_view, std::string_view);
  const char* text;
  const char* system;
  double value;
};

TEST(ConvertReaders, UnitMarksAndDefaults) {
  const ReadCase cases[] = {
      {Convert_Units_LBS, "2 tons", "I", 4000},
      {Convert_Units_LBS, "16 oz", "I", 1},
      {Convert_Units_LBS, "1 kg", "I", 2.2046},
      {Convert_Units_LBS, "500 g", "I", 1.1023},
      {Convert_Units_LBS, "3 slug", "I", 3 / 0.031085},
      {Convert_Units_LBS, "10", "MM", 22.046},
      {Convert_Units_LBS, "10", "I", 10},
      {Convert_Units_LBS, "10", "X", 10},
      {Convert_Units_LBS, "10 lb", "MM", 10},  // a mark beats the default
      {Convert_Units_LBS, "-5 lb", "I", 5},     // no negatives
      {Convert_Units_LBS, "1,250 lbs", "I", 1250},
      {Convert_Units_LBS, "heavy", "I", 0},
      {Convert_Units_LBSperFT, "1.488164 kg/m", "I", 1},
      {Convert_Units_LBSperFT, "2 lb/ft", "MM", 2},
      {Convert_Units_LBSperFT, "1.488164", "MM", 1},
      {Convert_Units_MinperFT, "0.5/M", "I", 0.5 / 3.28084},
      {Convert_Units_MinperFT, "0.5/ft", "MM", 0.5},
      {Convert_Units_MinperFT, "3.28084", "MM", 1},
      {Convert_Units_CostWgt, "$500/TON", "I", 0.25},
      {Convert_Units_CostWgt, "$2/OZ", "I", 32},
      {Convert_Units_CostWgt, "$1/G", "I", 1 / 0.0022046},
      {Convert_Units_CostWgt, "$2.2046/kg", "I", 1},
      {Convert_Units_CostWgt, "$10/slug", "I", 0.31085},
      {Convert_Units_CostWgt, "2.2046", "MM", 1},
  };
  for (const ReadCase& c : cases)
    EXPECT_NEAR(c.reader(c.text, c.system), c.value, 1e-9 * (1 + c.value)) << c.text;
}

struct InchCase {
  const char* text;
  const char* unit;
  double inches;
};

TEST(ConvertUnitsInches, MixedUnitsAndArithmetic) {
  const InchCase cases[] = {
      {"10", "", 10},
      {"10", "I", 10},
      {"10.5\"", "MM", 10.5},
      {"10 in", "MM", 10},
      {"5'", "", 60},
      {"5FT", "", 60},
      {"5' 3\"", "", 63},
      {"5FT 3IN", "", 63},
      {"5' 3-1/2\"", "", 63.5},
      {"5' 3 1/2", "", 63.5},
      {"5FT 3 1/2IN", "", 63.5},
      {"5' 1/2", "", 60.5},
      {"5' 0 1/2", "", 60.5},
      {"3-1/2", "", 3.5},
      {"3 1/2", "", 3.5},
      {"1/2", "", 0.5},
      {"-3 1/2", "", -3.5},
      {"-5' 6\"", "", -66},
      {"5'-6\"", "", 54},  // a "-" before no fraction subtracts
      {"1600mm", "", 62.99212598},
      {"160cm", "", 62.99212598},
      {"1.6m", "", 62.99212598},
      {"0.002km", "", 78.74015748},
      {"1.6m 20cm", "", 70.86614173},
      {"1M20CM", "", 47.24409448},
      {"12", "FT", 144},
      {"12", "ft", 144},
      {"1600", "MM", 62.99212598},
      {"160", "CM", 62.99212598},
      {"1.6", "M", 62.99212598},
      {"5 1/2", "MM", 5.5},  // a fraction makes it inches
      {"10+2", "MM", 12},    // so does a plus
      {"10-2", "", 8},
      {"(10+2)/2", "", 6},
      {"2^3", "", 8},
      {"-2^2", "", -4},
      {"2^-1", "", 0.5},
      {"1+-2^2", "", -3},  // a sign binds looser than a power
      {"2^3^2", "", 64},  // left to right
      {"5*12", "", 60},
      {"5 INCHES", "", 5},
      {"2 METERS", "", 78.74015748},
  };
  for (const InchCase& c : cases) {
    std::optional<double> v = Convert_Units_Inches(c.text, c.unit);
    ASSERT_TRUE(v.has_value()) << c.text;
    EXPECT_NEAR(*v, c.inches, 1e-6) << c.text;
  }
}

TEST(ConvertUnitsInches, TextsThatAreNoLengthGiveNothing) {
  const char* texts[] = {"", "   ", "5 5", "1/0", "abc", "(1+2", "1+2)", "1..2",
                         "9^9^9^9", "(1/0)^0", "2^", "+", "1 2/3/"};
  for (const char* t : texts) EXPECT_FALSE(Convert_Units_Inches(t, "").has_value()) << t;
}

TEST(ConvertUnitsInches, DeepNestingIsRefusedNotRecursedInto) {
  std::string deep = std::string(100000, '(') + "1" + std::string(100000, ')');
  EXPECT_FALSE(Convert_Units_Inches(deep, "").has_value());
  std::string signs = std::string(100000, '-') + "1";
  EXPECT_FALSE(Convert_Units_Inches("1" + signs, "").has_value());
  EXPECT_FALSE(Convert_Units_Inches("2^" + signs, "").has_value());
  EXPECT_EQ(Convert_Units_Inches("((((1))))", ""), 1.0);
}

}  // namespace
}  // namespace vy
