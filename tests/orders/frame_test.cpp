/*
 * Compares the item texts built for a controller with golden strings. base() supplies one item, a
 * case's tweak alters it, and the parameterised tests pass the result to item_frame or
 * verification_frame. The controller level picks the layout: dollar-separated fields, space-padded
 * columns, zero-padded columns, or a separate form at 1.11. The other tests cover the readback,
 * hole count and message texts.
 */
#include "orders/frame.h"

#include <gtest/gtest.h>

#include <functional>

namespace vy::orders {
namespace {

// The values differ so that a frame shows which field it took: length 144.5 against offset 7.25,
// and quantity 12 against the 9 still open (12 less 3 done).
FrameInput base(double level) {
  FrameInput in;
  in.item.item_id = "AB12XYZ";
  in.item.bundle = 5;
  in.item.qty = 12;
  in.item.qdone = 3;
  in.item.length = 144.5;
  in.item.offset = 7.25;
  in.item.holecount = 9;
  in.item.pattern = 42;
  in.item.option = "L";
  in.item.status = "";
  in.controller.uart_ver = level;
  return in;
}

struct FrameCase {
  const char* name;
  double level;
  std::function<void(FrameInput&)> tweak;
  const char* frame;
};

class ItemFrame : public ::testing::TestWithParam<FrameCase> {};

TEST_P(ItemFrame, IsGolden) {
  FrameInput in = base(GetParam().level);
  if (GetParam().tweak) GetParam().tweak(in);
  EXPECT_EQ(item_frame(in), GetParam().frame);
}

const auto none = [](FrameInput&) {};
// An order of type H sends the offset 7.250 in place of the length, but at level 2.0 the length
// still goes.
const auto holeOrder = [](FrameInput& in) { in.order.ordertype = "H"; };
const auto staggered = [](FrameInput& in) { in.item.stagger = true; };
// The multiplier divides the length by 12, so 144 goes out as 12.000. The firmware tweak sets it
// too, yet there the item frame keeps 144.500 and only the verification text shows 12.042.
const auto feet = [](FrameInput& in) {
  in.controller.multiplier = true;
  in.item.length = 144;
};
const auto third = [](FrameInput& in) { in.item.length = 1.0 / 3; };
// Both flags are needed to turn option L into R: the case with the program flag alone keeps L.
const auto flipped = [](FrameInput& in) {
  in.controller.flipoptn = true;
  in.program.flipOption = true;
};
const auto flippedBasic = [](FrameInput& in) {
  flipped(in);
  in.program.variant = "BASIC";
};
// At 1.11 the pattern name is trimmed to P7 and the material name cut to seven characters,
// GALVALU. The two product codes match here, which the state letter R after the option depends on.
const auto firmware = [](FrameInput& in) {
  in.item.kelmpattrn = " P7 ";
  in.order.pcode = "PC1";
  in.controller.pcode = "PC1";
  in.controller.multiplier = true;
  in.material = {26, "GALVALUME", 36.5};
};
// The HVAC variant has its own field list. At 3.26 it reads 005, 0009, 2, 010.50, 000.33, 04, NN,
// AB, R: the open quantity 9 goes there, while the dollar forms from 3.27 send the full 12.
const auto duct = [](FrameInput& in) {
  in.program.variant = "HVAC";
  in.item.T = 2;
  in.item.height = 10.5;
  in.item.width = 1.0 / 3;
  in.item.lock = 4;
  in.item.P = "AB";
};

// The levels sit on both sides of each change of layout. At 3.21 the columns are bundle "  5",
// quantity "  12", length " 144.500" and pattern " 42"; at 3.20 the same widths are filled with
// zeros. Below 2 the open quantity replaces the full one and the text ends at the option. Stagger
// turns the letter after the option into S at 3.21 and above, but not at 3.20.
INSTANTIATE_TEST_SUITE_P(
    Levels, ItemFrame,
    ::testing::Values(
        FrameCase{"sci", 3.29, none, "5$12$1.4450000E+02$42$LR0003"},
        FrameCase{"sciThird", 3.29, third, "5$12$3.3333333E-01$42$LR0003"},
        FrameCase{"sciHoleOffset", 3.29, holeOrder, "5$12$7.2500000E+00$42$LR0003"},
        FrameCase{"sciStagger", 3.30, staggered, "5$12$1.4450000E+02$42$LS0003"},
        FrameCase{"bare", 3.24, none, "5$12$144.500$42$LR0003"},
        FrameCase{"bareFeet", 3.24, feet, "5$12$12.000$42$LR0003"},
        FrameCase{"bareHoleOffset", 3.28, holeOrder, "5$12$7.250$42$LR0003"},
        FrameCase{"bareStagger", 3.24, staggered, "5$12$144.500$42$LS0003"},
        FrameCase{"fixed", 3.21, none, "  5  12 144.500 42LR0003"},
        FrameCase{"fixedStagger", 3.23, staggered, "  5  12 144.500 42LS0003"},
        FrameCase{"fixedHoleOffset", 3.21, holeOrder, "  5  12   7.250 42LR0003"},
        FrameCase{"zero", 2.06, none, "00500120144.500042LR0003"},
        FrameCase{"zeroHoleOffset", 3.20, holeOrder, "00500120007.250042LR0003"},
        FrameCase{"zeroNoStagger", 3.20, staggered, "00500120144.500042LR0003"},
        FrameCase{"zeroHoleAtTwoCarriesLength", 2.0, holeOrder, "00500120144.500042LR0003"},
        FrameCase{"belowTwoOpenQty", 1.5, none, "00500090144.500042L"},
        FrameCase{"belowTwoFeet", 1.5, feet, "00500090012.000042L"},
        FrameCase{"blankOption", 3.21, [](FrameInput& in) { in.item.option = " "; },
                  "  5  12 144.500 42RR0003"},
        FrameCase{"otherOptionKept", 3.21, [](FrameInput& in) { in.item.option = "Q"; },
                  "  5  12 144.500 42QR0003"},
        FrameCase{"flip", 3.21, flipped, "  5  12 144.500 42RR0003"},
        FrameCase{"flipNotUnderBasic", 3.21, flippedBasic, "  5  12 144.500 42LR0003"},
        FrameCase{"flipQuendrixUnderBasic", 3.21,
                  [](FrameInput& in) {
                    // The controller flag stays on while the program flag goes off, so the
                    // customer version alone brings the flip, even under BASIC.
                    flippedBasic(in);
                    in.program.flipOption = false;
                    in.program.customerVersion = "Quendrix";
                  },
                  "  5  12 144.500 42RR0003"},
        FrameCase{"flipNeedsController", 3.21,
                  [](FrameInput& in) { in.program.flipOption = true; },
                  "  5  12 144.500 42LR0003"},
        FrameCase{"firmwareInchesRunning", 1.11, firmware,
                  "AB12001200030144.500P7$LR26GALVALU$36.500"},
        FrameCase{"firmwareDone", 1.11,
                  [](FrameInput& in) {
                    // Done equals quantity, 12 of 12, so the state letter becomes D.
                    firmware(in);
                    in.item.qdone = 12;
                  },
                  "AB12001200120144.500P7$LD26GALVALU$36.500"},
        FrameCase{"firmwareOtherPcode", 1.11,
                  [](FrameInput& in) {
                    // A controller with another product code than the order gets state V instead
                    // of R.
                    firmware(in);
                    in.controller.pcode = "PC2";
                  },
                  "AB12001200030144.500P7$LV26GALVALU$36.500"},
        FrameCase{"firmwareNoLength", 1.11,
                  [](FrameInput& in) {
                    // A zero length also gives V, although the product codes match.
                    firmware(in);
                    in.item.length = 0;
                  },
                  "AB12001200030000.000P7$LV26GALVALU$36.500"},
        FrameCase{"firmwareOddOption", 1.11,
                  [](FrameInput& in) {
                    // At 1.11 an unknown option is sent as R, whereas at 3.21 the Q goes through
                    // unchanged.
                    firmware(in);
                    in.item.option = "Q";
                  },
                  "AB12001200030144.500P7$RR26GALVALU$36.500"},
        FrameCase{"ductSci", 3.29, duct, "2$5$12$1.0500000E+01$3.3333333E-01$4$A$B$NNR0003"},
        FrameCase{"ductBare", 3.27, duct, "2$5$12$10.500$0.333$4$A$B$NNR0003"},
        FrameCase{"ductZero", 3.26, duct, "00500092010.50000.3304NNABR"}),
    [](const auto& c) { return std::string(c.param.name); });

// With ten decimals 2/3 is 6.6666666667E-01; cutting three leaves 6.6666666, where rounding to
// seven would end in 7.
TEST(SciText, DropsTheLastThreeOfTenDecimals) {
  EXPECT_EQ(sci_text(144.5), "1.4450000E+02");
  EXPECT_EQ(sci_text(0.5), "5.0000000E-01");
  EXPECT_EQ(sci_text(0), "0.0000000E+00");
  EXPECT_EQ(sci_text(2.0 / 3), "6.6666666E-01");  // truncated, not rounded
}

struct VerifyCase {
  const char* name;
  double level;
  std::function<void(FrameInput&)> tweak;
  const char* frame;
};

class VerificationFrame : public ::testing::TestWithParam<VerifyCase> {};

TEST_P(VerificationFrame, IsGolden) {
  FrameInput in = base(GetParam().level);
  if (GetParam().tweak) GetParam().tweak(in);
  EXPECT_EQ(verification_frame(in), GetParam().frame);
}

// At 3.21 and above these cases equal the item frame. Below that the numbers are padded with
// spaces, the done count included, so 0003 becomes "   3". The 1.11 text carries the open quantity
// 9 and has no state letter.
INSTANTIATE_TEST_SUITE_P(
    Levels, VerificationFrame,
    ::testing::Values(
        VerifyCase{"asFrameFrom321", 3.21, staggered, "  5  12 144.500 42LS0003"},
        VerifyCase{"asFrameSci", 3.29, none, "5$12$1.4450000E+02$42$LR0003"},
        VerifyCase{"fixedFrom206", 2.06, holeOrder, "  5  12   7.250 42LR   3"},
        VerifyCase{"fixedAtTwo", 2.0, holeOrder, "  5  12 144.500 42LR   3"},
        VerifyCase{"belowTwo", 1.5, feet, "  5   9  12.000 42L"},
        VerifyCase{"firmware", 1.11, firmware, "AB12   9  12.042P7$L26GALVALU$36.500"},
        VerifyCase{"ductAsFrame", 3.27, duct, "2$5$12$10.500$0.333$4$A$B$NNR0003"},
        VerifyCase{"ductFixed", 3.0, duct, "  5   92 10.50  0.33 4NNABR"}),
    [](const auto& c) { return std::string(c.param.name); });

// The 0003 after the quantity and the R after the option drop out; the rest stays in order.
TEST(FirmwareReadback, LosesDoneCountAndStateLetter) {
  // item id, qty, qdone, length, pattern name, option, state, material
  EXPECT_EQ(firmware_readback("AB12001200030144.500P7$LR26GALVALU$36.500"),
            "AB1200120144.500P7$L26GALVALU$36.500");
}

// The hole count 9 goes out as 009, followed by the item's length and not the offset that the
// frame of an H order carries. Below 2.06, or for another order type, the text is empty.
TEST(HoleCountText, FollowsTheLengthForm) {
  FrameInput in = base(2.06);
  in.order.ordertype = "H";
  EXPECT_EQ(holecount_text(in), "009$0144.500");
  in.controller.uart_ver = 3.24;
  EXPECT_EQ(holecount_text(in), "009$000144.500");
  in.controller.uart_ver = 3.29;
  EXPECT_EQ(holecount_text(in), "009$1.4450000E+02");
  in.controller.uart_ver = 2.05;
  EXPECT_EQ(holecount_text(in), "");
  in.controller.uart_ver = 3.29;
  in.order.ordertype = "";
  EXPECT_EQ(holecount_text(in), "");
}

TEST(MessageLineText, CutsAt32OnFirmwareFive) {
  FrameInput in = base(3.0);
  in.item.msg_text = std::string(40, 'x');
  in.controller.version = "5.02";
  EXPECT_EQ(message_line_text(in), "M" + std::string(32, 'x'));
  // A 5 further along does not count: "15.0" keeps its 40 characters, while "5.02" is cut to 32.
  in.controller.version = "15.0";
  EXPECT_EQ(message_line_text(in), "M" + std::string(40, 'x'));
  // Level 1.11 puts the first four characters of the item id in front and trims the message.
  in.controller.uart_ver = 1.11;
  in.item.msg_text = "  hello  ";
  EXPECT_EQ(message_line_text(in), "AB12Mhello");
}

}  // namespace
}  // namespace vy::orders
