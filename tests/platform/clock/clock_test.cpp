#include "platform/clock/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace vy {
namespace {

double secondsOf(DateTime t) { return t.jd * 86400.0 + t.ms / 1000.0; }

TEST(FakeClock, SleepAdvancesAcrossMidnight) {
  Date day = Date::fromYmd(2026, 12, 31);
  FakeClock clock({day.jd, 86399 * 1000});
  clock.sleep(std::chrono::milliseconds(1500));
  EXPECT_EQ(clock.now().jd, Date::fromYmd(2027, 1, 1).jd);
  EXPECT_EQ(clock.now().ms, 500);
  clock.sleep(std::chrono::hours(48));
  EXPECT_EQ(clock.now().jd, Date::fromYmd(2027, 1, 3).jd);
}

TEST(SystemClock, GivesLocalWallClockTime) {
  std::time_t t = std::time(nullptr);
  std::tm local;
  localtime_r(&t, &local);
  DateTime expect{Date::fromYmd(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday).jd,
                  ((local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec) * 1000};
  EXPECT_NEAR(secondsOf(systemClock().now()), secondsOf(expect), 2.0);
}

}  // namespace
}  // namespace vy
