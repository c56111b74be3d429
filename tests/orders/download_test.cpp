// The pure parts of the downloads: the product-code label by length, the comparison of an item
// read back with the one sent, and the footage owed to an operator's next-orders request.
#include "orders/download.h"

#include <gtest/gtest.h>

#include "orders/downloadparts.h"
#include "orders/frame.h"
#include "orders/item.h"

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

// The read-back as the download gets it: the controller's reply through the upload parser.
TEST(SameItem, ComparesOnlyWhatTheReadBackCarries) {
  FrameInput in;
  in.item = {.bundle = 1, .qty = 5, .qdone = 2, .length = 144};
  in.controller.uart_ver = 2.5;
  ASSERT_EQ(verification_frame(in), "  1   5 144.000  0RR   2");
  in.controller.uart_ver = 1.99;
  ASSERT_EQ(verification_frame(in), "  1   3 144.000  0R");  // the quantity left, no done quantity
  in.controller.uart_ver = 3.29;
  ASSERT_EQ(verification_frame(in), "1$5$1.4400000E+02$0$RR0002");
  struct Case {
    double level;
    const char* sub;
    std::string reply;  // unit id, address, text, result
    bool same;
  };
  const Case cases[] = {
      // 20 characters of the frame and four more, without the done quantity.
      {2.5, "L", "01" "0101" "  1   5 144.000  0RR" "    " "0", true},
      {2.5, "L", "01" "0101" "00100050144.000000RR" "    " "0", true},  // zero-filled, as the frame went
      {2.5, "L", "01" "0101" "  1   6 144.000  0RR" "    " "0", false},
      {2.5, "L", "01" "0101" "  1   5 144.000  1RR" "    " "0", false},
      {2.5, "L", "01" "0101" "  1   5 144.000  0RR" "   " "0", false},  // malformed: nothing read back
      // Below 2.0 the 19 characters of the frame, then the result (22) or four blanks first (27).
      {1.99, "L", "01" "00100030144.000000R" "0", true},
      {1.99, "L", "01" "00100030144.000000R" "A", true},
      {1.99, "L", "01" "00100030144.000000R" "     " "0", true},
      {1.99, "L", "01" "00100050144.000000R" "0", false},  // the quantity ordered, not the quantity left
      {1.99, "L", "01" "00100030144.000000L" "0", false},
      // The fields up to the status letter.
      {3.29, "l", "01" "00101" "1$5$1.4400000E+02$0$RR0002$" "0", true},
      {3.29, "l", "01" "00101" "1$4$1.4400000E+02$0$RR0002$" "0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    in.controller.uart_ver = c.level;
    EXPECT_EQ(same_item(verification_frame(in), parse_oil_reply(c.sub, c.reply, c.level).text), c.same);
  }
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
