// The pattern download: pending rows of `patterns` to the served controllers of the group.
#include <algorithm>
#include <cstdio>

#include "frame/tables.h"
#include "frame/timeutil.h"
#include "link/vycomm.h"
#include "machinedata/machinelink.h"
#include "machinedata/patternlink.h"
#include "machinedata/patternrows.h"
#include "machinedata/patterns.h"
#include "orders/exchange.h"
#include "platform/expr/format.h"
#include "platform/text/text.h"

namespace vy::machinedata {

namespace {

constexpr int kOffsetRefused = 10345;

struct Served {
  double machine = 0, level = 0;
};

bool offset_gated(int level) { return level >= 199 && level <= 323; }

// The pending work of one controller, one row at a time, under its pattern lock.
class ControllerRun {
 public:
  ControllerRun(link::vycomm& e, const Served& s, table::WorkArea& patterns, table::WorkArea& operatio,
                table::WorkArea& poll)
      : e_(e), s_(s), patterns_(patterns), operatio_(operatio), poll_(poll), link_(e, s.machine),
        lock_(e, s.machine, s.level) {}

  void run(const std::vector<uint32_t>& pending) {
    const orders::LockReply lock = lock_.lock_controller("Lock", "Patterns");
    locked_ = lock.wellFormed && lock.success;
    for (size_t i = 0; i < pending.size() && locked_ && !stop_ && !link_.offline(); ++i) one(pending[i]);
    if (locked_) lock_.lock_controller("UnLock", "Patterns");
  }

 private:
  void one(uint32_t recno) {
    patterns_.go(recno);
    const std::string action = text::trim(patterns_.field("action").asText());
    if (action != "A" && action != "C" && action != "D") return;
    const int pattern = static_cast<int>(patterns_.field("pattern").asNumber());
    std::string address = text::trim(patterns_.field("address").asText());
    bool found = false;
    if (!search(pattern, action == "A" ? 0 : s_.level, address, found)) return;
    patterns_.go(recno);
    if (action == "D") return remove(recno, pattern, found);
    write(recno, pattern, found, address);
  }

  // False when the work on this controller stops.
  bool search(int pattern, double level, std::string& address, bool& found) {
    const std::string stored = address;
    for (int tries = 0; tries < orders::kExchangeCap && !link_.offline(); ++tries) {
      const PatternReply r = link_.find_pattern(pattern, level, address);
      if (r.result == "0") {
        const bool same_address = orders::levelCode(level) >= 200 && !stored.empty() &&
                                  text::trim(r.address) == stored;
        if (same_address || r.pattern == pattern) {
          found = true;
          address = r.address;
          operations_ = r.operations;
          return true;
        }
        // Found, but another pattern: one link failure on top of the count before the reply.
        if (link::PollRow* row = e_.poll_row(s_.machine)) row->Err_Count = row->L_err_count + 1;
        address = stored;
        continue;
      }
      if (r.result == "2" || r.result == "8") return true;
      return stop(r.result);
    }
    return stop("");
  }

  // Stops on any result but "0" and "3"; a memory result lowers the controller's memory.
  bool outcome(const std::string& result) {
    if (result == "0" || result == "3") return true;
    if (result == "4" || result == "5") {
      if (poll_.seek(Value::number(s_.machine))) poll_.replace("memory_prc", Value::text(result == "4" ? "19" : " 9"));
    }
    return stop(result);
  }
  bool stop(const std::string& result) {
    if (result == "1") locked_ = false;  // taken back by the operator: no unlock
    stop_ = true;
    return false;
  }

  void write(uint32_t recno, int pattern, bool found, std::string address) {
    std::string result = "0";
    if (found && operations_ > 0) {
      result = link_.delete_operations();
    } else if (!found) {
      const PatternReply made = link_.create_pattern(pattern, s_.level);
      result = made.result;
      address = made.address;
    }
    patterns_.go(recno);
    if (result == "6") {
      patterns_.replace("action", Value::text("C"));
      return void(stop(result));
    }
    if (!outcome(result)) return;
    patterns_.go(recno);
    patterns_.replace("address", Value::text(text::trim(address)));
    for (const Operation& op : stored_operations(operatio_, s_.machine, pattern)) {
      const std::string sent = link_.create_operation(op, s_.level);
      if (sent == "3") return void(stop(sent));  // only "0" goes on for an operation
      if (sent != "0") return void(outcome(sent));
    }
    patterns_.go(recno);
    patterns_.replace("completed", Value::logical(true));
  }

  void remove(uint32_t recno, int pattern, bool found) {
    if (found) {
      const std::string result = link_.delete_pattern(pattern);
      if (result != "0" && result != "2") return void(stop(result));
    }
    remove_operations(operatio_, s_.machine, pattern);
    patterns_.go(recno);
    patterns_.deleteRecord();
  }

