/*
 * Checks dates, date-times and the emptiness rule of values. A date is held as one day number,
 * `jd`: fromYmd computes it and gives the empty date for an impossible day, while toYmd gives
 * zeros for a number outside the valid span. The tests go both ways and then try the edges of that
 * span.
 */
#include "platform/expr/value.h"

#include <gtest/gtest.h>

namespace vy {
namespace {

TEST(Date, RoundTripsCalendarDays) {
  struct Case { int y, m, d; } cases[] = {{1980, 1, 1}, {2000, 2, 29}, {1999, 12, 31}, {9999, 12, 31}, {1, 1, 1}};
  for (auto c : cases) {
    Date d = Date::fromYmd(c.y, c.m, c.d);
    ASSERT_FALSE(d.empty());
    int y, m, dd;
    d.toYmd(y, m, dd);
    // The three parts are packed into one number, 2000-02-29 as 20000229, so one comparison covers
    // them.
    EXPECT_EQ(y * 10000 + m * 100 + dd, c.y * 10000 + c.m * 100 + c.d);
  }
  // A fixed day number is needed too: a round trip would still succeed if both directions were
  // shifted alike.
  EXPECT_EQ(Date::fromYmd(2000, 1, 1).jd, 2451545);
}

TEST(Date, InvalidDaysAreEmpty) {
  EXPECT_TRUE(Date::fromYmd(1900, 2, 29).empty());
  EXPECT_TRUE(Date::fromYmd(2021, 13, 1).empty());
  EXPECT_TRUE(Date::fromYmd(2021, 4, 31).empty());
}

TEST(Date, TheValidDaysAreTheYearsOneTo9999) {
  EXPECT_EQ(Date::fromYmd(1, 1, 1).jd, Date::kFirstDay);
  EXPECT_EQ(Date::fromYmd(9999, 12, 31).jd, Date::kLastDay);
  for (int32_t jd : {Date::kFirstDay - 1, Date::kLastDay + 1, -5, INT32_MIN, INT32_MAX}) {
    SCOPED_TRACE(jd);
    EXPECT_FALSE(Date{jd}.valid());
    // Starting from -1 shows that toYmd itself writes the zeros.
    int y = -1, m = -1, d = -1;
    Date{jd}.toYmd(y, m, d);
    EXPECT_EQ(y * 10000 + m * 100 + d, 0);
  }
  EXPECT_FALSE((DateTime{Date::kFirstDay, -1}.valid()));
  EXPECT_FALSE((DateTime{Date::kFirstDay, DateTime::kMsPerDay}.valid()));
  EXPECT_TRUE((DateTime{Date::kLastDay, DateTime::kMsPerDay - 1}.valid()));
}

TEST(Value, EmptyFollowsXbase) {
  EXPECT_TRUE(Value::text("   ").isEmpty());
  EXPECT_FALSE(Value::text(" a").isEmpty());
  EXPECT_TRUE(Value::number(0).isEmpty());
  EXPECT_TRUE(Value::logical(false).isEmpty());
  EXPECT_TRUE(Value::date({}).isEmpty());
  EXPECT_FALSE(Value::null('C').isEmpty());
  // A currency value counts ten-thousandths, so 12345 is 1.2345.
  EXPECT_EQ(Value::currency(12345).asNumber(), 1.2345);
}

}  // namespace
}  // namespace vy
