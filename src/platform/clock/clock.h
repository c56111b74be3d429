// The one source of wall-clock time. Code takes a Clock& and never reads the system clock
// itself, so tests can set the time and make sleeps instant.
#pragma once

#include <chrono>

#include "platform/expr/value.h"

namespace vy {

class Clock {
 public:
  virtual ~Clock() = default;
  // Local wall-clock date and time (no time-zone or daylight-saving correction applied later).
  virtual DateTime now() const = 0;
  virtual void sleep(std::chrono::milliseconds ms) = 0;
};

// The system's local time and a real blocking sleep.
Clock& systemClock();

// A clock that stands still until set or slept; sleeping advances it.
class FakeClock : public Clock {
 public:
  explicit FakeClock(DateTime start = {Date::fromYmd(1980, 1, 1).jd, 0}) : now_(start) {}
  DateTime now() const override { return now_; }
  void sleep(std::chrono::milliseconds ms) override;
  void set(DateTime t) { now_ = t; }

 private:
  DateTime now_;
};

}  // namespace vy
