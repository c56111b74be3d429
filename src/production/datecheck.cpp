// The date check of uploaded records: which record dates and times are taken as they come.
#include <cstdlib>
#include <string>

#include "production/production.h"

namespace vy::production {

namespace {

// Empty text is not a number, so a missing field fails here.
bool digits(const std::string& s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return !s.empty();
}

// Takes "HH:MM:SS": "12:30:45" passes, while "123045" is too short and "24:00:00" has its hour out
// of range.
bool bad_time(const std::string& time) {
  std::string bare;
  for (char c : time)
    if (c != ':') bare += c;
  if (bare.size() != 6 || time.size() < 8) return true;
  const std::string h = time.substr(0, 2), m = time.substr(3, 2), s = time.substr(6, 2);
  if (!digits(h) || !digits(m) || !digits(s)) return true;
  return std::atoi(h.c_str()) > 23 || std::atoi(m.c_str()) > 59 || std::atoi(s.c_str()) > 59;
}

// Milliseconds since midnight: 11:55 gives 715 * 60 * 1000 = 42,900,000.
DateTime at(Date d, int h, int m) { return {d.jd, (h * 60 + m) * 60 * 1000}; }

// The last good stamp lies around noon or midnight of the record's date, when a controller's
// clock may be set by a few minutes.
bool near_clock_set(DateTime last, Date d) {
  const bool noon = last >= at(d, 11, 55) && last <= at(d, 12, 5);
  const bool midnight = last >= at(d, 23, 55) && last <= at(Date{d.jd + 1}, 0, 5);
  return noon || midnight;
}

// The date is the eight characters after the first one; text shorter than nine gives an empty
// date.
Date last_prod_date(const std::string& last_prod) { return last_prod.size() >= 9 ? record_date(last_prod.substr(1, 8)) : Date{}; }

}  // namespace

// Call it only once bad_time has passed the text, since the fields are cut by position and substr
// throws when the text is too short.
DateTime record_stamp(Date d, const std::string& time) {
  const int h = std::atoi(time.substr(0, 2).c_str()), m = std::atoi(time.substr(3, 2).c_str()),
            s = std::atoi(time.substr(6, 2).c_str());
  return {d.jd, ((h * 60 + m) * 60 + s) * 1000};
}

// The result pairs "bad" with the new timechg. With a last stamp of 12:03, a record of 11:58 that
// day is accepted and sets timechg, being near noon. After 14:00, one of 13:50 is bad unless
// power_on or timechg is set. A later record that is in order clears timechg.
DateCheck check_record_date(Date date, const std::string& time, DateTime last, const std::string& last_prod,
                            bool timechg, bool power_on, Date today) {
  DateCheck c{false, timechg};
  if (bad_time(time)) return {true, timechg};
  if (last.empty() && date.jd < last_prod_date(last_prod).jd && date.jd != today.jd) return {true, timechg};
  if (!last.empty() && date.jd < last.jd && date.jd != today.jd) return {true, timechg};
  const DateTime at_record = record_stamp(date, time);
  if (!last.empty() && at_record < last) {
    if (power_on || timechg || near_clock_set(last, date)) return {false, true};
    return {true, timechg};
  }
  if (date.jd > today.jd + 1 || date.empty()) return {true, timechg};
  if (!last.empty() && timechg) c.timechg = false;
  return c;
}

// Applies the same rules without power_on, reports no new timechg, and also refuses a date that is
// not valid.
bool bad_error_record_date(Date date, const std::string& time, DateTime last, const std::string& last_prod,
                           bool timechg, Date today) {
  if (bad_time(time)) return true;
  if (last.empty() && date.jd < last_prod_date(last_prod).jd && date.jd != today.jd) return true;
  if (!last.empty() && date.jd < last.jd && date.jd != today.jd) return true;
  if (!last.empty() && record_stamp(date, time) < last && !timechg && !near_clock_set(last, date)) return true;
  return date.jd > today.jd + 1 || date.empty() || !date.valid();
}

}  // namespace vy::production
