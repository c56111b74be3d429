// Time and date helpers of the shared procedure library.
//
// Periodic work, ages and shift windows are stamped in seconds or minutes since 1 January 1980
// 00:00 local wall-clock time (no zone or daylight-saving correction). A time text is
// "hh:mm:ss", optionally ending in a day marker: "+" the next day, "-" the day before.
// Texts of dates are mm/dd/yyyy.
#pragma once

#include <string>
#include <string_view>

#include "platform/clock/clock.h"
#include "platform/expr/value.h"

namespace vy {

// Seconds since 1980 for a date and a time text, the day marker counted.
double DTTM2SEC(Date date, std::string_view time);
// DTTM2SEC / 60, and that cut to whole minutes (towards zero).
double MINUTE_SEC(Date date, std::string_view time);
long long MINUTES(Date date, std::string_view time);
// Days * 1440 + hh * 60 + mm + ss / 60; the day marker is not read.
double Minutes_Since_1980(Date date, std::string_view time);

// Date and time of minutes since 1980: "mm/dd/yyyy" immediately followed by "hh:mm:ss".
std::string DATE_TIME(double minutes, Date& date, std::string& time);
// 12-hour text "hh:mm:ssAM"/"PM"; halfDay 1 for AM, 2 for PM.
std::string Min2Time(double minutes, std::string& time, int& halfDay);
// 24-hour text with the day marker: -30 gives "23:30:00-", 1500 "01:00:00+".
std::string Min2MilTime(double minutes, std::string& time);

std::string DT2CT(DateTime t);    // time of day "hh:mm:ss"
std::string dt2time(DateTime t);  // Sec2Time of the seconds since that day's midnight
// "hh:mm:ss" of a number of seconds; whole days are not reduced (86400 gives "24:00:00").
std::string Sec2Time(double seconds);
std::string timer(const Clock& clock, std::string& time);  // now as "hh:mm:ss"

std::string dateText(Date date);  // "mm/dd/yyyy", empty for the empty date
// "mm/dd/yyyy hh:mm:ss" of a file's last change (local time); empty when there is no such file.
std::string file_stamp(const std::string& path);

// Copies `file` to folder + mmddyy + n + the file's last 4 characters, n the first of 0..9 not
// taken (9 is overwritten when all are). False when the copy fails.
bool date_file(const Clock& clock, std::string_view folder, std::string_view file);

// "16-FEB-1998" (day with two digits); empty for the empty date.
std::string oracledates(Date date);
// Time of day "hh:mm:ss" (24-hour), written after oracledates and a blank.
std::string oracletimes(DateTime t);

// True when the three shifts' start and end texts make one valid day.
bool chk_shft(std::string_view start1, std::string_view end1, std::string_view start2,
              std::string_view end2, std::string_view start3, std::string_view end3);

}  // namespace vy
