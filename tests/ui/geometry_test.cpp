#include "ui/geometry.h"

#include <gtest/gtest.h>

namespace vy::ui {
namespace {

TEST(Scaling, BoxesFontsAndColumnWidths) {
  EXPECT_EQ(scale_box({10, 20, 100, 30}, {1, 1}), (Box{10, 20, 100, 30}));
  EXPECT_EQ(scale_box({10, 20, 100, 30}, {1.5, 2}), (Box{15, 40, 200, 45}));
  EXPECT_EQ(scale_font(9, {1.25, 1}), 11);
  EXPECT_EQ(scale_font(8, {1, 1}), 8);
  EXPECT_EQ(scale_column_widths("75,150", 1.5), "113,225");
  EXPECT_EQ(scale_column_widths("75,150", 1), "75,150");
  EXPECT_EQ(scale_column_widths("", 1.5), "");
}

struct AnchorCase {
  int movetype, dH, dW;
  bool on_form;
  Box expected;
};

class Anchoring : public testing::TestWithParam<AnchorCase> {};

TEST_P(Anchoring, FollowsTheBits) {
  const AnchorCase& c = GetParam();
  EXPECT_EQ(anchor({100, 50, 80, 20}, c.movetype, c.dH, c.dW, c.on_form), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Anchoring,
    testing::Values(AnchorCase{0, 40, 30, false, {100, 50, 80, 20}},
                    // bits 0, 1 and 4: top by half the height growth, left by the full width
                    AnchorCase{19, 40, 30, false, {120, 80, 80, 20}},
                    AnchorCase{3, 40, 30, false, {140, 80, 80, 20}},
                    AnchorCase{12, 40, 30, false, {100, 50, 110, 60}},
                    AnchorCase{8, 40, 30, false, {100, 50, 110, 20}},
                    AnchorCase{4 + 64, 41, 0, true, {100, 50, 80, 41}},     // 20.5 rounds up
                    AnchorCase{4 + 64, -31, 0, true, {100, 50, 80, 4}},     // -15.5 away from zero
                    AnchorCase{12, -30, -100, true, {100, 50, 80, 20}},     // never below 0
                    AnchorCase{2 + 32 + 256, 0, 40, true, {100, 60, 80, 20}},   // quarter on a form
                    AnchorCase{2 + 32 + 256, 0, 40, false, {100, 70, 80, 20}},  // half elsewhere
                    AnchorCase{16 + 32 + 64 + 128, 40, 30, false, {100, 50, 80, 20}}));

TEST(Placement, OverhangingWindowSlidesBackInside) {
  const Fitted f = fit_placement({500, 10, 200, 300}, 600, 800);
  EXPECT_EQ(f.placement, (Placement{390, 10, 200, 300}));
  EXPECT_EQ(f.hgtadjust, 0);
  EXPECT_EQ(f.wthadjust, 0);
}

TEST(Placement, TooLargeWindowShrinksAndIsSavedUnshrunk) {
  // Stored at design 100,50 of 600 x 900 on a screen at scale 1; the work area is 500 x 700.
  const Placement wanted{100, 50, 600, 900};
  const Fitted f = fit_placement(wanted, 500, 700);
  EXPECT_DOUBLE_EQ(f.hgtadjust, 700.0 / 500);
  EXPECT_DOUBLE_EQ(f.wthadjust, 950.0 / 700);
  EXPECT_LE(f.placement.top + f.placement.height, 500);
  EXPECT_LE(f.placement.left + f.placement.width, 700);
  EXPECT_EQ(f.placement, (Placement{71, 36, 428, 663}));

  const DesignPlacement back = to_design_units(f.placement, f.hgtadjust, f.wthadjust, {1, 1});
  EXPECT_NEAR(back.top, 100, 1);
  EXPECT_NEAR(back.left, 50, 1);
  EXPECT_NEAR(back.height, 600, 1);
  EXPECT_NEAR(back.width, 900, 1);
}

TEST(Placement, StoredInDesignUnits) {
  const DesignPlacement d = to_design_units({150, 200, 450, 800}, 0, 0, {1.5, 2});
  EXPECT_EQ(d.top, 100);
  EXPECT_EQ(d.left, 100);
  EXPECT_EQ(d.height, 300);
  EXPECT_EQ(d.width, 400);
  EXPECT_EQ(to_design_units({10, -5, 100, 100}, 0, 0, {1, 1}, 20).left, 0);
  EXPECT_EQ(to_design_units({10, -5, 100, 100}, 0, 0, {1, 1}, 20).height, 80);
  EXPECT_EQ(placement_text(100), "  100.00");
  EXPECT_EQ(placement_text(12.5), "   12.50");
}

TEST(Placement, FixedPlaceWindowCentresWhereItWouldReachPast) {
  EXPECT_EQ(centre_placement({300, 10, 200, 100}, 480, 640, 20), (Placement{130, 10, 200, 100}));
  EXPECT_EQ(centre_placement({10, 600, 200, 100}, 480, 640, 20), (Placement{10, 270, 200, 100}));
  EXPECT_EQ(centre_placement({10, 10, 200, 100}, 480, 640, 20), (Placement{10, 10, 200, 100}));
}

}  // namespace
}  // namespace vy::ui
