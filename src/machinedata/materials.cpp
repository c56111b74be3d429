// The material download, upload, clean-up and delete-all.
#include "machinedata/materials.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "frame/tables.h"
#include "frame/texts.h"
#include "link/vycomm.h"
#include "machinedata/machinelink.h"
#include "machinedata/materiallink.h"
#include "orders/exchange.h"
#include "orders/fields.h"
#include "platform/expr/format.h"
#include "platform/text/text.h"

namespace vy::machinedata {

namespace {

// Message numbers for frame::translatemessage. They become text only on return, so 0 is free to
// mean success in get_materials.
constexpr int kNotServed = 10177, kNoMachine = 10182, kIncomplete = 10269, kHeld = 10270, kNotDeleted = 10400;
constexpr int kMaterialLevel = 305;
constexpr size_t kRowsKept = 100;
constexpr double kAgeMinutes = 1440;

// The `matlfind` key: the machine in three digits, then the code in its field's width.
std::string matl_key(double machine, const std::string& code) {
  char text[40];
  // The code is padded or cut to exactly 20 characters, so machine 7 with code "OAK" gives
  // "007OAK" followed by 17 blanks. Both sides of a seek need this same width.
  std::snprintf(text, sizeof text, "%03d%-20.20s", static_cast<int>(machine) % 1000, text::trim(code).c_str());
  return text;
}

// The braces follow the member order of Material: code, width, thickness, colour, description. The
// code is trimmed because write compares it directly with the one the controller reports.
Material material_of(table::WorkArea& a) {
  return {text::trim(a.field("material").asText()), a.field("width").asNumber(), a.field("thickness").asNumber(),
          text::trim(a.field("color").asText()), text::trim(a.field("descript").asText())};
}

// The machine's rows (`ctrlmatl` on `machine`) that `keep` accepts, in the order they were added.
template <class Keep>
std::vector<uint32_t> machine_rows(table::WorkArea& ctrlmatl, double machine, Keep keep) {
  ctrlmatl.setOrder("machine");
  std::vector<uint32_t> rows;
  // The seek lands on the first row of the machine and the walk ends at the first row of another
  // one, which works only while the "machine" order is set.
  for (bool on = ctrlmatl.seek(Value::number(machine)); on && !ctrlmatl.eof(); ctrlmatl.skip()) {
    if (ctrlmatl.field("machine").asNumber() != machine) break;
    if (!ctrlmatl.isDeleted() && keep()) rows.push_back(ctrlmatl.recno());
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

// One controller's pending rows under its material lock.
class MaterialRun {
 public:
  // An object serves a single run, since stop_ is never cleared; update_materials makes a new one
  // for each controller.
  MaterialRun(link::vycomm& e, double machine, double level, table::WorkArea& ctrlmatl, table::WorkArea& poll)
      : e_(e), machine_(machine), level_(level), ctrlmatl_(ctrlmatl), poll_(poll), link_(e, machine),
        lock_(e, machine, level) {}

  // Takes the lock, works through the rows in order and gives the lock back. The first stop ends
  // the whole list, and the rows not reached stay pending for a later run. After a result "1"
  // locked_ is false and no unlock is sent.
  void run(const std::vector<uint32_t>& pending) {
    locked_ = granted(lock_.lock_controller("Lock", "Materials"));
    if (!locked_) return;
    for (size_t i = 0; i < pending.size() && locked_ && !stop_ && !link_.offline(); ++i) one(pending[i]);
    if (locked_) lock_.lock_controller("UnLock", "Materials");
  }

 private:
  // The controller is searched first whatever the action, because both branches depend on whether
  // the material is there. The search also makes a found material the current one, which the read
  // and the delete that follow rely on.
  void one(uint32_t recno) {
    ctrlmatl_.go(recno);
    const std::string action = text::trim(ctrlmatl_.field("action").asText());
    const Material wanted = material_of(ctrlmatl_);
    bool found = false;
    if (!search(recno, wanted.code, found)) return;
    if (action == "A" || action == "C") return write(recno, wanted, found);
    if (action == "D") return remove(recno, wanted.code, found);
  }

  // False when the work on this controller stops.
  bool search(uint32_t recno, const std::string& code, bool& found) {
    ctrlmatl_.go(recno);
    const std::string stored = text::trim(ctrlmatl_.field("address").asText());
    for (int tries = 0; tries < orders::kExchangeCap && !link_.offline(); ++tries) {
      // find_material overwrites the address it is given, so each try starts again from the stored
      // one.
      std::string address = stored;
      const MaterialIndex r = link_.find_material(code, level_, address);
      if (r.result == "2" || r.result == "8") return true;
      if (r.result != "0") return stop(r.result);
      // A hit counts only with an address, which is stored at once for the next direct search.
      // Without one the search is repeated, up to orders::kExchangeCap times or until the link is
      // off line.
      if (!text::trim(r.address).empty()) {
        found = true;
        // Going to the row again before a write makes it land on this record, wherever the area
        // was left by the exchange.
        ctrlmatl_.go(recno);
        ctrlmatl_.replace("address", Value::text(text::trim(r.address)));
        return true;
      }
      // Found without an address: one link failure on top of the count before the reply.
      if (link::PollRow* row = e_.poll_row(machine_)) row->Err_Count = row->L_err_count + 1;
    }
    return stop("");
  }

  // Brings the controller to the wanted values. If it already holds them, the row is completed
  // without sending anything; if it holds others, the old material is deleted before the new one
  // is created. At a stop `completed` is not set, so the row is tried again in a later run.
  void write(uint32_t recno, const Material& wanted, bool found) {
    if (found) {
      // A material held with other values is made again with the wanted ones.
      const MaterialRead held = link_.nl_command();
      if (held.result == "1") return void(stop("1"));
      if (held.result != "0") return void(stop(held.result));
      if (held.material.code == wanted.code && same_values(held.material, wanted)) return complete(recno);
      const std::string gone = link_.delete_material(wanted.code);
      // "2" is accepted beside "0": the material is not there any more, which is all the create
      // needs.
      if (gone != "0" && gone != "2") return void(stop(gone));
    }
    const MaterialIndex made = link_.create_material(wanted, level_);
    ctrlmatl_.go(recno);
    // The row is kept pending as a change and the run ends. The lock is still held here, so run
    // gives it back.
    if (made.result == "6") {
      ctrlmatl_.replace("action", Value::text("C"));
      return void(stop("6"));
    }
    // A memory result is first passed to lower_memory with the poll table, then ends the run at
    // the next test, because neither "4" nor "5" is accepted there.
    if (made.result == "4" || made.result == "5") lower_memory(e_, poll_, machine_, made.result);
    if (made.result != "0" && made.result != "3") return void(stop(made.result));
    ctrlmatl_.go(recno);
    ctrlmatl_.replace("address", Value::text(text::trim(made.address)));
    complete(recno);
  }

  void complete(uint32_t recno) {
    ctrlmatl_.go(recno);
    ctrlmatl_.replace("completed", Value::logical(true));
  }

  // The row is deleted from the table only once the material is known to be gone: the search did
  // not find it, or the delete gave "0" or "2". Any other result leaves the row for a later run.
  void remove(uint32_t recno, const std::string& code, bool found) {
    if (found) {
      const std::string r = link_.delete_material(code);
      if (r != "0" && r != "2") return void(stop(r));
    }
    ctrlmatl_.go(recno);
    ctrlmatl_.deleteRecord();
  }

  // Always returns false, so that search can end with it directly; the void methods discard the
  // value.
  bool stop(const std::string& result) {
    if (result == "1") locked_ = false;  // taken back by the operator: no unlock
    stop_ = true;
    return false;
  }

  link::vycomm& e_;
  double machine_, level_;
  table::WorkArea &ctrlmatl_, &poll_;
  MaterialLink link_;
  orders::Controller lock_;
  bool locked_ = false, stop_ = false;
};

struct Keeper {
  double machine = 0, level = 0;
};

// Active, above 20 % memory, level 3.05 or more, in the comm group, a multi-axis model.
std::vector<Keeper> keepers(link::vycomm& e, table::WorkArea& poll) {
  // Machine and level are copied out, so the callers do not depend on where the poll table stands
  // while they work on a controller.
  std::vector<Keeper> out;
  for (poll.goTop(); !poll.eof(); poll.skip()) {
    const double machine = poll.field("machine").asNumber(), level = poll.field("uart_ver").asNumber();
    if (poll.isDeleted() || !poll.field("active").asLogical() ||
        expr::valText(poll.field("memory_prc").asText()) <= 20 || orders::levelCode(level) < kMaterialLevel ||
        !in_group(machine, e.commgroup) || !multi_axis(poll.field("model").asText(), true))
      continue;
    out.push_back({machine, level});
  }
  return out;
}

// A machine without a poll row counts as off line, as does one whose error count has reached the
// maximum.
bool on_line(link::vycomm& e, double machine) {
  const link::PollRow* row = e.poll_row(machine);
  return row && row->Err_Count < e.Max_Err_Count;
}

}  // namespace

// Runs the pending rows of each suitable controller, then works out afresh whether work is left.
// If a table cannot be opened, Materials_To_Update keeps its value.
void update_materials(link::vycomm& e) {
  const std::string saved = e.activity();
  e.updatevalue("Updating Controller Materials");
  {
    frame::TableUse poll(e.program, e.session, "poll", std::string("machine"));
    frame::TableUse ctrlmatl(e.program, e.session, "ctrlmatl", std::string("machine"));
    if (poll.ok() && ctrlmatl.ok()) {
      // Pending means not completed, whatever the action. The rows are read again at each call, so
      // the second pass sees what the runs have completed or deleted.
      const auto pending = [&](double machine) {
        return machine_rows(ctrlmatl.area(), machine, [&] { return !ctrlmatl->field("completed").asLogical(); });
      };
      for (const Keeper& k : keepers(e, poll.area())) {
        if (!on_line(e, k.machine)) continue;
        const std::vector<uint32_t> rows = pending(k.machine);
        if (!rows.empty()) MaterialRun(e, k.machine, k.level, ctrlmatl.area(), poll.area()).run(rows);
      }
      e.pending.Materials_To_Update = false;
      // This pass does not ask on_line: a controller skipped for its errors still keeps the flag
      // set while it has pending rows.
      for (const Keeper& k : keepers(e, poll.area()))
        if (!pending(k.machine).empty()) e.pending.Materials_To_Update = true;
    }
  }
  e.restorevalue(saved);
}

namespace {

struct HeldMaterial {
  Material material;
  std::string address;
};

// Writes a complete upload: pending rows only marked found, the others written from the
// controller, then the completed rows it no longer holds removed.
void store_upload(table::WorkArea& ctrlmatl, table::WorkArea& master, double machine,
                  const std::vector<HeldMaterial>& held) {
  // Clearing the marks first lets the last step tell the rows seen in this upload from those left
  // over from an earlier one.
  for (uint32_t recno : machine_rows(ctrlmatl, machine, [] { return true; })) {
    ctrlmatl.go(recno);
    ctrlmatl.replace("found", Value::logical(false));
  }
  ctrlmatl.setOrder("matlfind");
  for (const HeldMaterial& h : held) {
    const Material& m = h.material;
    const bool row = ctrlmatl.seek(Value::text(matl_key(machine, m.code)));
    // A pending row holds a change not yet sent. Overwriting it with the controller's values would
    // lose that change, so only the mark is set.
    if (row && !ctrlmatl.field("completed").asLogical()) {
      ctrlmatl.replace("found", Value::logical(true));
      continue;
    }
    // A code known to the master table becomes a temporary row ("T", `dont_save` true) with the
    // master's gauge; an unknown one gets "P" and gauge 0. Only `dont_save` rows are later stamped
    // and marked for deletion by the clean-up.
    const bool known = master.seek(Value::text(m.code));
    const std::vector<std::pair<std::string, Value>> values = {
        {"material", Value::text(m.code)},
        {"machine", Value::number(machine)},
        {"width", Value::number(m.width)},
        {"thickness", Value::number(m.thickness)},
        {"color", Value::text(m.colour)},
        {"descript", Value::text(m.description)},
        {"action", Value::text("*")},
        {"completed", Value::logical(true)},
        {"found", Value::logical(true)},
        {"dont_save", Value::logical(known)},
        {"status", Value::text(known ? "T" : "P")},
        {"address", Value::text(text::trim(h.address))},
        {"gauge", Value::number(known ? master.field("gauge").asNumber() : 0)}};
    if (row)
      ctrlmatl.replace(values);
    else
      ctrlmatl.append(values);
  }
  // Pending rows are left out here too, so an add the controller has not received yet survives the
  // upload.
  for (uint32_t recno : machine_rows(ctrlmatl, machine, [&] {
         return !ctrlmatl.field("found").asLogical() && ctrlmatl.field("completed").asLogical();
       })) {
    ctrlmatl.go(recno);
    ctrlmatl.deleteRecord();
  }
}

}  // namespace

// Reads the list into memory and touches the table only after the last material. With a count of 3
// and a failure at the third, `held` has 2 entries, nothing is written and the message stays
// 10269.
std::string get_materials(link::vycomm& e, double machine) {
  const std::string saved = e.activity();
  int message = kIncomplete;
  {
    frame::TableUse poll(e.program, e.session, "poll", std::string("machine"));
    frame::TableUse ctrlmatl(e.program, e.session, "ctrlmatl", std::string("machine"));
    frame::TableUse master(e.program, e.session, "material", std::string("material"));
    // The order of the tests matters: the poll fields are read only after the tables are open and
    // `served` has accepted the machine.
    if (!poll.ok() || !ctrlmatl.ok() || !master.ok() || !served(e, poll.area(), machine) ||
        orders::levelCode(poll->field("uart_ver").asNumber()) < kMaterialLevel ||
        !multi_axis(poll->field("model").asText(), false))
      return frame::translatemessage(kNotServed);
    const double level = poll->field("uart_ver").asNumber();
    orders::Controller c(e, machine, level);
    const orders::LockReply lock = c.lock_controller("Lock", "Materials");
    if (!granted(lock)) return frame::translatemessage(kHeld);
    e.updatevalue("Getting Material Codes for Machine ", machine_text(machine));
    MaterialLink link(e, machine);
    std::vector<HeldMaterial> held;
    bool locked = true;
    int current = 1;
    for (int i = 1; i <= lock.count && !link.offline(); ++i) {
      // `current` is passed by reference and carried from step to step, so each walk starts from
      // the position the last one reached.
      const MaterialIndex at = link.index_materials(i, current, level);
      if (at.result == "1") locked = false;
      // A good result at another position also ends the loop; otherwise one material could be
      // stored twice and another missed.
      if (at.result != "0" || current != i) break;
      const MaterialRead r = link.nl_command();
      if (r.result == "1") locked = false;
      if (r.result != "0") break;
      held.push_back({r.material, r.address});
    }
    // A count of 0 passes this test as well: the completed rows of the machine are then removed,
    // though the caller still gets message 10269.
    if (static_cast<int>(held.size()) == lock.count && locked && !link.offline()) {
      store_upload(ctrlmatl.area(), master.area(), machine, held);
      message = held.empty() ? kIncomplete : 0;
    } else if (!locked) {
      message = kHeld;
    }
    if (locked) c.lock_controller("UnLock", "Materials");
  }
  e.restorevalue(saved);
  return message ? frame::translatemessage(message) : "T";
}

// Stamps temporary rows whose machine and material appear together in no order. The stamp starts
// the waiting time that find_unneeded_materials measures.
void mark_unneeded_materials(link::vycomm& e) {
  const std::string saved = e.activity();
  e.updatevalue("Marking Un-Needed Materials");
  {
    frame::TableUse schedule(e.program, e.session, "schedule", std::string(), std::string());
    frame::TableUse ctrlmatl(e.program, e.session, "ctrlmatl", std::string());
    if (schedule.ok() && ctrlmatl.ok()) {
      // Every order of any status counts; the orders do not change during the pass.
      std::set<std::pair<double, std::string>> used;
      for (schedule->goTop(); !schedule->eof(); schedule->skip())
        if (!schedule->isDeleted())
          used.emplace(schedule->field("machine").asNumber(), text::trim(schedule->field("material").asText()));
      const double now = std::floor(e.now_minutes());
      for (ctrlmatl->goTop(); !ctrlmatl->eof(); ctrlmatl->skip()) {
        // A row already stamped is passed over, so its age counts from the first time it was found
        // unused, not from the latest pass.
        if (ctrlmatl->isDeleted() || !ctrlmatl->field("dont_save").asLogical() ||
            ctrlmatl->field("minutes").asNumber() != 0)
          continue;
        const std::pair<double, std::string> key{ctrlmatl->field("machine").asNumber(),
                                                 text::trim(ctrlmatl->field("material").asText())};
        if (!used.contains(key)) ctrlmatl->replace("minutes", Value::number(now));
      }
    }
  }
  e.restorevalue(saved);
}

// Works in two walks: the first counts rows per machine, the second picks aged temporary rows
// until the machine is down to kRowsKept. Nothing is sent from here; the picked rows become
// pending deletes for update_materials.
void find_unneeded_materials(link::vycomm& e) {
  const std::string saved = e.activity();
  e.updatevalue("Finding Un-Needed Material Codes");
  {
    frame::TableUse ctrlmatl(e.program, e.session, "ctrlmatl", std::string());
    if (ctrlmatl.ok()) {
      const double limit = e.now_minutes() - kAgeMinutes;
      const auto aged = [&] {
        // Zero means never stamped and must not pass as very old. The age limit is 1440 minutes,
        // one day.
        const double stamp = ctrlmatl->field("minutes").asNumber();
        return stamp > 0 && stamp < limit;
      };
      // The run's own work list, per machine: its rows, and those aged.
      struct Mark {
        size_t matlCount = 0, MarkCount = 0;
      };
      std::map<double, Mark> marks;
      for (ctrlmatl->goTop(); !ctrlmatl->eof(); ctrlmatl->skip()) {
        if (ctrlmatl->isDeleted()) continue;
        Mark& m = marks[ctrlmatl->field("machine").asNumber()];
        ++m.matlCount;
        if (aged()) ++m.MarkCount;
      }
      // Machines with 100 rows or fewer drop out, so their aged rows stay.
      std::erase_if(marks, [](const auto& kv) { return kv.second.matlCount <= kRowsKept; });
      ctrlmatl->setOrder("minutes");
      std::vector<uint32_t> marked;
      for (ctrlmatl->goTop(); !ctrlmatl->eof() && !marks.empty(); ctrlmatl->skip()) {
        if (ctrlmatl->isDeleted() || !ctrlmatl->field("dont_save").asLogical() || !aged()) continue;
        auto it = marks.find(ctrlmatl->field("machine").asNumber());
        if (it == marks.end()) continue;
        marked.push_back(ctrlmatl->recno());
        // With 103 rows and 5 aged, the counts go to 102 and 4, then 101 and 3, then 100, where
        // the machine drops out: three rows are marked and two aged ones stay. With 150 rows and 2
        // aged, the second count ends it instead.
        if (--it->second.matlCount <= kRowsKept || --it->second.MarkCount == 0) marks.erase(it);
      }
      // Written after the walk: the rows keep their place in the order while it runs.
      for (uint32_t recno : marked) {
        ctrlmatl->go(recno);
        // Clearing `completed` is what makes the row pending; `remove` deletes it from the table
        // once the controller no longer holds the material.
        ctrlmatl->replace({{"action", Value::text("D")}, {"completed", Value::logical(false)}});
        e.pending.Materials_To_Update = true;
      }
    }
  }
  e.restorevalue(saved);
}

// Works on the controller alone; the rows of `ctrlmatl` are not changed here.
std::string delete_all_materials(link::vycomm& e, double machine) {
  const std::string m = machine_text(machine);
  const std::string saved = e.activity();
  e.updatevalue("Deleting Controller Materials");
  std::string result = "T";
  {
    frame::TableUse poll(e.program, e.session, "poll", std::string("machine"));
    if (!poll.ok() || !poll->seek(Value::number(machine))) {
      result = frame::translatemessage(kNoMachine, {m});
    } else {
      orders::Controller c(e, machine, poll->field("uart_ver").asNumber());
      if (!granted(c.lock_controller("Lock", "Materials"))) {
        result = frame::translatemessage(kHeld);
      } else {
        const std::string r = MaterialLink(e, machine).delete_all();
        if (r != "0" && r != "2") result = frame::translatemessage(kNotDeleted, {m});
        // The lock is given back after a failed delete too, except after "1", when the operator
        // already has it.
        if (r != "1") c.lock_controller("UnLock", "Materials");
      }
    }
  }
  e.restorevalue(saved);
  return result;
}

}  // namespace vy::machinedata
