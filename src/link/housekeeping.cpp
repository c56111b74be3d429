// The housekeeping jobs of the tick: footage still to run, unneeded temporary patterns, and
// the clock text of a number of seconds.
#include <cmath>
#include <map>

#include "frame/tables.h"
#include "frame/timeutil.h"
#include "link/vycomm.h"
#include "platform/text/text.h"

namespace vy::link {

// One pass over the schedule sums footage less foots_used per machine, then a second writes every
// poll row, so a machine with no counted schedule row gets 0 instead of keeping its old figure.
void vycomm::update_footage_left_in_poll() {
  const std::string saved = activity_;
  updatevalue("Updating Footage Left for " + program.mqelsysname);
  {
    std::map<double, double> left;
    frame::TableUse poll(program, session, "poll", std::string("machine"));
    frame::TableUse schedule(program, session, "schedule");
    if (poll.ok() && schedule.ok()) {
      for (schedule->goTop(); !schedule->eof(); schedule->skip()) {
        const std::string status = text::upper(text::trim(schedule->field("status").asText()));
        const double machine = schedule->field("machine").asNumber();
        // A status counts when it occurs anywhere in the list string, such as SCHED or SEQD. An
        // empty one would be found at position 0, so it is turned away first.
        if (status.empty() || std::string("MACHINE:SCHED:SEQD").find(status) == std::string::npos) continue;
        if (machine == 0 || schedule->field("hold").asLogical()) continue;
        left[machine] += schedule->field("footage").asNumber() - schedule->field("foots_used").asNumber();
      }
      for (poll->goTop(); !poll->eof(); poll->skip()) {
        const auto it = left.find(poll->field("machine").asNumber());
        // Rounding comes after the sum, so fractions of single rows are not lost: 120.4 + 79.3 =
        // 199.7 is stored as the text 200. More feet used than the footage gives a negative
        // figure.
        const double feet = it == left.end() ? 0 : std::round(it->second);
        poll->replace("ftgleft", Value::text(std::to_string(static_cast<long long>(feet))));
      }
    }
  }
  updatevalue(saved);
}

// Stamps a dont_save pattern with the current minute when no undeleted item links it to a schedule
// row of its own machine. A pattern whose minutes are already filled is passed over, so its first
// stamp stays.
void vycomm::mark_unneeded_patterns() {
  const std::string saved = activity_;
  updatevalue("Marking Un-Needed Patterns");
  {
    frame::TableUse schedule(program, session, "schedule", std::string("ordid"), std::string());
    frame::TableUse items(program, session, "items", std::string("pattern"));
    frame::TableUse patterns(program, session, "patterns", std::string("pattern"));
    if (schedule.ok() && items.ok() && patterns.ok()) {
      const double now = std::floor(now_minutes());
      for (patterns->goTop(); !patterns->eof(); patterns->skip()) {
        if (!patterns->field("dont_save").asLogical() || !patterns->field("minutes").isEmpty()) continue;
        const double pattern = patterns->field("pattern").asNumber();
        const double machine = patterns->field("machine").asNumber();
        // Only the pattern's own items, found by the tag: the cost follows the patterns.
        bool used = false;
        for (bool at = items->seek(Value::number(pattern));
             at && !used && !items->eof() && items->field("pattern").asNumber() == pattern; items->skip()) {
          if (items->isDeleted()) continue;
          // Finding the item's order is not enough: a schedule row on another machine does not
          // keep the pattern.
          used = schedule->seek(Value::number(items->field("ordid").asNumber())) &&
                 schedule->field("machine").asNumber() == machine;
        }
        if (!used) patterns->replace("minutes", Value::number(now));
      }
    }
  }
  updatevalue(saved);
}

std::string vycomm::sec2time(double seconds) { return Sec2Time(seconds); }

}  // namespace vy::link
