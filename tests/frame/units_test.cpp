#include "frame/units.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "settings/settings.h"
#include "support/tempdir.h"

namespace vy {
namespace {

namespace fs = std::filesystem;

// A Settings object whose unit properties each test sets; its stores point at a temporary
// folder so creating it reads nothing real.
class Units : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    ::setenv("CORVANE_MACHINE_DIR", dir_.c_str(), 1);
    old_ = fs::current_path();
    fs::current_path(dir_);
    s_ = std::make_unique<Settings>();
  }
  void TearDown() override { fs::current_path(old_); }
  Settings& with(const char* lengthUnits, const char* unitType) {
    s_->length_units = lengthUnits;
    s_->UnitType = unitType;
    return *s_;
  }
  static std::string trim(const std::string& t) {
    size_t b = t.find_first_not_of(' ');
    return b == std::string::npos ? "" : t.substr(b, t.find_last_not_of(' ') - b + 1);
  }

  test_support::TempDir tmp_{"vy-units"};
  std::string dir_ = tmp_.path();
  fs::path old_;
  std::unique_ptr<Settings> s_;
};

TEST(NumberText, RoundsDropsDecimalsThenFillsWithAsterisks) {
  struct Case {
    double v;
    int w, d;
    const char* text;
  } cases[] = {
      {317.5, 6, 3, "317.50"}, {3.14159, 10, 3, "     3.142"}, {2.5, 3, 0, "  3"},
      {-2.5, 3, 0, " -3"},     {1234567, 5, 2, "*****"},       {99.96, 5, 1, "100.0"},
      {99.96, 4, 1, " 100"},   {-0.0004, 6, 3, " 0.000"},      {2.675, 5, 2, " 2.68"},
      {1000, 6, 1, "1000.0"},  {12.5, 2, 0, "13"},             {0, 0, 0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(numberText(c.v, c.w, c.d), c.text) << c.v;
}

TEST(NumberText, LeadingNumber) {
  struct Case {
    const char* text;
    double v;
  } cases[] = {{"  12.5in", 12.5}, {"-3", -3}, {"1.2.3", 1.2}, {"abc", 0}, {"", 0},
               {"+4", 4},          {"7'", 7},  {" - 3", 0}};
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(leadingNumber(c.text), c.v) << c.text;
}

TEST(Conversion, ThroughMillimetres) {
  struct Case {
    double v;
    const char *from, *to;
    double want;
  } cases[] = {
      {10, "I", "MM", 254},      {1, "I", "MM", 25.4},      {1, "MM", "I", 1 / 25.4},
      {10, "FT", "M", 3.048},    {5, "I", "I", 5},          {1, "CM", "MM", 10},
      {1, "M", "MM", 1000},      {24, "I", "FT", 2},        {1, "ft", "i", 12},
      {0.01, "I", "MM", 0.3},    {7, "YD", "I", 7},         {1, "I", "YD", 25.4},
      {1000, "FT", "M", 304.8},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(conversn(c.v, c.from, c.to), c.want, 1e-12) << c.v << c.from << c.to;
  EXPECT_NEAR(SETconversn(0.01, "I", "MM"), 0.254, 1e-12);  // no 0.1 mm rounding
  EXPECT_DOUBLE_EQ(SETconversn(1, "CM", "MM"), 10);
  EXPECT_DOUBLE_EQ(SETconversn(1, "M", "MM"), 1000);
}

TEST_F(Units, FormatInFollowsTheUnitSystem) {
  EXPECT_EQ(format_in(with("I", "I"), 12.5), "    12.500");
  EXPECT_EQ(format_in(with("I", "I"), 12.5, 0, 8, 0), "  12.500");
  EXPECT_EQ(format_in(with("MM", "MM"), 12.5), "     317.5");
  EXPECT_EQ(format_in(with("MM", "MM"), 12.5, 0, 0, 2), "    317.50");
  EXPECT_EQ(format_in(with("X", "I"), 12.5, 0, 4), "    ");
}

TEST_F(Units, FormatIaByUnitCode) {
  Settings& s = with("I", "I");
  struct Case {
    double v;
    const char* code;
    int dec;
    const char* trimmed;
  } cases[] = {
      {3500, "I", 0, "3500\""},       {3500, "MM", 0, "88900.0mm"}, {3500, "CM", 0, "8890.00cm"},
      {3500, "FFI", 0, "291' 8\""},   {1000, "", 0, "1000\""},      {12.5, "I", 3, "12.500\""},
      {24, "FT", 1, "2.0'"},          {1000, "M", 2, "25.40M"},     {63.5, "FtIn", 0, "5' 3.500\""},
      {12.375, "DI8", 0, "12-3/8\""}, {3500, "ft", 0, "292'"},
  };
  for (const Case& c : cases) {
    std::string out = format_ia(s, c.v, c.code, c.dec);
    EXPECT_EQ(trim(out), c.trimmed) << c.code;
    EXPECT_EQ(out.size(), 14u) << c.code;
  }
  EXPECT_EQ(format_ia(s, 3500, "YD"), std::string(14, ' '));
  EXPECT_EQ(format_ia(s, 3500, "I", 0, false, 16).size(), 20u);
  EXPECT_EQ(format_ia(s, 12.375, "DI8", 3, false, 16).size(), 14u);
  EXPECT_EQ(trim(format_ia(with("I", "MM"), 3500, "", 0)), "88900.0mm");
}

TEST_F(Units, FormatIaAlignsFeetInchesInColumns) {
  Settings& s = with("I", "FFI");
  EXPECT_EQ(format_ia(s, 63.5, "FFI", 3, true), "  5'  3-1/2\"  ");
  EXPECT_EQ(format_ia(s, 60, "FFI", 3, true), "  5'  0\"      ");
  EXPECT_EQ(format_ia(s, 63.5, "FFI", 3, false), "     5' 3-1/2\"");
}

TEST_F(Units, FormatFaAndFt) {
  EXPECT_EQ(format_fa(with("I", "MM"), 1000), "25.400M");
  EXPECT_EQ(format_fa(with("I", "FFI"), 63.5), "5' 3-1/2\"");
  EXPECT_EQ(format_fa(with("I", "I"), 30, 1), "2.5'");
  EXPECT_EQ(format_ft(with("I", "I"), 1000, 6, 1), "1000.0");
  EXPECT_EQ(format_ft(with("MM", "MM"), 1000, 6, 1), " 304.8");
  EXPECT_EQ(format_ft(with("X", "I"), 1000, 6, 1), "      ");
  EXPECT_EQ(format_ft(with("I", "I"), 12.4), "    12");
}

TEST_F(Units, SetconvRewritesIntoMetric) {
  Settings& metric = with("MM", "MM");
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"12.500\"", "317.50mm."}, {"100 FPM", " 30MPM"},   {"10.0 ft", " 3.0M"},
      {"2.00 IN/S2", "5.08cm/sec2"}, {"no unit", "no unit"}, {"1\" and 2\"", "      25mm."},
  };
  // The number keeps the width it had in the text.
  for (const Case& c : cases) EXPECT_EQ(setconv(metric, c.in), c.out) << c.in;
  EXPECT_EQ(setconv(with("I", "I"), "12.500\""), "12.500\"");
}

TEST_F(Units, FeetInchesTexts) {
  Settings& s = with("I", "FFI");
  struct Case {
    double v;
    const char* code;
    const char* text;
  } cases[] = {
      {63.5, "FFI", "5' 3-1/2\""},      {63.5, "FtIn", "5' 3.500\""},  {60, "FFI", "5' 0\""},
      {12.390625, "FFI", "1' 0-25/64\""}, {-5, "FFI", "-0' 5\""},      {0.5, "FFI", "0' 0-1/2\""},
      {-63.5, "FFI", "-5' 3-1/2\""},    {63.5, "", "5' 3-1/2\""},      {63.5, "I", "5' 3.500\""},
      // Fractions that round to a whole inch carry instead of showing 64/64.
      {11.999, "FFI", "1' 0\""},        {23.995, "FFI", "2' 0\""},     {5.9999, "FtIn", "0' 6.000\""},
  };
  for (const Case& c : cases) EXPECT_EQ(DecToFFIn(s, c.v, c.code), c.text) << c.v << c.code;
  EXPECT_EQ(DecToFFIn(s, std::nan(""), "FFI"), "0' 0\"");
  EXPECT_EQ(DI8(1e300), "0\"");
}

TEST(Eighths, WholeInchesAndEighths) {
  struct Case {
    double v;
    const char* text;
  } cases[] = {{12.375, "12-3/8\""}, {4.5, "4-4/8\""}, {7.03, "7\""},     {-0.5, "-0-4/8\""},
               {-12.375, "-12-3/8\""}, {7.97, "8\""},  {0, "0\""}};
  for (const Case& c : cases) EXPECT_EQ(DI8(c.v), c.text) << c.v;
}

TEST(ReadLength, InAUnit) {
  struct Case {
    const char* text;
    const char* code;
    double inches;
  } cases[] = {
      {"5' 3 1/2\"", "FFI", 63.5}, {"3/8", "FFI", 0.375},   {"10'", "FFI", 120},
      {"2.5", "FT", 30},           {"254", "MM", 10},       {"2.54", "CM", 1},
      {" 12.5 ", "I", 12.5},       {"1", "M", 1 / 0.0254},  {"x", "I", 0},
      {"5' 3-1/2\"", "FFI", 63.5}, {"3-1/2", "FtIn", 3.5},  {"1/0", "FFI", 0},
      {"7 3/0", "FFI", 7},         {"12", "", 0},           {"-0' 5\"", "FFI", 5},
      {"2' 6", "FTIN", 30},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(StrUnit2Dec(c.text, c.code), c.inches, 1e-12) << c.text << " " << c.code;
}

TEST_F(Units, UnitWords) {
  struct Case {
    const char* type;
    const char* word;
  } cases[] = {{"I", "in"},   {"FFI", "ffi"}, {"FtIn", "ft in"}, {"FTIN", "ft in"},
               {"FT", "ft"},  {"MM", "mm"},   {"DI8", "di8"},    {"M", "m"}};
  for (const Case& c : cases) EXPECT_EQ(Disp_Units(with("I", c.type)), c.word) << c.type;
}

TEST(TextHelpers, StripAndHex) {
  EXPECT_EQ(Strip_Alpha("PO-1234A"), "1234A");
  EXPECT_EQ(Strip_Alpha("ABC"), "");
  EXPECT_EQ(Strip_Quotes("5' 3\""), "5  3 ");
  struct Case {
    long long v;
    int places;
    const char* hex;
  } cases[] = {{255, 0, "FF"}, {16, 0, "10"},   {0, 0, "0"},    {255, 4, "00FF"},
               {4660, 2, "34"}, {-1, 0, "FF"},  {-255, 0, "F01"}, {-1, 4, "FFFF"},
               {-2, 20, "FFFFFFFFFFFFFFFFFFFE"}};
  for (const Case& c : cases) EXPECT_EQ(HexConv(c.v, c.places), c.hex) << c.v;
}

TEST(Duct, BlankLengthsAndNames) {
  struct Case {
    double h, w, type, bend, lock, len;
  } cases[] = {{10, 20, 0, 0.25, 1, 61}, {10, 20, 3, 0.25, 1, 59.5}, {10, 20, 9, 0.25, 1, 0},
               {0, 20, 0, 0.25, 1, 21},  {10, 0, 0, 0.25, 1, 11},    {10, 20, 1, 0.25, 1, 30.5},
               {0, 20, 2, 0.25, 1, 21},  {10, 20, 2, 0.25, 1, 40},   {10, 20, 4, 0.25, 1, 10},
               {10, 20, 1.5, 0.25, 1, 0}};
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(hw2len(c.h, c.w, c.type, c.bend, c.lock), c.len);
  EXPECT_EQ(parttype(0), "Four Piece  ");
  EXPECT_EQ(parttype(1), "L Shaped ");
  EXPECT_EQ(parttype(7), "");
  EXPECT_EQ(expcon("T"), "Tr Dct Flg");
  EXPECT_EQ(expcon("?"), std::string(10, ' '));
  EXPECT_EQ(expvel("S"), "Spec.");
  EXPECT_EQ(expvel(""), std::string(5, ' '));
}

}  // namespace
}  // namespace vy
