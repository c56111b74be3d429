#include "platform/expr/format.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vy::expr {
namespace {

TEST(Format, FixedTextRoundsHalfAwayFromZeroOnTheDecimalText) {
  struct Case {
    double n;
    int decimals;
    const char* expected;
  } cases[] = {
      {0, 0, "0"},          {0.5, 0, "1"},          {-0.5, 0, "-1"},         {1.5, 0, "2"},
      {2.5, 0, "3"},        {-0.4, 0, "0"},         {-0.004, 2, "0.00"},     {2.675, 2, "2.68"},
      {1.005, 2, "1.01"},   {1.115, 2, "1.12"},     {0.125, 2, "0.13"},      {-2.675, 2, "-2.68"},
      {0.1 + 0.2, 1, "0.3"}, {123.456, 1, "123.5"}, {99.96, 1, "100.0"},     {9.9999, 3, "10.000"},
      {1e-7, 3, "0.000"},   {5e-10, 9, "0.000000001"}, {1e20, 0, "100000000000000000000"},
      {123456789.125, 2, "123456789.13"}, {1234567890123.5, 0, "1234567890124"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(fixedText(c.n, c.decimals), c.expected);
  }
  EXPECT_EQ(fixedText(INFINITY, 2), "");
  EXPECT_EQ(fixedText(NAN, 0), "");
}

// The quick path for ordinary numbers must agree with the decimal one it stands in for.
TEST(Format, FixedTextIsTheSameOnBothSidesOfEveryHalf) {
  for (int cents = -100000; cents <= 100000; cents += 7) {
    double n = cents / 1000.0;
    std::string two = fixedText(n, 2);
    double back = std::strtod(two.c_str(), nullptr);
    ASSERT_LE(std::fabs(back - n), 0.005 + 1e-9) << n << " -> " << two;
    if (cents % 10 == 5) {  // exact halves in the decimal text go away from zero
      double away = (std::abs(cents) + 5) / 10 / 100.0 * (cents < 0 ? -1 : 1);
      ASSERT_EQ(two, fixedText(away, 2)) << n;
    }
  }
}

TEST(Format, StrText) {
  EXPECT_EQ(strText(std::pow(10.0, 400)), "**********");
  EXPECT_EQ(strText(-1.5, 4, 1), "-1.5");
  EXPECT_EQ(strText(-1.5, 3, 1), " -2");
  EXPECT_EQ(strText(7, 1), "7");
  EXPECT_EQ(strText(10, 1), "*");
}

TEST(Format, ParseDate) {
  EXPECT_EQ(parseDate("03/01/2024", 80), Date::fromYmd(2024, 3, 1));
  EXPECT_EQ(parseDate(" 3.1.2024", 80), Date::fromYmd(2024, 3, 1));
  EXPECT_EQ(parseDate("03/01/50", 80), Date::fromYmd(2050, 3, 1));
  EXPECT_EQ(parseDate("03/01/50", 40), Date::fromYmd(1950, 3, 1));
  EXPECT_EQ(parseDate("03/01/0050", 80), Date::fromYmd(50, 3, 1));  // four digits are taken as written
  EXPECT_EQ(parseDate("^2024/3/1", 80), Date::fromYmd(2024, 3, 1));
  EXPECT_TRUE(parseDate("13/01/2024", 80).empty());
  EXPECT_TRUE(parseDate("03/01", 80).empty());
  EXPECT_TRUE(parseDate("x", 80).empty());
}

TEST(Format, ParseDateTimeRefusesBadTimes) {
  Value v;
  for (const char* bad : {"03/01/2024 25:00", "03/01/2024 10:61", "03/01/2024 13:00 PM", "03/01/2024 0 AM",
                          "03/01/2024 10:00 XM", "03/01/2024 10:00:00 junk", "02/30/2024"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parseDateTime(bad, 80, v));
  }
  ASSERT_TRUE(parseDateTime("^2024-03-01T12:30 am", 80, v));
  EXPECT_EQ(v.asDateTime().ms, 30 * 60 * 1000);
}

}  // namespace
}  // namespace vy::expr
