// The pattern clean-up: aged temporary patterns marked for deletion, oldest stamp first, on
// every controller that holds more pattern rows than its allowance. The work list is the
// run's own, in memory: engines of other comm groups running the same pass share nothing.
#include <map>

#include "frame/tables.h"
#include "link/vycomm.h"
#include "machinedata/patterns.h"
#include "platform/expr/format.h"
#include "platform/text/text.h"
#include "settings/settings.h"

namespace vy::machinedata {

namespace {

struct MarkPatt {
  double PattCount = 0, MarkCount = 0, MaxCount = 0, delminutes = 0;
};

// The ageing period in hours; a value that is not a plain number falls back to the default.
double delete_pattern_after(link::vycomm& e) {
  const std::string def = e.program.mcver.find("Brenol Coil") != std::string::npos ? "6" : "24";
  const std::string value = text::trim(e.settings.get("Vy_Comm", "Delete_Pattern_After", def, "ini"));
  const bool number = !value.empty() && value.find_first_not_of("0123456789.") == std::string::npos &&
                      value.find('.') == value.rfind('.') && value != ".";
  return expr::valText(number ? value : def);
}

std::map<double, MarkPatt> work_list(table::WorkArea& poll, table::WorkArea& patterns, double now, double limit) {
  std::map<double, MarkPatt> list;
  for (poll.goTop(); !poll.eof(); poll.skip()) {
    if (poll.isDeleted()) continue;
    MarkPatt m;
    const double hours = poll.field("delpatthrs").asNumber();
    m.delminutes = hours > 0 ? now - 60 * hours : limit;
    m.MaxCount = poll.field("patt_per").asNumber() / 100 * poll.field("last_patt").asNumber();
    list.emplace(poll.field("machine").asNumber(), m);
  }
  std::map<double, MarkPatt> out;
  for (patterns.goTop(); !patterns.eof(); patterns.skip()) {
    auto it = list.find(patterns.field("machine").asNumber());
    if (patterns.isDeleted() || it == list.end()) continue;
    MarkPatt& m = out.emplace(it->first, it->second).first->second;
    m.PattCount += 1;
    const double stamp = patterns.field("minutes").asNumber();
    if (stamp > 0 && stamp < m.delminutes) m.MarkCount += 1;
  }
  std::erase_if(out, [](const auto& kv) { return kv.second.PattCount <= kv.second.MaxCount; });
  return out;
}

bool any_over(const std::map<double, MarkPatt>& list) {
  for (const auto& [machine, m] : list)
    if (m.PattCount > m.MaxCount) return true;
  return false;
}

}  // namespace

void find_unneeded_patterns(link::vycomm& e) {
  const std::string saved = e.activity();
  e.updatevalue("Finding Un-Needed Patterns");
  {
    const double now = e.now_minutes();
    const double limit = now - 60 * delete_pattern_after(e);
    frame::TableUse poll(e.program, e.session, "poll", std::string("machine"));
    frame::TableUse patterns(e.program, e.session, "patterns", std::string());
    if (poll.ok() && patterns.ok()) {
      std::map<double, MarkPatt> list = work_list(poll.area(), patterns.area(), now, limit);
      patterns->setOrder("minutes");
      std::vector<uint32_t> marked;
      for (patterns->goTop(); !patterns->eof() && any_over(list); patterns->skip()) {
        const double stamp = patterns->field("minutes").asNumber();
        if (patterns->isDeleted() || !patterns->field("dont_save").asLogical() || stamp <= 0) continue;
        auto it = list.find(patterns->field("machine").asNumber());
        if (it == list.end() || it->second.PattCount <= it->second.MaxCount || stamp >= it->second.delminutes)
          continue;
        MarkPatt& m = it->second;
        m.PattCount -= 1;
        m.MarkCount -= 1;
        if (m.MarkCount <= 0) list.erase(it);
        marked.push_back(patterns->recno());
      }
      // Written after the walk: the rows keep their place in the order while it runs.
      for (uint32_t recno : marked) {
        patterns->go(recno);
        patterns->replace({{"action", Value::text("D")}, {"completed", Value::logical(false)}});
        e.pending.Patterns_To_Update = true;
      }
    }
  }
  e.restorevalue(saved);
}

}  // namespace vy::machinedata
