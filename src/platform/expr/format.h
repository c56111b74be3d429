// Text forms of values under the settings the suite runs with: SET CENTURY ON, SET DATE
// AMERICAN (mm/dd/yyyy), SET HOURS 12. Numbers are rounded half away from zero on their decimal
// text (15 significant digits), so 2.675 rounds to 2.68 as a user expects.
#pragma once

#include <string>
#include <string_view>

#include "platform/expr/value.h"

namespace vy::expr {

// `n` with exactly `decimals` decimals and no padding ("-12.50"); "" when not finite.
std::string fixedText(double n, int decimals);
// STR(): right-aligned in `width`; fewer decimals when they do not fit, "*" fill when the
// whole part does not.
std::string strText(double n, int width = 10, int decimals = 0);
// VAL(): the leading number of the text after blanks; 0 when there is none.
double valText(std::string_view s);
// A number as short as it reads ("12", "0.3"), for TRANSFORM() and PADL() of numbers.
std::string numberText(double n);

std::string dateText(Date d);  // DTOC(): mm/dd/yyyy, "  /  /    " for the empty date
std::string dtos(Date d);      // DTOS(): yyyymmdd, eight blanks for the empty date
// TTOC(): form 0 "mm/dd/yyyy hh:mm:ss AM", 1 "yyyymmddhhmmss", 2 "hh:mm:ss AM",
// 3 "yyyy-mm-ddThh:mm:ss"; blanks of that length for the empty date-time.
std::string dateTimeText(DateTime t, int form = 0);

// CTOD(): mm/dd/yy[yy] (separators / - .) or ^yyyy-mm-dd; two-digit years below `rollover`
// are 20xx, the others 19xx. The empty date when the text is no valid date.
Date parseDate(std::string_view s, int rollover);
// The body of a {...} literal or CTOT() text: a date, a date and a time (hh[:mm[:ss]] [AM|PM]),
// or blanks and separators only for an empty date ("{}", "{ / / }") or date-time ("{/:}").
// False when it is none of these.
bool parseDateTime(std::string_view s, int rollover, Value& out);

// The text of any value as TRANSFORM() without a picture gives it.
std::string valueText(const Value& v);
// TRANSFORM() with a picture: "@" function codes (! upper case, Z blank when zero, L leading
// zeros, R and B accepted) and a template of 9 # X A N ! positions; other characters are
// inserted as they stand.
std::string transform(const Value& v, std::string_view picture);

}  // namespace vy::expr
