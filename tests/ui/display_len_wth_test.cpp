// Stored values shown in the plant's units by the base form.
#include <gtest/gtest.h>

#include "ui/aform.h"
#include "uitest.h"

namespace vy::ui {
namespace {

struct Case {
  double value;
  const char* kind;
  int decimals;
  const char* unitType;
  const char* lengthUnits;
  const char* text;
};

TEST(DisplayLenWth, KindsFollowTheUnitSettings) {
  const Case cases[] = {
      {12, "FT", 3, "I", "I", "12.000'"},  // 144 inches in the feet form
      {2.5, "FT", 3, "FFI", "MM", "0.762M"},
      {63.5, "LEN", 3, "FFI", "I", "5'  3-1/2\""},
      {63.5, "IN", 2, "FtIn", "MM", "5'  3.50\""},  // lengths follow UnitType alone
      {10, "in", 3, "MM", "I", "254.0mm"},
      {1500, "WGT", 0, "I", "I", "1500 lbs"},
      {2204.6, "WGT", 1, "I", "MM", "1000.0 kgs"},
      {1.5, "WPL", 0, "I", "I", "1.50 Lbs/Ft"},
      {1, "MPL", 4, "I", "MM", "3.2808"},
      {1, "CPW", 4, "I", "MM", "2.2046 /kg"},
      {1, "WGT", 2, "I", "X", "error - unknown units"},
      {1, "AREA", 2, "I", "I", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(display_len_wth(c.value, c.kind, c.decimals, c.unitType, c.lengthUnits), c.text)
        << c.kind << " " << c.value;
}

class DisplayLenWthForm : public test::UiTest {};

TEST_F(DisplayLenWthForm, ReadsTheRunSettingsAtEveryCall) {
  aform f("orders");
  f.savesettings = false;
  settings().length_units = "I";
  settings().UnitType = "FFI";
  EXPECT_EQ(f.display_len_wth(12, "FT"), "12.000'");
  EXPECT_EQ(f.display_len_wth(63.5), "5'  3-1/2\"");  // kind IN, 3 decimals
  settings().UnitType = "I";
  EXPECT_EQ(f.display_len_wth(63.5), "63.500\"");
  settings().length_units = "MM";
  EXPECT_EQ(f.display_len_wth(2.5, "FT"), "0.762M");
}

TEST_F(DisplayLenWthForm, WithoutSettingsShowsImperialInches) {
  aform f("orders");
  f.savesettings = false;
  env().settings = nullptr;
  EXPECT_EQ(f.display_len_wth(12.5), "12.500\"");
  EXPECT_EQ(f.display_len_wth(12, "FT", 1), "12.0'");
}

}  // namespace
}  // namespace vy::ui
