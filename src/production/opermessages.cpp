#include "production/opermessages.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "frame/tables.h"
#include "link/vycomm.h"
#include "platform/text/text.h"

namespace vy::production {

namespace {

using text::trim;

constexpr long long kMsPerDay = DateTime::kMsPerDay;
constexpr long long kMarkAhead = 30 * 60 * 1000LL;  // the mark is the sending plus 30 minutes
constexpr long long kWindow = 10 * 60 * 1000LL;     // a specific time's window either side
// An hourly message goes out an hour after its last complete sending: half an hour after its
// mark.
constexpr long long kHourlyAfterMark = 60 * 60 * 1000LL - kMarkAhead;

long long ms_of(DateTime t) { return t.jd * kMsPerDay + t.ms; }
DateTime at_ms(long long ms) { return {static_cast<int32_t>(ms / kMsPerDay), static_cast<int32_t>(ms % kMsPerDay)}; }

// "hh:mm:ss" (or "hh:mm") as milliseconds of the day; none for any other text.
std::optional<long long> time_of_day(const std::string& text) {
  int h = -1, m = -1, s = 0;
  char tail = 0;
  const int n = std::sscanf(text.c_str(), "%d:%d:%d%c", &h, &m, &s, &tail);
  if (n < 2 || n > 3 || h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59) return std::nullopt;
  return ((h * 60LL + m) * 60 + s) * 1000;
}

struct Target {
  double machine;
  std::string number, wrkgroup;  // number zero-filled to three digits
};

std::string three_digits(double machine) {
  char id[16];
  std::snprintf(id, sizeof id, "%03ld", static_cast<long>(machine));
  return id;
}

// The active controllers of the comm group in machine order, or the one asked for.
std::vector<Target> controllers(link::vycomm& e, double machine) {
  std::vector<Target> out;
  frame::TableUse poll(e.program, e.session, "poll", std::string("machine"));
  if (!poll.ok()) return out;
  for (poll->goTop(); !poll->eof(); poll->skip()) {
    if (poll->isDeleted() || !poll->field("active").asLogical()) continue;
    const double m = poll->field("machine").asNumber();
    const std::string number = three_digits(m);
    if (number.substr(0, 1) != trim(e.commgroup) || (machine > 0 && m != machine)) continue;
    out.push_back({m, number, trim(poll->field("wrkgroup").asText())});
  }
  return out;
}

// The message's targets among the on-line controllers: all, the one numbered, else a work group.
std::vector<double> targets_of(link::vycomm& e, const std::vector<Target>& all, const std::string& machines) {
  std::vector<const Target*> online;
  for (const Target& t : all) {
    const link::PollRow* row = e.poll_row(t.machine);
    if (row && row->Err_Count < e.Max_Err_Count) online.push_back(&t);
  }
  std::vector<double> out;
  for (const Target* t : online)
    if (machines == "999" || t->number == machines) out.push_back(t->machine);
  if (out.empty())
    for (const Target* t : online)
      if (t->wrkgroup == machines) out.push_back(t->machine);
  return out;
}

}  // namespace

bool message_due(const std::string& freq, const std::string& starttime, DateTime mark, DateTime now,
                 bool with_machine) {
  const long long n = ms_of(now);
  if (freq == "SHIFT") return with_machine;
  if (freq == "HOURLY") return mark.empty() || n - ms_of(mark) >= kHourlyAfterMark;
  if (freq == "SPECIFIC") {
    const std::optional<long long> at = time_of_day(trim(starttime));
    if (!at) return false;
    const long long start = now.jd * kMsPerDay + *at;
    return start >= n - kWindow && start <= n + kWindow && (mark.empty() || ms_of(mark) < n + kWindow);
  }
  return false;
}

void sendautomessage(link::vycomm& e, double machine) {
  const std::vector<Target> all = controllers(e, machine);
  if (all.empty()) return;
  const std::string group = trim(e.commgroup);
  const std::string mark_field = group == "0" || group.empty() ? "lasttime" : "lasttime" + group;
  frame::TableUse messages(e.program, e.session, "opermesg");
  if (!messages.ok() || messages->table().fieldIndex(mark_field) < 0) return;
  for (messages->goTop(); !messages->eof(); messages->skip()) {
    if (messages->isDeleted()) continue;
    const std::string freq = trim(messages->field("freq").asText());
    const std::string text = trim(messages->field("message").asText());
    if (freq == "DISABLED" || text.empty()) continue;
    const DateTime now = e.program.clock->now();
    if (!message_due(freq, messages->field("starttime").asText(), messages->field(mark_field).asDateTime(), now,
                     machine > 0))
      continue;
    const std::vector<double> targets = targets_of(e, all, trim(messages->field("machines").asText()));
    if (targets.empty()) continue;
    bool took = true;
    const uint32_t row = messages->recno();
    for (double m : targets) took = e.display_message("Message", true, false, m, text) && took;
    e.session.select(messages->number());
    messages->go(row);
    // Under the row's lock: the other comm groups' engines write their marks into it too.
    if (took && frame::rlocker(e.program, e.session, messages->alias(), true)) {
      messages->replace({{mark_field, Value::dateTime(at_ms(ms_of(now) + kMarkAhead))}});
      messages->unlock();
    }
  }
}

void register_message_jobs(link::JobRegistry& jobs) {
  jobs.add("sendautomessage", [](link::vycomm& e, const link::JobArgs& a) {
    sendautomessage(e, a.empty() ? 0 : std::atof(a[0].c_str()));
    return true;
  });
}

}  // namespace vy::production
