// Value descriptors of custom list elements.
#include <gtest/gtest.h>

#include "link/customvalue.h"

namespace vy::link {
namespace {

std::string pad(std::string s, size_t width) {
  s.resize(width, ' ');
  return s;
}

TEST(CustomValue, DescriptorsByTypeAndLevel) {
  CustomElement number{"F", 6, 2, pad("in", 4), pad("12.5", 20)};
  CustomElement job{"T", 8, 0, pad("", 4), pad("Job$", 20), "1", "O3"};
  CustomElement other{"T", 8, 0, pad("", 4), pad("Heat", 20), "1", "X9"};
  CustomElement no_trigger{"T", 12, 0, pad("", 4), pad("Heat", 20), "", "O3"};
  CustomElement choices{"L", 5, 0, pad("", 4), pad("Red$Green$Blue$", 20)};
  const std::vector<CustomElement> list{number, job, other, no_trigger, choices};
  struct Case {
    size_t index;
    const char* type;
    double level;
    std::string want;
  };
  const Case cases[] = {
      {0, "F", 3.29, "AF 62" + pad("in", 4) + pad("12.5", 20)},  // unit and text at full width
      {1, "T", 3.12, "AT 8Job$12"},                            // no second "$"; 3 less one is 2
      {1, "T", 3.11, "AT 8Job$"},                              // below 3.12 nothing follows
      {2, "T", 3.12, "AT 8Heat$28"},                           // not "O": 2; 9 less one is 8
      {3, "T", 3.29, "AT12Heat"},                              // no trigger type
      {4, "L", 2.0, "AL 53" + pad("Red$Green$Blue$", 20)},     // three choices
      {4, "N", 2.0, "A"},                                      // any other type
      {4, "", 2.0, "A"},
      {9, "F", 2.0, "A"},                                      // no such element
  };
  for (const Case& c : cases)
    EXPECT_EQ(format_custom_value(list, c.index, c.type, c.level), c.want)
        << c.index << " " << c.type << " " << c.level;
}

TEST(CustomValue, EmptyDefaultTextStillGetsItsSeparator) {
  const std::vector<CustomElement> list{{"T", 4, 0, "", "   ", "1", "O1"}};
  EXPECT_EQ(format_custom_value(list, 0, "T", 3.12), "AT 4$10");
}

}  // namespace
}  // namespace vy::link