  link::vycomm& e_;
  Served s_;
  table::WorkArea &patterns_, &operatio_, &poll_;
  PatternLink link_;
  orders::Controller lock_;
  bool locked_ = false, stop_ = false;
  int operations_ = 0;
};

// The served selection: active, memory above 20, in the comm group; `level` 0 when absent.
std::vector<Served> selection(link::vycomm& e, table::WorkArea& poll) {
  std::vector<Served> out;
  for (poll.goTop(); !poll.eof(); poll.skip()) {
    const double machine = poll.field("machine").asNumber();
    if (poll.isDeleted() || !poll.field("active").asLogical() ||
        expr::valText(poll.field("memory_prc").asText()) <= 20 || !in_group(machine, e.commgroup))
      continue;
    out.push_back({machine, poll.field("uart_ver").asNumber()});
  }
  return out;
}

bool on_line(link::vycomm& e, double machine) {
  const link::PollRow* row = e.poll_row(machine);
  return row && row->Err_Count < e.Max_Err_Count;
}

// A pattern beyond the controller's reach is kept, refused once with an error row and a
// warning, and set aside ("*") so that it is not offered again.
void refuse(link::vycomm& e, table::WorkArea& patterns, double machine) {
  const double pattern = patterns.field("pattern").asNumber();
  patterns.replace("action", Value::text("*"));
  e.error_row({"PATTRANGE", "Pattern " + text::trim(expr::numberText(pattern)) + " has an x offset above 3500", machine});
  e.display_message("Warning", false, true, machine, kOffsetRefused,
                    {text::trim(expr::numberText(pattern)), text::trim(expr::numberText(machine))});
}

// The controller's pending rows in stored order; at levels 1.99 to 3.23 those with an offset
// beyond reach are refused and left out.
std::vector<uint32_t> pending_rows(link::vycomm& e, const Served& s, table::WorkArea& patterns,
                                   table::WorkArea& operatio) {
  patterns.setOrder("machine");
  std::vector<uint32_t> rows = rows_from(
      patterns, Value::number(s.machine), [&] { return patterns.field("machine").asNumber() == s.machine; },
      [&] { return !patterns.field("completed").asLogical(); });
  std::sort(rows.begin(), rows.end());
  patterns.setOrder("");
  if (!offset_gated(orders::levelCode(s.level))) return rows;
  std::vector<uint32_t> sendable;
  for (uint32_t recno : rows) {
    patterns.go(recno);
    const bool asked = text::trim(patterns.field("action").asText()) != "*";
    if (asked && offset_above(operatio, s.machine, patterns.field("pattern").asNumber(), kOldOffsetLimit)) {
      patterns.go(recno);
      refuse(e, patterns, s.machine);
    } else {
      sendable.push_back(recno);
    }
  }
  return sendable;
}

// A row that still asks for work ("A", "C" or "D", not completed).
bool still_pending(table::WorkArea& patterns) {
  const std::string action = text::trim(patterns.field("action").asText());
  return !patterns.field("completed").asLogical() && (action == "A" || action == "C" || action == "D");
}

}  // namespace

void update_patterns(link::vycomm& e) {
  const std::string saved = e.activity();
  e.updatevalue("Updating Controller Patterns");
  {
    frame::TableUse poll(e.program, e.session, "poll", std::string("machine"));
    frame::TableUse patterns(e.program, e.session, "patterns");
    frame::TableUse operatio(e.program, e.session, "operatio", std::string("pattern"));
    if (poll.ok() && patterns.ok() && operatio.ok()) {
      const std::vector<Served> served = selection(e, poll.area());
      for (const Served& s : served) {
        if (!on_line(e, s.machine) || orders::levelCode(s.level) == orders::kFirmwareLevel) continue;
        const std::vector<uint32_t> pending = pending_rows(e, s, patterns.area(), operatio.area());
        if (pending.empty()) continue;
        ControllerRun(e, s, patterns.area(), operatio.area(), poll.area()).run(pending);
      }
      // The flag stays for controllers still selected (a memory result has left some out).
      e.pending.Patterns_To_Update = false;
      patterns->setOrder("machine");
      for (const Served& s : selection(e, poll.area())) {
        if (orders::levelCode(s.level) == orders::kFirmwareLevel) continue;
        const auto rows = rows_from(
            patterns.area(), Value::number(s.machine),
            [&] { return patterns->field("machine").asNumber() == s.machine; },
            [&] { return still_pending(patterns.area()); });
        if (!rows.empty()) e.pending.Patterns_To_Update = true;
      }
    }
  }
  e.restorevalue(saved);
}

}  // namespace vy::machinedata
