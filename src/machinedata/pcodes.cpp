// The product code download and upload.
#include "machinedata/pcodes.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "frame/tables.h"
#include "frame/texts.h"
#include "link/vycomm.h"
#include "machinedata/machinelink.h"
#include "machinedata/materials.h"
#include "machinedata/pcodelink.h"
#include "orders/exchange.h"
#include "orders/fields.h"
#include "platform/expr/format.h"
#include "platform/text/text.h"

namespace vy::machinedata {

namespace {

// Message numbers: controller not served or not suitable, rows not sent (with the machine), lock
// refused or lost, upload incomplete. `kPcodeLevel` is level 3.16 in the units of `levelCode`.
constexpr int kNotServed = 10177, kNotSent = 10401, kHeld = 10402, kIncomplete = 10403;
constexpr int kPcodeLevel = 316;

using Position = std::pair<int, double>;  // axis number, position

// The machine's `ctrlpcde` rows (on `machine`) in the order they were added.
std::vector<uint32_t> code_rows(table::WorkArea& ctrlpcde, double machine) {
  // Moves the record pointer of `ctrlpcde`, so callers go to a row again before using it.
  // Gathering the numbers first lets them change or delete rows without disturbing the walk.
  ctrlpcde.setOrder("machine");
  std::vector<uint32_t> rows;
  for (bool on = ctrlpcde.seek(Value::number(machine)); on && !ctrlpcde.eof(); ctrlpcde.skip()) {
    if (ctrlpcde.field("machine").asNumber() != machine) break;
    if (!ctrlpcde.isDeleted()) rows.push_back(ctrlpcde.recno());
  }
  // Record numbers grow as rows are appended, so sorting them gives the order of adding.
  std::sort(rows.begin(), rows.end());
  return rows;
}

// The code's `ctrlposn` rows of the machine (on `pcode`).
std::vector<uint32_t> position_rows(table::WorkArea& ctrlposn, double machine, const std::string& code) {
  ctrlposn.setOrder("pcode");
  std::vector<uint32_t> rows;
  const std::string wanted = text::trim(code);
  for (bool on = ctrlposn.seek(Value::text(wanted)); on && !ctrlposn.eof(); ctrlposn.skip()) {
    // A different code ends the walk, while a row of another machine is only skipped, as several
    // machines can share a code. The full comparison keeps "ABC" out when "AB" is wanted.
    if (text::trim(ctrlposn.field("pcode").asText()) != wanted) break;
    if (!ctrlposn.isDeleted() && ctrlposn.field("machine").asNumber() == machine) rows.push_back(ctrlposn.recno());
  }
  return rows;
}

// Ascending axis number.
std::vector<Position> stored_positions(table::WorkArea& ctrlposn, double machine, const std::string& code) {
  std::vector<Position> out;
  for (uint32_t recno : position_rows(ctrlposn, machine, code)) {
    ctrlposn.go(recno);
    out.emplace_back(static_cast<int>(ctrlposn.field("axis_id").asNumber()), ctrlposn.field("position").asNumber());
  }
  std::stable_sort(out.begin(), out.end(), [](const Position& a, const Position& b) { return a.first < b.first; });
  return out;
}

void remove_positions(table::WorkArea& ctrlposn, double machine, const std::string& code) {
  for (uint32_t recno : position_rows(ctrlposn, machine, code)) {
    ctrlposn.go(recno);
    ctrlposn.deleteRecord();
  }
}

// Copied out of `poll`, whose record pointer moves on while further controllers are chosen.
struct Chosen {
  double machine = 0, level = 0;
};

// Active, level 3.16 or more, a multi-axis model (as stored), above 20 % memory.
bool eligible(table::WorkArea& poll) {
  return !poll.isDeleted() && poll.field("active").asLogical() &&
         orders::levelCode(poll.field("uart_ver").asNumber()) >= kPcodeLevel &&
         multi_axis(poll.field("model").asText(), false) && expr::valText(poll.field("memory_prc").asText()) > 20;
}

// One controller's rows under its product code lock.
class PcodeRun {
 public:
  PcodeRun(link::vycomm& e, const Chosen& c, bool reload, table::WorkArea& ctrlpcde, table::WorkArea& ctrlposn,
           table::WorkArea& poll)
      : e_(e), c_(c), reload_(reload), ctrlpcde_(ctrlpcde), ctrlposn_(ctrlposn), poll_(poll), link_(e, c.machine),
        lock_(e, c.machine, c.level) {}

