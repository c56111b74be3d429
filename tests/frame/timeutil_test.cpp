#include "frame/timeutil.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vy {
namespace {

namespace fs = std::filesystem;

Date ymd(int y, int m, int d) { return Date::fromYmd(y, m, d); }
DateTime at(int y, int m, int d, int hh, int mm, int ss) {
  return {ymd(y, m, d).jd, ((hh * 60 + mm) * 60 + ss) * 1000};
}

TEST(Time, SecondsAndMinutesSince1980) {
  struct Case {
    Date date;
    const char* time;
    double seconds;
  } cases[] = {
      {ymd(1980, 1, 1), "00:00:00", 0},
      {ymd(1980, 1, 2), "00:00:00", 86400},
      {ymd(1980, 1, 2), "23:59:59-", 86399},
      {ymd(1980, 1, 1), "05:59:59+", 86400 + 21599},
      {ymd(1980, 1, 1), "06:00:00 + ", 86400 + 21600},  // marker is the last non-blank
      {ymd(1980, 1, 1), "", 0},
      {ymd(1980, 1, 1), "00:01:59", 119},
      {ymd(1981, 1, 1), "12:00:00", 366 * 86400.0 + 43200},  // 1980 is a leap year
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(DTTM2SEC(c.date, c.time), c.seconds) << c.time;
    EXPECT_DOUBLE_EQ(MINUTE_SEC(c.date, c.time), c.seconds / 60) << c.time;
  }
  EXPECT_EQ(MINUTES(ymd(1980, 1, 1), "00:01:59"), 1);
  EXPECT_NEAR(MINUTE_SEC(ymd(1980, 1, 1), "00:01:59"), 1.98333333, 1e-6);
  EXPECT_EQ(MINUTES(ymd(1979, 12, 31), "23:58:30"), -1);  // cut towards zero
  EXPECT_DOUBLE_EQ(Minutes_Since_1980(ymd(1980, 1, 1), "12:30:30"), 750.5);
  EXPECT_DOUBLE_EQ(Minutes_Since_1980(ymd(1980, 1, 1), "12:30:30+"), 750.5);
  EXPECT_DOUBLE_EQ(MINUTE_SEC(ymd(1980, 1, 1), "12:30:30"), 750.5);
}

TEST(Time, MinutesBackToDateAndTime) {
  Date d;
  std::string t;
  EXPECT_EQ(DATE_TIME(1440.5, d, t), "01/02/198000:00:30");
  EXPECT_EQ(d, ymd(1980, 1, 2));
  EXPECT_EQ(t, "00:00:30");
  EXPECT_EQ(DATE_TIME(-1, d, t), "12/31/197923:59:00");
  double stamp = MINUTE_SEC(ymd(2026, 12, 21), "15:58:29");
  EXPECT_EQ(DATE_TIME(stamp, d, t), "12/21/202615:58:29");
}

TEST(Time, TwelveHourTexts) {
  struct Case {
    double minutes;
    const char* text;
    int half;
  } cases[] = {{0, "12:00:00AM", 1},    {59, "12:59:00AM", 1},    {60, "01:00:00AM", 1},
               {719, "11:59:00AM", 1},  {720, "12:00:00PM", 2},   {750, "12:30:00PM", 2},
               {785, "01:05:00PM", 2},  {1439, "11:59:00PM", 2},  {1440 + 750, "12:30:00PM", 2},
               {-30, "11:30:00PM", 2},  {0.5, "12:00:30AM", 1}};
  for (const Case& c : cases) {
    std::string t;
    int half = 0;
    EXPECT_EQ(Min2Time(c.minutes, t, half), c.text) << c.minutes;
    EXPECT_EQ(t + (half == 2 ? "PM" : "AM"), c.text);
    EXPECT_EQ(half, c.half) << c.minutes;
  }
}

TEST(Time, TwentyFourHourTextsWithDayMarker) {
  struct Case {
    double minutes;
    const char* text;
  } cases[] = {{-30, "23:30:00-"}, {1500, "01:00:00+"}, {1439, "23:59:00"},
               {1440, "00:00:00+"}, {0, "00:00:00"},   {360, "06:00:00"}};
  for (const Case& c : cases) {
    std::string t;
    EXPECT_EQ(Min2MilTime(c.minutes, t), c.text) << c.minutes;
    EXPECT_EQ(t, c.text);
  }
}

TEST(Time, SecondsAsTimeText) {
  struct Case {
    double seconds;
    const char* text;
  } cases[] = {{90, "00:01:30"},     {3661, "01:01:01"},  {86401, "00:00:01"},
               {-60, "23:59:00"},    {0, "00:00:00"},     {86400, "24:00:00"},
               {59.5, "00:01:00"},   {-0.4, "00:00:00"},  {172800, "48:00:00"}};
  for (const Case& c : cases) EXPECT_EQ(Sec2Time(c.seconds), c.text) << c.seconds;
  // Absurd inputs give some text, never undefined arithmetic.
  EXPECT_EQ(Sec2Time(std::nan("")), "00:00:00");
  EXPECT_EQ(Sec2Time(1e300).size(), 8u);
  std::string t;
  EXPECT_FALSE(Min2MilTime(-1e300, t).empty());
}

TEST(Time, TimeOfDayOfADateTime) {
  DateTime t = at(2026, 3, 4, 10, 15, 45);
  EXPECT_EQ(DT2CT(t), "10:15:45");
  EXPECT_EQ(dt2time(t), "10:15:45");
  EXPECT_EQ(oracletimes(t), "10:15:45");
  FakeClock clock(t);
  std::string out;
  EXPECT_EQ(timer(clock, out), "10:15:45");
  EXPECT_EQ(out, "10:15:45");
}

TEST(Time, SqlDateTexts) {
  struct Case {
    Date date;
    const char* text;
  } cases[] = {{ymd(1998, 2, 16), "16-FEB-1998"}, {ymd(2026, 1, 5), "05-JAN-2026"},
               {ymd(2000, 12, 31), "31-DEC-2000"}, {Date{}, ""}};
  for (const Case& c : cases) EXPECT_EQ(oracledates(c.date), c.text);
  EXPECT_EQ(dateText(ymd(2026, 7, 4)), "07/04/2026");
}

TEST(Time, ShiftTimes) {
  struct Case {
    const char* s[6];
    bool valid;
    const char* what;
  } cases[] = {
      {{"06:00:00", "13:59:59", "14:00:00", "21:59:59", "22:00:00", "05:59:59+"}, true, "three"},
      {{"00:00:00", "23:59:59", "00:00:00", "00:00:00", "00:00:00", "00:00:00"}, true, "one"},
      {{"00:00:00", "23:59:59", "23:59:59", "23:59:59", "23:59:59", "23:59:59"}, true,
       "one, unused at the end"},
      {{"06:00:00", "17:59:59", "18:00:00", "05:59:59+", "18:00:00", "18:00:00"}, true, "two"},
      {{"06:00:00", "13:59:59", "14:00:01", "21:59:59", "22:00:00", "05:59:59+"}, false, "gap"},
      {{"06:00:00", "13:59:59", "14:00:00", "14:00:00", "22:00:00", "05:59:59+"}, false,
       "shift 2 unused, shift 3 used"},
      {{"06:00:00", "13:59:59", "14:00:00", "21:59:59", "22:00:00", "05:59:58+"}, false,
       "short day"},
      {{"06:00:00", "06:00:00", "06:00:00", "06:00:00", "06:00:00", "06:00:00"}, false,
       "shift 1 empty"},
      {{"14:00:00", "13:59:59", "14:00:00", "21:59:59", "22:00:00", "05:59:59+"}, false,
       "shift 1 backwards"},
      {{"06:00:00 ", "13:59:59 ", "14:00:00", "21:59:59", "22:00:00", "05:59:59+ "}, true,
       "trailing blanks"},
      {{"00:00:00", "23:59:59", "12:00:00", "12:00:00", "12:00:00", "12:00:00"}, false,
       "unused shift placed mid-day"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(chk_shft(c.s[0], c.s[1], c.s[2], c.s[3], c.s[4], c.s[5]), c.valid) << c.what;
}

TEST(Time, DatedCopiesTakeTheFirstFreeNumber) {
  char tmpl[] = "/tmp/vy-datefile-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  std::string src = dir + "/SHIFT.DBF";
  FakeClock clock(at(2026, 3, 4, 8, 0, 0));
  for (int i = 0; i <= 10; ++i) {
    std::ofstream(src, std::ios::trunc) << "copy " << i;
    ASSERT_TRUE(date_file(clock, dir + "/", src));
  }
  int copies = 0;
  for (const auto& e : fs::directory_iterator(dir)) copies += e.path().filename() != "SHIFT.DBF";
  EXPECT_EQ(copies, 10);
  std::ifstream first(dir + "/0304260.DBF"), last(dir + "/0304269.DBF");
  std::stringstream a, b;
  a << first.rdbuf();
  b << last.rdbuf();
  EXPECT_EQ(a.str(), "copy 0");
  EXPECT_EQ(b.str(), "copy 10");
  EXPECT_FALSE(date_file(clock, dir + "/", dir + "/missing.DBF"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vy
