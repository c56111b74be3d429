// The pattern upload: a controller's whole pattern memory read into a work set, then written
// over the tables in one go, so that a read that stops part way changes nothing stored.
#include <cstdio>
#include <map>

#include "frame/tables.h"
#include "frame/texts.h"
#include "link/vycomm.h"
#include "machinedata/fingerprint.h"
#include "machinedata/machinelink.h"
#include "machinedata/patternlink.h"
#include "machinedata/patternrows.h"
#include "machinedata/patterns.h"
#include "orders/exchange.h"
#include "platform/text/text.h"

namespace vy::machinedata {

namespace {

constexpr int kNotServed = 10177, kHeld = 10272, kNotNumeric = 10329, kIncomplete = 10271;

// One pattern as read from the controller, held in memory until the whole upload has succeeded.
struct ReadPattern {
  int pattern = 0;
  bool temporary = false;
  std::string address;
  std::vector<Operation> operations;
};

// The two lists are kept apart because `read` patterns overwrite their rows, while `waiting` rows
// are only marked as found.
struct WorkSet {
  std::vector<ReadPattern> read;
  std::vector<uint32_t> waiting;  // rows of a pending download, found in the controller
};

// The machine's `patterns` row of that number, or 0 (`patterns` ordered by its `pattern` tag).
uint32_t row_of(table::WorkArea& patterns, double machine, int pattern) {
  // Needs `patterns` in its `pattern` order; `commit` changes the order for a while and sets it
  // back for this reason. The result 0 stands for no row, so callers can test it directly.
  const auto rows = rows_from(
      patterns, Value::text(pattern_key(machine, pattern)),
      [&] { return patterns.field("machine").asNumber() == machine && patterns.field("pattern").asNumber() == pattern; },
      [] { return true; });
  return rows.empty() ? 0 : rows.front();
}

// Reads patterns and their operations over one link and remembers whether the lock was lost on the
// way. It moves the record pointer of `patterns` but writes nothing; storing is left to `commit`.
class Upload {
 public:
  Upload(link::vycomm& e, double machine, double level, table::WorkArea& patterns)
      : link_(e, machine), level_(level), patterns_(patterns), machine_(machine) {}

  // The message of the failure, or 0 when every pattern was read.
  int read(int count, WorkSet& work) {
    int current = 1;
    for (int i = 1; i <= count; ++i) {
      // Asks for pattern `i` and then checks that the controller really stands there. Result "1"
      // sets `lost_` and still ends in `kIncomplete` below, so the caller learns of the lost lock
      // through `lost()`.
      const PatternReply at = link_.index_pattern(i, level_, current);
      if (at.result == "1") lost_ = true;
      if (at.result == "A") return kNotNumeric;
      if (at.result != "0" || current != i) return kIncomplete;
      // At this level a number of 0 or less is treated like one that isn't numeric.
      if (orders::levelCode(level_) == orders::kFirmwareLevel && at.pattern <= 0) return kNotNumeric;
      ReadPattern p{at.pattern, at.status == 'T', text::trim(at.address), {}};
      if (const uint32_t row = row_of(patterns_, machine_, at.pattern)) {
        patterns_.go(row);
        if (!patterns_.field("completed").asLogical()) {
          // An uncompleted row is a download still to be sent. Its operations are not read, so the
          // newer stored version isn't overwritten by the controller's old one.
          work.waiting.push_back(row);
          continue;
        }
        // A pattern the tables hold keeps its own kind, whatever the controller reports.
        p.temporary = text::trim(patterns_.field("status").asText()) == "T" || patterns_.field("dont_save").asLogical();
      }
      // One unreadable operation fails the whole upload, since a pattern with missing operations
      // must not replace a complete one.
      if (!operations(at.operations, p.operations)) return kIncomplete;
      work.read.push_back(std::move(p));
    }
    return 0;
  }
  bool lost() const { return lost_; }

 private:
  // Same stepping as for patterns, with its own position counter. A count of 0 succeeds and leaves
  // `out` empty.
  bool operations(int count, std::vector<Operation>& out) {
    int current = 1;
    for (int j = 1; j <= count; ++j) {
      const std::string at = link_.index_operation(j, current);
      if (at == "1") lost_ = true;
      if (at != "0" || current != j) return false;
      const OperationRead r = link_.pol_command(level_);
      if (r.result == "1") lost_ = true;
      if (r.result != "0") return false;
      out.push_back(r.op);
    }
    return true;
  }