  // True when every row went through with the lock held.
  bool run(const std::vector<uint32_t>& rows) {
    const orders::LockReply lock = lock_.lock_controller("Lock", "pcodes");
    if (!granted(lock)) return false;
    locked_ = true;
    // A reload clears the controller before the first row, because `one` then creates the codes
    // without searching for them. A result other than "0" or "2" stops the run before a row is
    // sent.
    if (reload_ && lock.count > 0) {
      const std::string r = link_.delete_all_pcodes();
      if (r != "0" && r != "2") stop(r);
    }
    for (size_t i = 0; i < rows.size() && locked_ && !stop_ && !link_.offline(); ++i) one(rows[i]);
    // Taken before the unlock, so a link lost during the unlock does not turn a finished run into
    // a failed one.
    const bool done = locked_ && !stop_ && !link_.offline();
    if (locked_) lock_.lock_controller("UnLock", "pcodes");
    return done;
  }

 private:
  // The search decides between creating and rewriting: an "A" whose code the controller already
  // holds with 2 positions is not created again, but its positions are deleted and written anew.
  // An action other than "A", "C" or "D" leaves the row as it is.
  void one(uint32_t recno) {
    ctrlpcde_.go(recno);
    const std::string action = text::trim(ctrlpcde_.field("action").asText());
    const std::string code = text::trim(ctrlpcde_.field("pcode").asText());
    std::string address = text::trim(ctrlpcde_.field("address").asText());
    bool found = false;
    int positions = 0;
    if (!reload_ && (action == "A" || action == "C" || action == "D")) {
      // Level 0 for an add keeps `find_pcode` from using a stored address, so the code is looked
      // up from the top.
      const PcodeReply r = link_.find_pcode(code, action == "A" ? 0 : c_.level, address);
      if (r.result == "0") {
        found = true;
        positions = r.positions;
        ctrlpcde_.go(recno);
        ctrlpcde_.replace("address", Value::text(text::trim(r.address)));
      } else if (r.result != "2" && r.result != "8") {
        // "2" and "8" pass as not found; other results, an empty one included, end the run.
        return stop(r.result);
      }
    }
    if (action == "A" || action == "C") return write(recno, code, found, positions);
    if (action == "D") return remove(recno, code, found);
  }

  // A code already there loses its positions, a missing one is created. `completed` turns true
  // only after the last position went in, so a row that stops halfway stays pending, and a later
  // run can find the code and rewrite it.
  void write(uint32_t recno, const std::string& code, bool found, int positions) {
    std::string result = "0";
    if (found && positions > 0) {
      result = link_.delete_positions();
    } else if (!found) {
      const PcodeReply made = link_.create_pcode(code);
      result = made.result;
      ctrlpcde_.go(recno);
      if (result == "0" || result == "3") ctrlpcde_.replace("address", Value::text(text::trim(made.address)));
    }
    ctrlpcde_.go(recno);
    if (result == "6") {
      // The row is left as a change still to be sent, not as an add, and the run stops.
      ctrlpcde_.replace({{"action", Value::text("C")}, {"completed", Value::logical(false)}});
      return stop(result);
    }
    if (!outcome(result, true)) return;
    for (const Position& p : stored_positions(ctrlposn_, c_.machine, code))
      if (!outcome(link_.create_position(p.first, p.second), false)) return;
    ctrlpcde_.go(recno);
    ctrlpcde_.replace("completed", Value::logical(true));
  }

  // The table rows go only once the controller has deleted the code or did not hold it; a failed
  // delete leaves them for a later run.
  void remove(uint32_t recno, const std::string& code, bool found) {
    if (found) {
      const std::string r = link_.delete_pcode(code);
      if (r != "0" && r != "2") return stop(r);
    }
    remove_positions(ctrlposn_, c_.machine, code);
    ctrlpcde_.go(recno);
    ctrlpcde_.deleteRecord();
  }

  // "0" goes on ("3" too after a create or a delete of positions); a memory result lowers
  // the controller's memory; anything else stops.
  bool outcome(const std::string& result, bool none_ok) {
    if (result == "0" || (none_ok && result == "3")) return true;
    if (result == "4" || result == "5") lower_memory(e_, poll_, c_.machine, result);
    stop(result);
    return false;
  }
  // Only sets flags, which `run` tests between rows; the calling method has to return by itself.
  void stop(const std::string& result) {
    if (result == "1") locked_ = false;  // taken back by the operator: no unlock
    stop_ = true;
  }

