/*
 * Builds the status and clock commands sent to a controller and turns its status reply into typed
 * fields, times and upload flags. The interface level decides the command, the expected '$' count
 * and the layout: fixed columns below 2.0, '$'-separated fields from there on. ask_status fetches
 * the text through the caller's send, status_reply_ok has to accept it, and then parse_status cuts
 * it up without checking its shape again. The date, time and backup strings it yields feed the
 * clock tests and backup_bits, whose number goes to apply_backup. Nothing is remembered between
 * calls.
 */
#include "link/statusreply.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/text/text.h"

namespace vy::link {

namespace {

// Levels are decimal fractions that binary doubles hold inexactly, so a level a hair under a
// threshold still counts as having reached it.
constexpr double kEps = 1e-9;

bool at_least(double level, double than) { return level + kEps >= than; }

size_t dollars(const std::string& s) { return static_cast<size_t>(std::count(s.begin(), s.end(), '$')); }

// 1-based substring, short at the end of the text.
std::string at(const std::string& s, size_t pos, size_t width = std::string::npos) {
  // The test keeps substr from throwing when the start lies past the end; position 0 wraps to a
  // huge index and gives an empty text too.
  return pos - 1 < s.size() ? s.substr(pos - 1, width) : std::string();
}

std::vector<std::string> split(const std::string& s, char by) {
  std::vector<std::string> parts;
  size_t from = 0;
  // Empty fields are kept so that indexes stay fixed: "a$$b" gives "a", "" and "b".
  for (size_t p; (p = s.find(by, from)) != std::string::npos; from = p + 1) parts.push_back(s.substr(from, p - from));
  parts.push_back(s.substr(from));
  return parts;
}

double records_of(const std::string& text) {
  return text.find('*') != std::string::npos ? 9999 : std::atof(text::trim(text).c_str());
}

double number(const std::string& text) { return std::atof(text::trim(text).c_str()); }

void footage(StatusFields& f, const std::string& option_qty) {
  const std::string option = option_qty.substr(0, 1);
  f.quantity = option_qty.size() > 1 ? number(option_qty.substr(1)) : 0;
  f.holecount = option == "H";
  // Option "A" divides by 6, others by 12: quantity 10 at length 24 gives 40 for "A" and 20
  // otherwise. With "H" the quantity is a hole count, so there is no footage.
  f.cur_foot = f.holecount ? 0 : f.quantity * f.length / (option == "A" ? 6 : 12);
}

}  // namespace

std::string status_command(double level) {
  if (!at_least(level, 2.0)) return "S";
  return at_least(level, 3.29) ? "?0" : "?";
}

std::optional<std::string> ask_status(double level,
                                      const std::function<std::optional<std::string>(const std::string&)>& send) {
  std::optional<std::string> first = send(status_command(level));
  if (!first || !at_least(level, 3.29)) return first;
  // A closing '1' means nothing more is to be fetched; it is cut off because it is not part of the
  // fields.
  if (!first->empty() && first->back() == '1') return first->substr(0, first->size() - 1);
  // Drops the two-character unit id and the closing character, so "01abc2" adds "abc".
  const auto tail = [](const std::string& part) { return part.size() > 3 ? part.substr(2, part.size() - 3) : ""; };
  std::optional<std::string> part = send("?1");
  if (!part) return std::nullopt;
  // A part that does not end in '2' is replaced by the answer to "?2", not joined to it.
  if (part->empty() || part->back() != '2') {
    part = send("?2");
    if (!part) return std::nullopt;
  }
  return *first + tail(*part);
}

bool status_reply_ok(const std::string& reply, double level, bool hvac) {
  if (!at_least(level, 2.0))
    return (reply.size() == 69 && dollars(reply) == 0) || (reply.size() >= 59 && dollars(reply) == 2);
  // Nine '$' make ten parts, indexes 0 to 9, which is why parse_status finds the backup field at
  // 9, or at 10 in the duct build.
  return dollars(reply) == (at_least(level, 3.29) ? 10u : 9u) + (hvac ? 1u : 0u);
}

StatusFields parse_status(const std::string& reply, double level, bool hvac) {
  StatusFields f;
  f.date = at(reply, 3, 8);
  f.time = at(reply, 11, 8);
  if (at_least(level, 2.0)) {
    const std::vector<std::string> p = split(at(reply, 19), '$');
    // A field beyond the last '$' reads as empty instead of running off the vector.
    const auto part = [&](size_t i) { return i < p.size() ? p[i] : std::string(); };
    f.records = records_of(part(0));
    const std::string head = part(1);
    f.run_status = head.substr(0, 1);
    f.order = at(head, at_least(level, 3.0) ? 7 : 6);
    f.material = part(2);
    f.pcode = part(3);
    f.bundle = part(4);
    // The duct build's type and height, width and quantity take one field more.
    const size_t shift = hvac ? 1 : 0;
    if (!hvac) {
      f.length = number(part(5));
      footage(f, part(6));
    }
    f.order_prc = part(7 + shift);
    f.memory_prc = part(8 + shift);
    // The cut width must match backup_bits, which expects four digits from 3.29 and two below.
    f.backup = part(9 + shift).substr(0, at_least(level, 3.29) ? 4 : 2);
    return f;
  }
  f.cur_foot = 0;
  if (std::fabs(level - 1.11) < kEps) {
    // Customer firmware: run status, order up to the first '$', then fixed widths.
    const size_t d1 = reply.find('$'), d2 = reply.find('$', d1 + 1);
    f.run_status = at(reply, 19, 1);
    // Index 19 is position 20, straight after the run status character.
    f.order = reply.substr(19, d1 - 19);
    f.bundle = reply.substr(d1 + 1, 3);
    f.pcode_given = false;
    // After the bundle: item id (4), four unread, gauge (2), colour up to the second '$'.
    f.gauge = number(at(reply, d1 + 13, 2));
    // The comparison keeps the unsigned length from wrapping when the second '$' comes too early
    // to leave room for a colour.
    f.colour = d2 > d1 + 14 ? text::trim(reply.substr(d1 + 14, d2 - d1 - 14)) : std::string();
    const std::string tail = reply.substr(d2 + 1);
    f.width = number(at(tail, 1, 6));
    f.order_prc = at(tail, 7, 3);
    f.memory_prc = at(tail, 10, 3);
    f.records = records_of(at(tail, 13, 4));
    f.length = number(at(tail, 17, 8));
    return f;
  }
  f.run_status = at(reply, 19, 1);
  f.order = at(reply, 20, 12);
  f.bundle = at(reply, 32, 3);
  f.material = at(reply, 39, 12);
  f.order_prc = at(reply, 51, 3);
  f.memory_prc = at(reply, 54, 3);
  f.records = records_of(at(reply, 57, 4));
  f.length = number(at(reply, 61, 8));
  return f;
}

std::optional<DateTime> controller_moment(const std::string& date, const std::string& time) {
  std::string t = text::trim(time);
  // "9:05:07" becomes "09:05:07". An empty time becomes eight zeros, which the six-digit test
  // below refuses.
  if (t.size() < 8) t.insert(0, 8 - t.size(), '0');
  std::string digits;
  for (char c : t)
    if (c != ':') digits += c;
  if (digits.size() != 6 || !std::all_of(digits.begin(), digits.end(), ::isdigit)) return std::nullopt;
  const int h = std::stoi(digits.substr(0, 2)), mi = std::stoi(digits.substr(2, 2)), s = std::stoi(digits.substr(4, 2));
  if (h > 23 || mi > 59 || s > 59) return std::nullopt;
  int mo = 0, d = 0, y = 0;
  if (text::trim(date).empty() || std::sscanf(date.c_str(), "%2d/%2d/%2d", &mo, &d, &y) != 3) return std::nullopt;
  // Two-digit years split at 80: 79 is 2079 and 80 is 1980.
  const Date day = Date::fromYmd(y < 80 ? 2000 + y : 1900 + y, mo, d);
  if (day.empty()) return std::nullopt;
  return DateTime{day.jd, ((h * 60 + mi) * 60 + s) * 1000};
}

namespace {
double minutes_between(DateTime a, DateTime b) {
  return (static_cast<double>(a.jd - b.jd) * DateTime::kMsPerDay + (a.ms - b.ms)) / 60000.0;
}
}  // namespace

bool bad_datetime(const std::string& date, const std::string& time, DateTime now, double tolerance) {
  const std::optional<DateTime> c = controller_moment(date, time);
  // A clock ahead of now on the same day is not bad here, however far; clock_needs_setting catches
  // that case.
  return !c || (c->jd > now.jd && minutes_between(*c, now) > tolerance);
}

bool clock_needs_setting(const std::string& date, const std::string& time, DateTime now, double tolerance) {
  const std::optional<DateTime> c = controller_moment(date, time);
  // The order matters: bad_datetime is true when there is no moment, so *c is read only when it
  // holds one.
  return bad_datetime(date, time, now, tolerance) || std::fabs(minutes_between(*c, now)) > tolerance;
}

std::string clock_command(DateTime now) {
  int y, mo, d;
  Date{now.jd}.toYmd(y, mo, d);
  const int s = now.ms / 1000;
  char text[32];
  std::snprintf(text, sizeof text, "7%02d/%02d/%02d%02d:%02d:%02d", mo, d, y % 100, s / 3600, s / 60 % 60, s % 60);
  return text;
}

std::optional<uint16_t> backup_bits(const std::string& field, double level) {
  const std::string f = at_least(level, 3.29) ? field : "00" + field;
  // The length and digit tests come first so that std::stoul cannot throw and the value fits 16
  // bits.
  if (f.size() != 4 || f.find_first_not_of("0123456789ABCDEF") != std::string::npos) return std::nullopt;
  return static_cast<uint16_t>(std::stoul(f, nullptr, 16));
}

bool option_model(const std::string& model) {
  const std::string m = text::upper(model);
  return (m.size() > 5 && m.find('X', 5) != std::string::npos) || m.find("VY230") != std::string::npos;
}

void apply_backup(PollRow& row, uint16_t bits, double level, bool hvac) {
  // A request is a clear bit, so 0xFFF6 asks for bits 0 and 3. Flags are only raised here, never
  // lowered, and several are held back while the matching send flag is set.
  const auto clear = [bits](int bit) { return (bits & (1u << bit)) == 0; };
  const bool option = option_model(row.Model);
  if (clear(0) && !row.SetSend) row.SetBack = true;
  if (clear(1)) row.OrdBack = true;
  if (clear(2) && !hvac) row.PatBack = true;
  if (clear(2) && hvac && !row.locksend) row.lockback = true;
  if (clear(3) && !row.ToolSend) row.ToolBack = true;
  if (clear(5) && at_least(level, 3.05) && option) row.MatlBack = true;
  if (clear(6) && !row.AxisSend && at_least(level, 3.08) && option) row.AxisBack = true;
  if (clear(7) && at_least(level, 3.16) && option) row.PcodeBack = true;
  // Below 3.29 the "00" prefix leaves bit 8 clear every time, so the level test is what stops a
  // false request.
  if (clear(8) && !row.kerfsend && at_least(level, 3.29) && text::upper(row.Model).find("VY270") != std::string::npos)
    row.kerfback = true;
}

}  // namespace vy::link
