// The table slots of the multi-page editor without its window: which slot a page works on,
// each slot's place (record, last cell) across page changes, and the load check of the slots.
// A new record on page 1 makes the detail pages start from no record; moving on page 2 leaves
// page 3's record alone.
#pragma once

#include <array>
#include <string>

#include "frame/program.h"
#include "platform/table/session.h"

namespace vy {
class Settings;
}

namespace vy::editors {

struct PageSlot {
  long pageactiverecord = 0;  // 0: none
  int lastpagecolumn = 0, lastpageleftcolumn = 1, lastpagerow = 1;
  // The registry value (section VyCommon) that remembers the key of the slot's last record,
  // empty for none; and the expression remembered instead of the table's key, empty for none.
  std::string settingsfield, settingskey;
};

class PageSlots {
 public:
  std::array<PageSlot, 4> slot{};  // slots 1 to 4 at [0] to [3]
  bool third_table = false;        // slot 3 has a table

  PageSlot& of(int s) { return slot.at(s - 1); }
  // The slot of a page's operations: page 2 slot 2, page 3 slot 3 when it has a table, every
  // other page slot 1.
  int slot_of(int page) const;
  // The focus step's slot: pages 1 and 2 their own; page 3 slot 3 with a third table, else
  // slot 2; page 4 slot 2.
  int focus_slot_of(int page) const;
  // A record chosen on page 1; a different one resets slots 2 and 3. True when it differed.
  bool page1_record(long record);
  // A record chosen on page 2 (slot 3 keeps its record).
  void page2_record(long record) { of(2).pageactiverecord = record; }
  // After load: every slot's last cell back to its start.
  void reset_cells();
};

// The load check of slots 1 to 3 (`databases`, "" for none): a table over `maxreccount`
// records (every slot, or only `checkslot` when given) gives 4316; a required slot without a
// table gives 4317. True when the form must not open.
bool pages_refused(frame::Program& program, table::Session& session, const std::array<std::string, 3>& databases,
                   int checkslot, bool slot2_optional, bool slot3_optional, long maxreccount);

// A slot's table goes to its remembered record: the first index tag whose name occurs in the
// key expression `keyexpr` becomes its order, and the key read from `settingsfield` (default:
// the key of the first record before that) is found, by a seek on that tag for a text key,
// else by a search for the first record of that key. No such record: the first one.
void go_remembered(table::WorkArea& a, Settings& settings, const std::string& settingsfield,
                   const std::string& keyexpr);

}  // namespace vy::editors