  link::vycomm& e_;
  Chosen c_;
  bool reload_;
  table::WorkArea &ctrlpcde_, &ctrlposn_, &poll_;
  PcodeLink link_;
  orders::Controller lock_;
  // `locked_` holds from a granted lock until a result "1", and `run` unlocks only while it is
  // set.
  bool locked_ = false, stop_ = false;
};

// A full reload: every row becomes a pending add with no address; rows waiting for deletion
// go, with their positions, since the reload clears the controller first.
void mark_reload(table::WorkArea& ctrlpcde, table::WorkArea& ctrlposn, double machine) {
  // The marks are written before anything is sent, so an interrupted reload leaves its remaining
  // rows as pending adds.
  for (uint32_t recno : code_rows(ctrlpcde, machine)) {
    ctrlpcde.go(recno);
    if (text::trim(ctrlpcde.field("action").asText()) == "D") {
      remove_positions(ctrlposn, machine, ctrlpcde.field("pcode").asText());
      ctrlpcde.go(recno);
      ctrlpcde.deleteRecord();
      continue;
    }
    ctrlpcde.replace({{"action", Value::text("A")}, {"completed", Value::logical(false)}, {"address", Value::text("")}});
  }
}

}  // namespace

// With `machine` given, that controller is reloaded in full; without it, the pending rows of the
// whole group are sent. The message returned is that of the first controller that failed, and the
// others are still tried.
std::string update_pcodes(link::vycomm& e, std::optional<double> machine) {
  const std::string saved = e.activity();
  e.updatevalue("Updating Controller Product Codes");
  std::string result = "T";
  {
    frame::TableUse poll(e.program, e.session, "poll", std::string("machine"));
    frame::TableUse ctrlpcde(e.program, e.session, "ctrlpcde", std::string("machine"));
    frame::TableUse ctrlposn(e.program, e.session, "ctrlposn", std::string("pcode"));
    if (poll.ok() && ctrlpcde.ok() && ctrlposn.ok()) {
      // Chosen first and worked on afterwards, since a run hands `poll` to `lower_memory` and the
      // loop must not depend on its place.
      std::vector<Chosen> chosen;
      for (poll->goTop(); !poll->eof(); poll->skip()) {
        const double m = poll->field("machine").asNumber();
        if ((machine ? m == *machine : in_group(m, e.commgroup)) && eligible(poll.area()))
          chosen.push_back({m, poll->field("uart_ver").asNumber()});
      }
      if (machine && !chosen.empty()) mark_reload(ctrlpcde.area(), ctrlposn.area(), *machine);
      for (const Chosen& c : chosen) {
        // A controller without a poll row, or at the error limit, gets no frames and its rows stay
        // pending.
        link::PollRow* row = e.poll_row(c.machine);
        if (!row || row->Err_Count >= e.Max_Err_Count) {
          result = result == "T" ? frame::translatemessage(kNotSent, {machine_text(c.machine)}) : result;
          continue;
        }
        std::vector<uint32_t> rows;
        for (uint32_t recno : code_rows(ctrlpcde.area(), c.machine)) {
          ctrlpcde->go(recno);
          if (!ctrlpcde->field("completed").asLogical()) rows.push_back(recno);
        }
        if (rows.empty()) continue;
        // `PcodeSend` is cleared only after a complete run; a partial one leaves it as it was.
        if (PcodeRun(e, c, machine.has_value(), ctrlpcde.area(), ctrlposn.area(), poll.area()).run(rows))
          row->PcodeSend = false;
        else if (result == "T")
          result = frame::translatemessage(kNotSent, {machine_text(c.machine)});
      }
    }
  }
  e.restorevalue(saved);
  return result;
}

namespace {

struct HeldCode {
  std::string code, address;
  bool pending = false;  // the row has an action waiting: it is only marked found
  std::vector<Position> positions;
};

// Brings the tables in line with a complete upload. If they hold K1 and K2 as completed and K3 as
// a pending add, and the controller lists K1 and K4, then K1 is rewritten, K4 appended, K2 deleted
// with its positions, and K3 kept.
void store_codes(table::WorkArea& ctrlpcde, table::WorkArea& ctrlposn, double machine,
                 const std::vector<HeldCode>& held) {
  const std::vector<uint32_t> before = code_rows(ctrlpcde, machine);
  const auto row_of = [&](const std::string& code) -> uint32_t {
    for (uint32_t recno : before) {
      ctrlpcde.go(recno);
      if (!ctrlpcde.isDeleted() && text::trim(ctrlpcde.field("pcode").asText()) == code) return recno;
    }
    return 0;
  };
  for (uint32_t recno : before) {
    ctrlpcde.go(recno);
    ctrlpcde.replace("found", Value::logical(false));
  }
  std::vector<uint32_t> seen;
  for (const HeldCode& h : held) {
    const uint32_t recno = row_of(h.code);
    if (recno) seen.push_back(recno);
    // The waiting action and the stored positions stay untouched, so the change can still be sent.
    if (h.pending) {
      ctrlpcde.go(recno);
      ctrlpcde.replace("found", Value::logical(true));
      continue;
    }
    remove_positions(ctrlposn, machine, h.code);
    for (const Position& p : h.positions)
      ctrlposn.append({{"pcode", Value::text(h.code)},
                       {"machine", Value::number(machine)},
                       {"axis_id", Value::number(p.first)},
                       {"position", Value::number(p.second)}});
    // "*" is not an action that `PcodeRun` acts on, and `completed` keeps the row out of the next
    // send.
    const std::vector<std::pair<std::string, Value>> values = {
        {"pcode", Value::text(h.code)},          {"machine", Value::number(machine)},
        {"positions", Value::number(static_cast<double>(h.positions.size()))},
        {"action", Value::text("*")},            {"completed", Value::logical(true)},
        {"found", Value::logical(true)},         {"dont_save", Value::logical(false)},
        {"status", Value::text("P")},            {"address", Value::text(text::trim(h.address))}};
    if (recno) {
      ctrlpcde.go(recno);
      ctrlpcde.replace(values);
    } else {
      ctrlpcde.append(values);
    }
  }
  for (uint32_t recno : before) {
    ctrlpcde.go(recno);
    // An unseen row that is not completed is still waiting to be sent, so it stays.
    if (std::find(seen.begin(), seen.end(), recno) != seen.end() || !ctrlpcde.field("completed").asLogical()) continue;
    const std::string code = ctrlpcde.field("pcode").asText();
    remove_positions(ctrlposn, machine, code);
    ctrlpcde.go(recno);
    ctrlpcde.deleteRecord();
  }
}

}  // namespace

// Collects the codes and positions in `held` under the lock and touches the tables only at the
// end, so a broken upload changes no row.
std::string get_pcodes(link::vycomm& e, double machine) {
  const std::string saved = e.activity();
  int message = kIncomplete;
  {
    frame::TableUse poll(e.program, e.session, "poll", std::string("machine"));
    frame::TableUse ctrlpcde(e.program, e.session, "ctrlpcde", std::string("machine"));
    frame::TableUse ctrlposn(e.program, e.session, "ctrlposn", std::string("pcode"));
    // `served` comes first because the level and model tests read the row that `poll` stands on
    // after it. The returns from here to the lock test need no `restorevalue`, as the status line
    // has not been changed yet.
    if (!poll.ok() || !ctrlpcde.ok() || !ctrlposn.ok() || !served(e, poll.area(), machine) ||
        orders::levelCode(poll->field("uart_ver").asNumber()) < kPcodeLevel ||
        !multi_axis(poll->field("model").asText(), true))
      return frame::translatemessage(kNotServed);
    orders::Controller c(e, machine, poll->field("uart_ver").asNumber());
    const orders::LockReply lock = c.lock_controller("Lock", "pcodes");
    if (!granted(lock)) return frame::translatemessage(kHeld);
    e.updatevalue("Getting Product Codes for Machine ", machine_text(machine));
    PcodeLink link(e, machine);
    std::vector<HeldCode> held;
    bool locked = true, failed = false;
    int current = 1;
    for (int i = 1; i <= lock.count && !failed && !link.offline(); ++i) {
      const PcodeReply at = link.index_pcodes(i, current);
      if (at.result == "1") locked = false;
      if (at.result != "0") break;
      HeldCode h{text::rtrim(at.code), at.address, false, {}};
      for (uint32_t recno : code_rows(ctrlpcde.area(), machine)) {
        ctrlpcde->go(recno);
        if (text::trim(ctrlpcde->field("pcode").asText()) == text::trim(h.code))
          h.pending = !ctrlpcde->field("completed").asLogical();
      }
      int position = 1;
      for (int p = 1; p <= at.positions && !h.pending && !failed; ++p) {
        const PositionReply step = link.index_positions(p, position);
        // A failed step gives an empty `PositionRead`, whose result is not "0", so the upload
        // fails without asking for the position.
        const PositionRead r = step.result == "0" ? link.bpl_command() : PositionRead{};
        if (step.result == "1" || r.result == "1") locked = false;
        if (r.result != "0") failed = true;
        else h.positions.emplace_back(r.axis, r.position);
      }
      if (!failed) held.push_back(std::move(h));
    }
    // With 3 codes expected and 2 read, the tables stay as they were. A controller with no codes
    // passes with 0 of 0, and `store_codes` then deletes the completed rows.
    if (static_cast<int>(held.size()) == lock.count && locked && !link.offline()) {
      store_codes(ctrlpcde.area(), ctrlposn.area(), machine, held);
      message = 0;
    } else if (!locked) {
      message = kHeld;
    }
    // The lock is given back after the tables are written; once a "1" has ended it, no unlock is
    // sent.
    if (locked) c.lock_controller("UnLock", "pcodes");
  }
  e.restorevalue(saved);
  return message ? frame::translatemessage(message) : "T";
}

}  // namespace vy::machinedata
