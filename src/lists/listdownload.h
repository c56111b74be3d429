// What the controller list downloads share: the controllers a run serves (active, at or above
// the list's interface level, of this comm group, one machine when given; in machine order),
// the tree walk that sends rows of id, text and level with the cursor moves between the
// levels, and the end of a controller's turn (warnings by result letter, memory-low mark,
// unlock). A result "1" means the operator took the list back: no unlock is sent then.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "frame/texts.h"
#include "link/pollarray.h"
#include "lists/listcmd.h"

namespace vy::link {
class vycomm;
}

namespace vy::lists {

struct ListTarget {
  double machine = 0, level = 0;
  std::string desc, wrkgroup, model, version;
};

// `skip_offline`: leave out controllers at their error limit.
std::vector<ListTarget> list_controllers(link::vycomm& engine, double min_level, std::optional<double> machine,
                                         bool skip_offline = false);

// One element of a tree download. Level 1 holds the top elements; every element's
// sub-elements follow it with a higher level.
struct ListRow {
  double id = 0;
  std::string text;
  int level = 1;
  std::string value;    // the value descriptor; empty: "N"
  std::string trigger;  // the custom-menu trigger descriptor; empty: none
};

// Sends the level that starts at `start` and everything below it; `start` ends past the walk.
// The first result other than "0" ends the walk and is its result; empty past the end.
std::string send_tree(ListCommands& commands, const std::string& kind, const std::vector<ListRow>& rows,
                      size_t& start);

// The zap's results that stop a download: none, "1", "4", "5" and "9" (elements left, which
// the creates' count check cannot work over).
bool zap_failed(const std::string& result);

// The warning by result letter of a controller whose list download failed ("1" came unlocked,
// "4"/"5" memory low with "20"/"10", `bad_reply` for "9" when given, else `other`); "4" and
// "5" also mark the controller's memory low ("5" warns `memory_10` when given).
struct ResultMessages {
  int unlocked = 0, memory = 0, bad_reply = 0, other = 10140;  // 10140: not responding
  int memory_10 = 0;
};
void warn_by_result(link::vycomm& engine, const ListTarget& target, const std::string& result,
                    const ResultMessages& messages);

// The list's lock by area; false (and nothing to unlock) when refused or unanswered: then
// `result` becomes the lock-failed text and, unless `no_warning`, the warning goes to the
// message list, both with the controller's description.
struct LockMessages {
  int result = 0, warning = 0;
};
bool lock_list(link::vycomm& engine, const ListTarget& target, const std::string& area, LockMessages messages,
               bool no_warning, std::string& result);
// Keeps in the controller's poll row that it is owed the list `owed` stands for (a lock
// refused): the status poll sends it once the controller can take it.
void owe_list(link::vycomm& engine, const ListTarget& target, bool link::PollRow::*owed);
// The end of a controller's turn: unlocks unless the last result was "1", then keeps whether
// the list is still owed. It is paid only once it was `sent` and the controller answered the
// unlock: until then the controller shows none of it, and a kill or a lost link leaves it owed.
void finish_list(link::vycomm& engine, const ListTarget& target, const std::string& area, const std::string& last,
                 bool link::PollRow::*owed, bool sent);

// Keeps the activity text and shows `text` for the life of the object.
class Activity {
 public:
  Activity(link::vycomm& engine, const std::string& text);
  ~Activity();
  Activity(const Activity&) = delete;
  Activity& operator=(const Activity&) = delete;

 private:
  link::vycomm& engine_;
  std::string saved_;
};

}  // namespace vy::lists
