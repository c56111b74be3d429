#include "frame/timeutil.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>

namespace vy {
namespace {

constexpr long long kDay = 86400;

int32_t jd1980() { return Date::fromYmd(1980, 1, 1).jd; }

std::string_view trimRight(std::string_view s) {
  size_t e = s.find_last_not_of(' ');
  return e == std::string_view::npos ? std::string_view() : s.substr(0, e + 1);
}

// Leading whole number of a short field of the time text ("07" -> 7, " 7" -> 7, "" -> 0).
int field(std::string_view time, size_t pos) {
  if (pos >= time.size()) return 0;
  std::string_view f = time.substr(pos, 2);
  int v = 0;
  size_t i = f.find_first_not_of(' ');
  for (; i < f.size() && f[i] >= '0' && f[i] <= '9'; ++i) v = v * 10 + (f[i] - '0');
  return v;
}

double clockSeconds(std::string_view time) {
  return field(time, 0) * 3600.0 + field(time, 3) * 60.0 + field(time, 6);
}

// Days from 1 January 1980; the empty date counts as that day.
double daysSince1980(Date date) { return date.empty() ? 0 : date.jd - jd1980(); }

std::string hms(long long secondsOfDay) {
  char buf[80];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", secondsOfDay / 3600,
                secondsOfDay % 3600 / 60, secondsOfDay % 60);
  return buf;
}

long long floorMod(long long a, long long m) { return ((a % m) + m) % m; }

// Nearest whole number, kept to a range where the arithmetic below cannot overflow.
long long whole(double v) {
  constexpr double kLimit = 1e15;
  return std::isfinite(v) ? std::llround(std::clamp(v, -kLimit, kLimit)) : 0;
}

// 1 January 1980 plus minutes, as whole seconds since 1980 (nearest second).
long long secondsOf(double minutes) { return whole(minutes * 60.0); }

Date dateOfSeconds(long long s) {
  long long days = (s - floorMod(s, kDay)) / kDay;
  return {static_cast<int32_t>(jd1980() + days)};
}

}  // namespace

double DTTM2SEC(Date date, std::string_view time) {
  double s = daysSince1980(date) * kDay + clockSeconds(time.substr(0, 8));
  std::string_view t = trimRight(time);
  if (!t.empty() && t.back() == '+') s += kDay;
  if (!t.empty() && t.back() == '-') s -= kDay;
  return s;
}

double MINUTE_SEC(Date date, std::string_view time) { return DTTM2SEC(date, time) / 60.0; }

long long MINUTES(Date date, std::string_view time) {
  return static_cast<long long>(std::trunc(MINUTE_SEC(date, time)));
}

double Minutes_Since_1980(Date date, std::string_view time) {
  return daysSince1980(date) * 1440 + field(time, 0) * 60 + field(time, 3) + field(time, 6) / 60.0;
}

std::string dateText(Date date) {
  if (date.empty()) return {};
  int y, m, d;
  date.toYmd(y, m, d);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", m, d, y);
  return buf;
}

std::string DATE_TIME(double minutes, Date& date, std::string& time) {
  long long s = secondsOf(minutes);
  date = dateOfSeconds(s);
  time = hms(floorMod(s, kDay));
  return dateText(date) + time;
}

std::string Min2Time(double minutes, std::string& time, int& halfDay) {
  long long s = floorMod(secondsOf(minutes), kDay);
  double d = std::fmod(minutes, 1440.0);
  if (d < 0) d += 1440.0;
  long long hour = s / 3600;
  if (d < 60) hour = 12;
  if (d >= 780) hour -= 12;
  halfDay = d >= 720 ? 2 : 1;
  time = hms(hour * 3600 + s % 3600);
  return time + (halfDay == 2 ? "PM" : "AM");
}

std::string Min2MilTime(double minutes, std::string& time) {
  time = hms(floorMod(secondsOf(minutes), kDay));
  if (minutes < 0) time += "-";
  if (minutes > 1439) time += "+";
  return time;
}

std::string DT2CT(DateTime t) { return hms(t.ms / 1000); }

std::string dt2time(DateTime t) { return Sec2Time(t.ms / 1000.0); }

std::string Sec2Time(double seconds) {
  long long s = whole(seconds);
  if (s % kDay != 0) s = floorMod(s, kDay);
  if (s < 0) s = -s;  // a negative whole number of days; only its magnitude can be shown
  return hms(s);
}

std::string timer(const Clock& clock, std::string& time) {
  time = DT2CT(clock.now());
  return time;
}

bool date_file(const Clock& clock, std::string_view folder, std::string_view file) {
  std::string day = dateText(Date{clock.now().jd});  // mm/dd/yyyy
  std::string stem = std::string(folder) + day.substr(0, 2) + day.substr(3, 2) + day.substr(8, 2);
  std::string ext(file.size() >= 4 ? file.substr(file.size() - 4) : file);
  std::string target;
  for (int n = 0; n <= 9; ++n) {
    target = stem + std::to_string(n) + ext;
    struct stat st;
    if (::stat(target.c_str(), &st) != 0) break;
  }
  std::error_code ec;
  std::filesystem::copy_file(std::string(file), target,
                             std::filesystem::copy_options::overwrite_existing, ec);
  return !ec;
}

std::string oracledates(Date date) {
  static const char* const kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                        "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  if (date.empty()) return {};
  int y, m, d;
  date.toYmd(y, m, d);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%02d-%s-%04d", d, kMonths[m - 1], y);
  return buf;
}

std::string oracletimes(DateTime t) { return hms(t.ms / 1000); }

bool chk_shft(std::string_view start1, std::string_view end1, std::string_view start2,
              std::string_view end2, std::string_view start3, std::string_view end3) {
  std::string_view t1s = trimRight(start1), t1e = trimRight(end1), t2s = trimRight(start2),
                   t2e = trimRight(end2), t3s = trimRight(start3), t3e = trimRight(end3);
  // Only differences count, so any one day serves.
  Date day = Date::fromYmd(2000, 1, 1);
  double s1s = DTTM2SEC(day, t1s), s1e = DTTM2SEC(day, t1e), s2s = DTTM2SEC(day, t2s),
         s2e = DTTM2SEC(day, t2e), s3s = DTTM2SEC(day, t3s), s3e = DTTM2SEC(day, t3e);
  int n = 1 + (s2e != s2s) + (s3e != s3s);

  bool outOfOrder =
      s1s > s1e || s1s > s2e || s1s > s3e || s2s > s2e || s2s > s3e || s3s > s3e;
  bool invalid[] = {
      outOfOrder,
      t1s == t1e,
      n == 1 && ((t2s != t1s && t2s != t1e) || t3s != t2s || t3e != t3s || s1e - s1s != 86399),
      n >= 2 && t2s == t2e,
      n == 2 && ((t3s != t2s && t3s != t2e) || t3e != t3s || s2e - s1s != 86399 ||
                 s2s - s1e != 1),
      n == 3 && t3s == t3e,
      n == 3 && (s3e - s1s != 86399 || s2s - s1e != 1 || s3s - s2e != 1),
  };
  for (bool b : invalid)
    if (b) return false;
  return true;
}

std::string file_stamp(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  std::tm tm{};
  ::localtime_r(&st.st_mtime, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%m/%d/%Y %H:%M:%S", &tm);
  return buf;
}

}  // namespace vy
