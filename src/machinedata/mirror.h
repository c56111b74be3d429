// The per-controller rows of `ctrlaxis` and `tilekerf`: the mirror (empty `library`) of what a
// controller holds beside named libraries. A replacement is built in memory by the caller (a
// complete upload, or a library the controller took) and written in one pass, every row
// stamped once with the controller's model, version and level from its `poll` row.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/table/session.h"

namespace vy::link {
class vycomm;
}

namespace vy::machinedata {

using RowValues = std::vector<std::pair<std::string, Value>>;

// The machine's rows of `library` ("" the mirror), in table order.
std::vector<uint32_t> library_rows(table::WorkArea& area, double machine, const std::string& library);
// Replaces the machine's mirror by `rows`; `poll` stands on the machine's row.
void replace_mirror(link::vycomm& engine, table::WorkArea& area, table::WorkArea& poll, double machine,
                    const std::vector<RowValues>& rows);

// What a whole-table read under a lock brought: the rows, whether every one of `count` was
// read, and whether the lock is still held (a result "1" gave it back to the operator).
struct WholeRead {
  std::vector<RowValues> rows;
  bool complete = false, locked = true;
};
// Steps to each entry in turn (`step(i, current)` gives the result) and reads it (`read()`
// gives the result and the row), stopping at the first result other than "0" or off line.
template <class Link, class Step, class Read>
WholeRead read_whole(const Link& link, int count, Step step, Read read) {
  WholeRead w;
  int current = 1;
  for (int i = 1; i <= count && !link.offline(); ++i) {
    const std::string at = step(i, current);
    if (at == "1") w.locked = false;
    if (at != "0") break;
    auto [result, row] = read();
    if (result == "1") w.locked = false;
    if (result != "0") break;
    w.rows.push_back(std::move(row));
  }
  w.complete = static_cast<int>(w.rows.size()) == count && w.locked && !link.offline();
  return w;
}

// Sends a whole set under a granted lock: the delete-all first when the controller holds
// entries, then each create. 0 when every entry went in; else the message (`held` when the
// delete-all found the lock gone, `low` with "20" or "9" in `parameter` for a memory result,
// `stopped` otherwise), `locked` false once a "1" gave the area back.
template <class Link, class DeleteAll, class Create, class Lower>
int send_whole(const Link& link, int count, size_t entries, DeleteAll delete_all, Create create, Lower lower,
               bool& locked, std::string& parameter, int held, int low, int stopped) {
  if (count > 0) {
    const std::string r = delete_all();
    if (r == "1") return locked = false, held;
    if (r != "0" && r != "2") return stopped;
  }
  for (size_t i = 0; i < entries; ++i) {
    const std::string r = create(i);
    if (r == "1") return locked = false, stopped;
    if (r == "4" || r == "5") {
      lower(r);
      parameter = r == "4" ? "20" : "9";
      return low;
    }
    // A stop, a failed exchange or a controller gone off line: not complete.
    if (r == "2" || r == "6" || r.empty() || link.offline()) return stopped;
  }
  return 0;
}

}  // namespace vy::machinedata
