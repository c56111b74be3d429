/*
 * Checks two calculations that depend on the printer name: the type size for a font and
 * multiplier, and the multiplier for a wanted size.
 */
#include "labels/fontsize.h"

#include <gtest/gtest.h>

namespace vy::labels {
namespace {

TEST(FontSize, SizesAndMultipliersByPrinterFamily) {
  struct Case {
    const char* font;
    double vmul;
    const char* printer;
    int size;
  };
  // The same font differs by printer: font 5 is 6 on ZEBRA4000 and 12 on C.ITOH. A font or printer
  // without a size gives 0.
  const Case sizes[] = {
      {"2", 1, "C.ITOH", 4},    {"0", 0, "", 1},         {"0", 0, "   ", 1},       {"3", 2, "ZEBRA4000", 12},
      {"4", 1, "ZEBRA4000", 6}, {"5", 1, "ZEBRA4000", 6}, {"8", 1, "ZEBRA4000", 6}, {"5", 1, "C.ITOH", 12},
      {"1", 1, "DATAMAX", 3},   {"6", 2, "MATTHEWS 4201", 31},
      {"9", 1, "C.ITOH", 0},    {"9", 1, "ZEBRA4000", 0}, {"A", 1, "C.ITOH", 0},    {"2", 1, "VIDEOJET 40", 0},
      {"0", 1, "PM5100-16", 0}, {"2", 1, "PRODIGY", 0},
  };
  for (const Case& c : sizes)
    EXPECT_EQ(calculatesize(c.font, c.vmul, c.printer), c.size) << c.font << " x" << c.vmul << " on " << c.printer;

  struct Back {
    const char* font;
    double size;
    const char* printer;
    double percent;
    int vmul;
  };
  // On the PM5100-16 the height percentage counts: 100 gives 5, and half of it needs twice the
  // multiplier, 10. A percentage of 0 gives 0.
  const Back vmuls[] = {
      {"2", 4, "C.ITOH", 0, 0},        {"6", 36, "", 0, 2},             {"3", 12, "ZEBRA4000", 0, 1},
      {"0", 12, "PM5100-16", 100, 5},  {"0", 12, "PM5100-16", 50, 10},  {"0", 12, "PM5100-16", 0, 0},
      {"0", 0, "C.ITOH", 0, 0},        {"9", 36, "C.ITOH", 0, 0},       {"6", 36, "VIDEOJET 40", 100, 0},
  };
  for (const Back& c : vmuls)
    EXPECT_EQ(calculatevmul(c.font, c.size, c.printer, c.percent), c.vmul)
        << c.font << " " << c.size << "pt on " << c.printer << " at " << c.percent << "%";
}

}  // namespace
}  // namespace vy::labels
