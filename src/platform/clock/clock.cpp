#include "platform/clock/clock.h"

#include <algorithm>
#include <ctime>
#include <thread>

namespace vy {
namespace {

class SystemClock : public Clock {
 public:
  DateTime now() const override {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local;
    localtime_r(&ts.tv_sec, &local);
    Date day = Date::fromYmd(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    int ms = ((local.tm_hour * 60 + local.tm_min) * 60 + std::min(local.tm_sec, 59)) * 1000 +
             static_cast<int>(ts.tv_nsec / 1000000);
    return {day.jd, ms};
  }
  void sleep(std::chrono::milliseconds ms) override { std::this_thread::sleep_for(ms); }
};

constexpr int64_t kMsPerDay = 86400000;

}  // namespace

Clock& systemClock() {
  static SystemClock clock;
  return clock;
}

void FakeClock::sleep(std::chrono::milliseconds ms) {
  int64_t total = now_.ms + ms.count();
  now_.jd += static_cast<int32_t>(total / kMsPerDay);
  now_.ms = static_cast<int32_t>(total % kMsPerDay);
}

}  // namespace vy