  PatternLink link_;
  double level_;
  table::WorkArea& patterns_;
  double machine_;
  bool lost_ = false;
};

// Updates the pattern's row or adds one, then rebuilds its operations from scratch. An existing
// row with `dont_save` set and status "P" was read as temporary, so it comes out with status "T".
void write_pattern(table::WorkArea& patterns, table::WorkArea& operatio, double machine, const ReadPattern& p) {
  const std::vector<std::pair<std::string, Value>> values = {
      {"operations", Value::number(static_cast<double>(p.operations.size()))},
      {"action", Value::text("*")},
      {"completed", Value::logical(true)},
      {"found", Value::logical(true)},
      {"dont_save", Value::logical(p.temporary)},
      // A new temporary pattern is stored "T" too, not "P": its next read takes the row's own
      // kind, and "P" would turn it permanent there, out of the clean-up's reach.
      {"status", Value::text(p.temporary ? "T" : "P")},
      {"hash", Value::text(fingerprint(p.operations))},
      {"address", Value::text(p.address)}};
  if (const uint32_t row = row_of(patterns, machine, p.pattern)) {
    patterns.go(row);
    patterns.replace(values);
  } else {
    // Only a new row needs its key fields; an existing one was found by them and keeps them.
    auto row_values = values;
    row_values.insert(row_values.begin(), {{"pattern", Value::number(p.pattern)}, {"machine", Value::number(machine)}});
    patterns.append(row_values);
  }
  // The old operations go first; otherwise a pattern that shrank from five to three would keep
  // rows 4 and 5.
  remove_operations(operatio, machine, p.pattern);
  // Numbered from 1 in the order read, which preserves the controller's sequence.
  int sequence = 0;
  for (const Operation& op : p.operations)
    operatio.append({{"pattern", Value::number(p.pattern)},
                     {"machine", Value::number(machine)},
                     {"sequence", Value::number(++sequence)},
                     {"tool", Value::number(op.tool)},
                     {"reference", Value::number(op.xref)},
                     {"offset", Value::number(op.xoff)},
                     {"y_ref", Value::number(op.yref)},
                     {"y_offset", Value::number(op.yoff)}});
}

// The work set over the tables: every row of the machine not seen goes (pending rows only at
// level 1.11), with its operations.
void commit(table::WorkArea& patterns, table::WorkArea& operatio, double machine, double level, const WorkSet& work) {
  // Collects each pattern number the controller reported, whether written or waiting. Whatever the
  // machine still has outside this set is a candidate for removal.
  std::map<int, bool> seen;
  for (const ReadPattern& p : work.read) {
    write_pattern(patterns, operatio, machine, p);
    seen[p.pattern] = true;
  }
  for (uint32_t row : work.waiting) {
    patterns.go(row);
    patterns.replace("found", Value::logical(true));
    seen[static_cast<int>(patterns.field("pattern").asNumber())] = true;
  }
  const bool firmware = orders::levelCode(level) == orders::kFirmwareLevel;
  // The machine order brings all rows of the machine together for the walk below.
  patterns.setOrder("machine");
  // Rows are listed first and deleted afterwards, so the walk isn't disturbed. Pending rows
  // normally stay although the controller lacks them, since they have yet to be sent; at the
  // firmware level they go too.
  const auto gone = rows_from(
      patterns, Value::number(machine), [&] { return patterns.field("machine").asNumber() == machine; },
      [&] {
        if (seen.count(static_cast<int>(patterns.field("pattern").asNumber()))) return false;
        return firmware || patterns.field("completed").asLogical();
      });
  for (uint32_t row : gone) {
    patterns.go(row);
    patterns.replace("found", Value::logical(false));
    // The number is read from the current row, so this has to come before the row is deleted.
    remove_operations(operatio, machine, patterns.field("pattern").asNumber());
    patterns.go(row);
    patterns.deleteRecord();
  }
  patterns.setOrder("pattern");
}

}  // namespace

// Takes the pattern lock, reads everything into `work` and commits only after a full read. Unlike
// the tool upload, it writes the tables while the lock is still held and releases it afterwards.
std::string get_patterns(link::vycomm& e, double machine) {
  const std::string saved = e.activity();
  int message = kIncomplete;
  {
    frame::TableUse poll(e.program, e.session, "poll", std::string("machine"));
    frame::TableUse patterns(e.program, e.session, "patterns", std::string("pattern"));
    frame::TableUse operatio(e.program, e.session, "operatio", std::string("pattern"));
    if (!poll.ok() || !patterns.ok() || !operatio.ok()) return frame::translatemessage(kIncomplete);
    if (!served(e, poll.area(), machine)) return frame::translatemessage(kNotServed);
    const double level = poll->field("uart_ver").asNumber();
    orders::Controller c(e, machine, level);
    const orders::LockReply lock = c.lock_controller("Lock", "Patterns");
    if (!lock.wellFormed || !lock.success) return frame::translatemessage(kHeld);
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%.0f", machine);
    e.updatevalue("Getting Patterns for Machine ", suffix);
    WorkSet work;
    Upload upload(e, machine, level, patterns.area());
    message = upload.read(lock.count, work);
    // A count of 0 is a valid full read: the commit then removes the machine's completed patterns.
    // If the controller went off line, the message becomes `kIncomplete` and the tables stay
    // unchanged.
    if (message == 0 && !upload.lost() && !c.offline()) commit(patterns.area(), operatio.area(), machine, level, work);
    else if (message == 0) message = kIncomplete;
    // Released after failed reads too, unless the controller has already reported the lock as
    // lost.
    if (!upload.lost()) PatternLink(e, machine).unlock(level);
  }
  e.restorevalue(saved);
  return message == 0 ? "T" : frame::translatemessage(message);
}

}  // namespace vy::machinedata
