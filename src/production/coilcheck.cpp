/*
 * Checks a loaded coil against the inventory tables, tells the controller the verdict, and carries
 * unfinished checks forward until they settle. CoilValidation chooses between the SQL check and
 * check_coil; the latter reads the current `poll` row, talks to the controller under a lock and
 * records the outcome through set_pending. Whether a check settled is read from the pending coil
 * in the poll array, not from the result code. Once it is empty, settle_pending_rows writes the
 * result into the production history. The helpers open tables and change the selected work area,
 * so the entry points put the caller's area back.
 */
#include "production/coilcheck.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "frame/folder.h"
#include "frame/tables.h"
#include "frame/units.h"
#include "link/supervision.h"
#include "link/vycomm.h"
#include "orders/exchange.h"
#include "orders/fields.h"
#include "platform/expr/format.h"
#include "platform/table/session.h"
#include "platform/text/text.h"
#include "production/production.h"
#include "production/recordsteps.h"
#include "settings/settings.h"

namespace vy::production {

namespace {

using text::trim;
using Values = std::vector<std::pair<std::string, Value>>;

constexpr size_t kCoilWidth = 11;  // coils.invcoil

// A machine without a row in the poll array counts as off line, so loops that wait for an answer
// end for it too.
bool offline(link::vycomm& e, double machine) {
  const link::PollRow* row = e.poll_row(machine);
  return !row || row->Err_Count >= e.Max_Err_Count;
}

// Nothing means the port reported an error; an empty string is still a reply, which the callers
// judge by its form.
std::optional<std::string> transmit(link::vycomm& e, double machine, const std::string& command) {
  link::PortObject& port = *e.Rs485;
  std::string reply = port.transmit(machine, command, static_cast<int>(e.Std_Timeout));
  if (port.Last_Error != 0) return std::nullopt;
  return reply;
}

// Keeps the poll array and the `poll` table in step, the array holding the coil padded to 11
// characters. An empty coil clears both but leaves retrycheckcoil alone, because another
// controller may still be waiting.
void set_pending(link::vycomm& e, table::WorkArea& poll, const std::string& coil) {
  std::string padded = coil.substr(0, kCoilWidth);
  padded.resize(kCoilWidth, ' ');
  if (link::PollRow* row = e.poll_row(poll.field("machine").asNumber())) row->checkcoil = coil.empty() ? "" : padded;
  poll.replace("checkcoil", Value::text(coil));
  if (!coil.empty()) e.pending.retrycheckcoil = true;
}

// Another controller's `poll` row (any comm group) holds the coil.
bool in_use_elsewhere(link::vycomm& e, double machine, const std::string& coil) {
  // Without this an empty coil would match each other controller that has none loaded.
  if (coil.empty()) return false;
  frame::TableUse poll(e.program, e.session, "poll", std::nullopt, std::string(""));
  if (!poll.ok()) return false;
  for (poll->goTop(); !poll->eof(); poll->skip())
    if (poll->field("machine").asNumber() != machine && trim(poll->field("invcoil").asText()) == coil) return true;
  return false;
}

// Inventory facts of one coil: `remaining` is the unused length and `lbft` the weight per foot of
// the starting length. With `found` false the other members keep their defaults.
struct Coil {
  bool found = false, complete = false;
  std::string material;
  double remaining = 0, lbft = 0;
};

// The key is padded to the index width before the seek. With l_start 5000, l_used 3200, nex_scrap
// 50, ex_scrap 30 and oth_adjst 20, remaining is 5000 - 3300 = 1700; a weight of 10000 gives lbft
// 2. A zero l_start gives lbft 0 instead of a division by zero.
Coil look_up(link::vycomm& e, const std::string& coil) {
  Coil c;
  frame::TableUse coils(e.program, e.session, "coils", std::string("invcoil"));
  std::string key = coil.substr(0, kCoilWidth);
  key.resize(kCoilWidth, ' ');
  if (!coils.ok() || coil.empty() || !coils->seek(Value::text(key))) return c;
  const auto n = [&](const char* f) { return coils->field(f).asNumber(); };
  c.found = true;
  c.material = trim(coils->field("material").asText());
  c.complete = trim(coils->field("status").asText()) == "C";
  c.remaining = n("l_start") - (n("l_used") + n("nex_scrap") + n("ex_scrap") + n("oth_adjst"));
  c.lbft = n("l_start") != 0 ? n("weight") / n("l_start") : 0;
  return c;
}

// The direction matters: the row must list the order's material as an option of the coil's
// material, not the other way round.
bool substitute(link::vycomm& e, const std::string& coil_material, const std::string& order_material) {
  frame::TableUse m(e.program, e.session, "matloptn");
  if (!m.ok()) return false;
  for (m->goTop(); !m->eof(); m->skip())
    if (trim(m->field("material").asText()) == coil_material && trim(m->field("optnmatl").asText()) == order_material)
      return true;
  return false;
}

// Feet to run (MACHINE) and scheduled (SCHED, SEQD) of the material on the controller.
std::pair<double, double> lengths(link::vycomm& e, double machine, const std::string& material) {
  double to_run = 0, scheduled = 0;
  frame::TableUse s(e.program, e.session, "schedule", std::string(""), std::string(""));
  if (!s.ok()) return {0, 0};
  for (s->goTop(); !s->eof(); s->skip()) {
    if (s->field("machine").asNumber() != machine || s->field("hold").asLogical()) continue;
    const std::string m = trim(s->field("material").asText());
    // Materials are compared over the shorter of the two names, so "GALV26" on the coil also
    // counts schedule rows for "GALV26-RED". Rows on hold were left out above.
    const size_t n = std::min(m.size(), material.size());
    if (m.compare(0, n, material, 0, n) != 0) continue;
    const std::string status = trim(s->field("status").asText());
    const double left = s->field("footage").asNumber() - s->field("foots_used").asNumber();
    if (status == "MACHINE") to_run += left;
    if (status == "SCHED" || status == "SEQD") scheduled += left;
  }
  return {to_run, scheduled};
}

// Judges by inventory alone, without asking the controller: 0 for the order's own material, 6 for
// a listed substitute, 1 for another material, 2 for an unknown coil. It leaves the pending coil
// as it is, and an unknown coil blanks `curmater`.
int below_207(link::vycomm& e, double machine, table::WorkArea& poll, const Coil& c, const std::string& coil,
              const std::string& order_material) {
  int code = 0;
  if (!c.found) {
    e.display_message("Warning", true, true, machine, 10109, {coil});
    code = 2;
  } else if (c.material != order_material) {
    const bool sub = substitute(e, c.material, order_material);
    e.display_message("Warning", true, true, machine, sub ? 10100 : 10108, {c.material, coil, order_material});
    code = sub ? 6 : 1;
  }
  poll.replace("curmater", Value::text(c.found ? c.material : ""));
  return code;
}

}  // namespace

// The reply "CVA000120" splits into status "A", index 12 from "00012" and result "0". A link error
// returns the empty reply at once; taking the controller off line here is kept for a reply of the
// wrong form.
CoilReply c_command(link::vycomm& e, double machine, const std::string& sub) {
  CoilReply r;
  const std::optional<std::string> reply = transmit(e, machine, "C" + sub);
  if (!reply) return r;
  if (reply->size() != 9 || !link::num_string(reply->substr(3, 5))) {
    e.take_machine_offline(machine, true);
    return r;
  }
  r.status = reply->substr(2, 1);
  r.index = expr::valText(reply->substr(3, 5));
  r.result = reply->substr(8, 1);
  return r;
}

// Two limits apply: kExchangeCap bounds the sends in total, while kValidationSends counts only
// those answered with some other letter. An empty result is sent again unless the controller has
// gone off line. When a limit ends the loop the last result comes back as it is, so callers should
// test for the letter they need, not for a non-empty string.
std::string send_coil_validation(link::vycomm& e, double machine, const std::string& sub) {
  std::string last;
  int answered = 0;
  for (int sent = 0; sent < orders::kExchangeCap && answered < kValidationSends; ++sent) {
    const CoilReply r = c_command(e, machine, sub);
    last = r.result;
    if (last == "0" || last == "1" || last == "2" || last == "8") return last;
    if (last.empty()) {
      if (offline(e, machine)) return last;
    } else {
      ++answered;
    }
  }
  return last;
}

// From level 2.07 the codes mean: 0 accepted, 2 not in the inventory, 3 lock refused, 4 coil
// marked complete, 5 the controller runs a different coil. 10 is added at the end for a coil in
// use elsewhere. `problem` is tracked apart from the code, since a failed exchange can leave 0, 2
// or 4 behind while the coil stays pending.
int check_coil(link::vycomm& e, const std::string& coil_in, const std::string& order_material_in) {
  table::WorkArea* poll = e.session.find("poll");
  if (!poll || poll->eof()) return 0;
  table::WorkArea* caller = e.session.current();
  const std::string coil = trim(coil_in), order_material = trim(order_material_in);
  const double machine = poll->field("machine").asNumber();
  const double level = poll->field("uart_ver").asNumber();
  const bool elsewhere = in_use_elsewhere(e, machine, coil);
  const Coil c = look_up(e, coil);
  int code = 0;
  // The small tolerance keeps a level stored as 2.07 from falling below the limit through
  // floating-point rounding; the 3.18 test further down does the same.
  if (level < 2.07 - 1e-9) {
    code = below_207(e, machine, *poll, c, coil, order_material);
  } else {
    orders::Controller controller(e, machine, level);
    bool problem = false, locked = false, current = false, answered = false;
    std::string controller_material;
    if (const orders::LockReply lock = controller.lock_controller("Lock", "Coils"); !(lock.wellFormed && lock.success)) {
      code = 3;
      problem = true;
    } else {
      locked = true;
      const std::optional<std::string> reply = transmit(e, machine, "CL");
      if (!reply) {
        problem = true;
      } else {
        const orders::CurrentCoil running = orders::current_coil(*reply);
        controller_material = running.material;
        current = running.coil == coil;
      }
      // The exchange may have produced text and still left the controller off line, so this is
      // tested before any verdict is sent.
      if (!problem && offline(e, machine)) problem = true;
      if (!problem) {
        std::string answer;
        if (c.found && current) {
          code = c.complete ? 4 : 0;
          char lbft[32];
          std::snprintf(lbft, sizeof lbft, "%7.3f", c.lbft);
          // For material "GALV26" and 1.25 lb/ft, level 3.18 gets "VGALV26$1.250$" and level 3.10
          // gets "VGALV26$"; c_command puts the "C" in front. A complete coil gets "I", just as
          // one missing from the inventory does.
          answer = code == 0 ? "V" + c.material + "$" + (level >= 3.18 - 1e-9 ? trim(lbft) + "$" : "") : "I";
        } else if (current) {
          code = 2;
          answer = "I";
        } else {
          // The controller has moved on to another coil, so no verdict is sent. This is not a
          // problem: the check counts as settled and the pending mark is cleared.
          code = 5;
        }
        if (!answer.empty()) {
          const std::string letter = send_coil_validation(e, machine, answer);
          // Only "0" confirms that the controller took the verdict. With any other result the coil
          // stays pending and the whole check is repeated later.
          answered = letter == "0";
          if (!answered) problem = true;
          if (letter == "1") locked = false;  // the controller holds no lock to release
        }
      }
    }
    // The lock is released before the table updates and messages, so the controller is not held
    // during them. The calls above may have changed the selected area, hence the return to `poll`.
    if (locked) controller.lock_controller("UnLock", "Coils");
    e.session.select(poll->number());
    // Settled means the verdict was delivered or none was needed, even when the coil was refused.
    // For a running coil missing from the inventory, `curmater` takes the material the controller
    // itself reported.
    if (!problem) {
      set_pending(e, *poll, "");
      if (c.found) poll->replace("curmater", Value::text(c.material));
      else if (current) poll->replace("curmater", Value::text(controller_material));
      if (c.found && current) {
        const auto [to_run, scheduled] = lengths(e, machine, c.material);
        // In the plant's long unit (feet, or metres when metric).
        const std::vector<std::string> params = {coil, c.material, format_ft(e.settings, c.remaining, 9, 3),
                                                 trim(format_ft(e.settings, to_run, 20, 3)),
                                                 trim(format_ft(e.settings, scheduled, 20, 3))};
        const bool quiet = e.settings.get("Vy_Comm", "Disable_Coil_OK", "FALSE", "ini") == "TRUE";
        if (!c.complete && !quiet) e.display_message("Message", true, true, machine, 10199, params);
        if (c.complete) e.display_message("Warning", true, true, machine, 10200, params);
      } else if (current) {
        e.display_message("Warning", true, true, machine, 10109, {coil});
      }
    } else {
      // The code can be non-zero here, for example 3 after a refused lock, so callers look at the
      // pending coil to learn whether the check is finished.
      set_pending(e, *poll, coil);
    }
  }
  // Use on another controller is reported whatever the outcome above, but 10 replaces only 0, so a
  // more specific code is kept.
  if (elsewhere) {
    e.display_message("Warning", true, true, machine, 10330, {coil});
    if (code == 0) code = 10;
  }
  // The area is looked up again first, since selecting one that was closed meanwhile would not
  // bring the caller back.
  if (caller && e.session.find(caller->number())) e.session.select(caller->number());
  return code;
}

// SQL needs both the setting and an installed function. A retry also waits for sqlcoilverified;
// until then it goes to the local check.
int CoilValidation::run(link::vycomm& e, double machine, const std::string& coil, const std::string& material,
                        bool retry) {
  const bool sql = e.cfg.sqlcoildata && sql_ && (!retry || e.sqlcoilverified);
  return sql ? sql_(e, machine, coil, material, retry) : check_coil(e, coil, material);
}

namespace {

// The pending coil of a controller, trimmed; empty when none.
std::string pending_coil(link::vycomm& e, double machine) {
  const link::PollRow* row = e.poll_row(machine);
  return row ? trim(row->checkcoil) : std::string();
}

// The production history files of the last kPendingRowDays days, newest first.
std::vector<std::filesystem::path> recent_history_files(link::vycomm& e) {
  namespace fs = std::filesystem;
  const long oldest = e.program.clock->now().jd - kPendingRowDays;
  std::vector<std::pair<std::string, fs::path>> found;
  std::error_code ec;
  // With the error code, a HISTORY folder that cannot be opened yields an empty list instead of an
  // exception.
  for (const auto& f : fs::directory_iterator(frame::resolve(e.program.datadir, "HISTORY"), ec)) {
    const std::string name = text::upper(f.path().filename().string());
    Date date;
    std::string shift;
    file_shift(name, date, shift);
    if (name.starts_with("PRD") && name.ends_with(".DBF") && !date.empty() && date.jd >= oldest)
      found.emplace_back(name, f.path());
  }
  // Newest first rests on the file names sorting in date order, compared in upper case so that
  // mixed spelling does not disturb it.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<fs::path> out;
  for (auto& [name, path] : found) out.push_back(std::move(path));
  return out;
}

// Gives the pending rows of `h` for the machine and coil the result; their number.
int settle_rows(table::WorkArea& h, double machine, const std::string& coil, int code) {
  int settled = 0;
  for (h.goBottom(); !h.bof() && !h.eof(); h.skip(-1)) {
    if (trim(h.field("type").asText()) != "2" || trim(h.field("reason").asText()) != "L" ||
        h.field("machine").asNumber() != machine || trim(h.field("invcoil").asText()) != coil ||
        trim(h.field("code_desc").asText()) != kCoilCheckPending)
      continue;
    if (code == 0)
      h.replace({{"code_type", Value::text("")}, {"code_desc", Value::text("")}});
    else
      h.replace({{"code_type", Value::text("C")},
                 {"code_val", Value::number(0)},
                 {"code_desc", Value::text(coil_check_text(code))},
                 {"code_exmpt", Value::text("")},
                 {"machstatus", Value::text("H")}});
    ++settled;
  }
  return settled;
}

}  // namespace

int settle_pending_rows(link::vycomm& e, double machine, const std::string& coil, int code) {
  namespace fs = std::filesystem;
  table::WorkArea* caller = e.session.current();
  int settled = 0;
  for (const fs::path& path : recent_history_files(e)) {
    // A file the engine has open (the upload's `HistFile`) is searched in its own work area.
    table::WorkArea* open = nullptr;
    // Paths are compared as files, so a different spelling of the same path still finds the open
    // area and the file is not opened a second time.
    for (table::WorkArea* a : e.session.areas()) {
      std::error_code ec;
      if (fs::equivalent(a->table().path(), path, ec)) open = a;
    }
    try {
      if (open) {
        // The area belongs to other code that relies on its position, so the record is put back
        // afterwards. The range test skips a position outside the records, such as end of file.
        const uint32_t at = open->recno();
        settled = settle_rows(*open, machine, coil, code);
        if (at > 0 && at <= open->recordCount()) open->go(at);
      } else {
        table::WorkArea& h = e.session.use(path.string(), {.alias = "COILHIST"});
        settled = settle_rows(h, machine, coil, code);
        e.session.close("COILHIST");
      }
    } catch (const std::exception&) {
      // A file that cannot be read holds no row this can settle.
      if (e.session.find("COILHIST")) e.session.close("COILHIST");
    }
    // `settled` holds the count of the file just searched; the first file with a match ends the
    // search, leaving older files unchanged.
    if (settled > 0) break;
  }
  if (caller && e.session.find(caller->number())) e.session.select(caller->number());
  return settled;
}

int CoilValidation::check(link::vycomm& e, const std::string& coil, const std::string& order_material) {
  table::WorkArea* poll = e.session.find("poll");
  if (!poll || poll->eof()) return 0;
  const double machine = poll->field("machine").asNumber();
  // Read before the run, because the run overwrites the pending coil. Earlier rows are settled
  // only if the same coil was waiting and nothing is pending now; loading a different coil leaves
  // them alone.
  const std::string was_pending = pending_coil(e, machine);
  const int code = run(e, machine, coil, order_material, false);
  // The same coil loaded again while its check waited: the earlier rows take this result.
  if (!was_pending.empty() && was_pending == trim(coil) && pending_coil(e, machine).empty())
    settle_pending_rows(e, machine, was_pending, code);
  return code;
}

void CoilValidation::retry(link::vycomm& e) {
  // Cleared before the loop so that set_pending can raise it again for a local check that still
  // cannot finish.
  e.pending.retrycheckcoil = false;
  table::WorkArea* caller = e.session.current();
  {
    frame::TableUse poll(e.program, e.session, "poll", std::string("machine"));
    if (!poll.ok()) return;
    for (size_t i = 0; i < e.aPoll.size(); ++i) {
      const link::PollRow& row = e.aPoll[i];
      // A copy is needed: the run rewrites checkcoil in this same row, and the coil's name is
      // still wanted for the history.
      const std::string coil = trim(row.checkcoil);
      if (row.Err_Count >= e.Max_Err_Count || coil.empty()) continue;
      const double machine = row.Machine;
      // check_coil takes its machine from the current `poll` row, so the table must stand on this
      // controller before the run.
      if (!poll->seek(Value::number(machine))) continue;
      // No order material is at hand on a retry; the local check from level 2.07 does not use it.
      const int code = run(e, machine, coil, "", true);
      e.session.select(poll->number());
      if (pending_coil(e, machine).empty()) settle_pending_rows(e, machine, coil, code);
    }
  }
  if (caller && e.session.find(caller->number())) e.session.select(caller->number());
}

void register_coil_jobs(link::JobRegistry& jobs, std::shared_ptr<CoilValidation> checks) {
  // The captured shared pointer keeps the checks alive for as long as the registry holds the job.
  jobs.add("retry_check_coil", [checks](link::vycomm& e, const link::JobArgs&) {
    checks->retry(e);
    return !e.pending.retrycheckcoil;
  });
}

}  // namespace vy::production
