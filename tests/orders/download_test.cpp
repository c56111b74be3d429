// The pure parts of the downloads: the product-code label by length, the comparison of an item
// read back with the one sent, and the footage owed to an operator's next-orders request.
#include "orders/download.h"

#include <gtest/gtest.h>

#include "orders/downloadparts.h"
#include "orders/frame.h"

namespace vy::orders {
namespace {

TEST(ProductCodeLabel, TakesTheLowerRowFirstThenTheUpper) {
  const std::vector<LengthLabel> rows = {{100, "A"}, {200, ""}, {300, "B"}};
  struct Case {
    double length;
    const char* label;
  };
  for (const Case& c : {Case{150, "A"}, Case{250, "B"}, Case{50, "A"}, Case{350, "B"}, Case{200, ""}, Case{100, "A"}}) {
    SCOPED_TRACE(c.length);
    EXPECT_EQ(pcode_label(rows, c.length), c.label);
  }
  EXPECT_EQ(pcode_label({}, 150), "");
}

TEST(SameItem, ComparesOnlyWhatTheReadBackCarries) {
  FrameInput in;
  in.controller.uart_ver = 2.5;
  in.item = {.bundle = 1, .qty = 5, .qdone = 2, .length = 144};
  const std::string verification = verification_frame(in);
  ASSERT_EQ(verification, "  1   5 144.000  0RR   2");
  EXPECT_TRUE(same_item(verification, "  1   5 144.000  0RR"));      // "L": 20 characters
  EXPECT_TRUE(same_item(verification, "  1   5 144.000  0RR    "));  // with its blanks
  EXPECT_FALSE(same_item(verification, "  1   6 144.000  0RR"));
  EXPECT_FALSE(same_item(verification, "  1   5 144.000  1RR"));
  EXPECT_FALSE(same_item(verification, ""));
  // Read back zero-filled, as the frame went: the same item.
  EXPECT_TRUE(same_item(verification, "00100050144.000000RR    "));
  EXPECT_FALSE(same_item(verification, "00100060144.000000RR"));
  in.controller.uart_ver = 1.99;
  EXPECT_TRUE(same_item(verification_frame(in), "00100030144.000000R"));
  EXPECT_FALSE(same_item(verification_frame(in), "00100050144.000000R")) << "below 2.0 the quantity left";

  in.controller.uart_ver = 3.29;
  const std::string fields = verification_frame(in);
  ASSERT_EQ(fields, "1$5$1.4400000E+02$0$RR0002");
  EXPECT_TRUE(same_item(fields, "1$5$1.4400000E+02$0$RR"));  // "l": up to the status letter
  EXPECT_FALSE(same_item(fields, "1$4$1.4400000E+02$0$RR"));
}

TEST(OwedFootage, AfterPlacingAndDeleting) {
  EXPECT_EQ(owed_after_placing(500, 200, false), 300);
  EXPECT_EQ(owed_after_placing(500, 600, false), 0);
  EXPECT_EQ(owed_after_placing(500, 200, true), 0);
  EXPECT_EQ(owed_after_placing(0, 200, false), 0);
  EXPECT_EQ(owed_after_deleting(100, 250, 400, false), 350);
  EXPECT_EQ(owed_after_deleting(400, 250, 400, false), 0);
  EXPECT_EQ(owed_after_deleting(100, 250, 400, true), 0);
  EXPECT_EQ(owed_after_deleting(0, 250, 400, false), 0);
}

TEST(FreeMemory, TwentyPercentOrLessIsLow) {
  EXPECT_TRUE(memory_low(" 20"));
  EXPECT_TRUE(memory_low("19"));
  EXPECT_TRUE(memory_low(" 9"));
  EXPECT_FALSE(memory_low(" 21"));
  EXPECT_FALSE(memory_low("80"));
}

}  // namespace
}  // namespace vy::orders
