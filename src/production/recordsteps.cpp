/*
 * Carries out what a newly appended history row asks for and completes the row with derived
 * values. process_record selects the step by record type; production and coil change rows then
 * also pass through material_and_coil_step, which books the good, scrap and reclaimed lengths that
 * production_step has just written and so must follow it. The steps share the history and poll
 * tables and the session's current selection. Calls to outside services, jobs and print add-ins
 * may move that selection, so the history table is selected again after them.
 */
#include "production/recordsteps.h"

#include <array>
#include <cmath>
#include <vector>

#include "frame/tables.h"
#include "link/vycomm.h"
#include "platform/expr/format.h"
#include "platform/table/session.h"
#include "platform/text/text.h"
#include "production/addins.h"
#include "production/coilcheck.h"
#include "production/equipment.h"
#include "production/eventsteps.h"
#include "production/orderrequest.h"
#include "production/record.h"
#include "production/returns.h"
#include "settings/settings.h"

namespace vy::production {

namespace {

using text::trim;
using Values = std::vector<std::pair<std::string, Value>>;

// Cuts or fills to exactly the given width, so that "AB" with 4 becomes "AB" and two blanks. The
// searches below need this, since their keys are built from parts of fixed width.
std::string pad(const std::string& s, size_t width) {
  return s.size() >= width ? s.substr(0, width) : s + std::string(width - s.size(), ' ');
}

// Takes the part before the first "$", so "3.29$X" is read as 3.29; a version without "$" is read
// whole.
double level_of_version(const std::string& version) { return expr::valText(version.substr(0, version.find('$'))); }

// The operator's name from `employee`, or the id as text; "" without an id.
std::string employee_name(link::vycomm& e, table::WorkArea& h, table::WorkArea& poll) {
  const double id = h.field("employ_id").asNumber();
  // Without an id neither row is written, so the names already there stay.
  if (id == 0) return {};
  // The id stands in as the name, so a row of an employee missing from the table still shows who
  // it was.
  std::string name = expr::numberText(id);
  {
    frame::TableUse employee(e.program, e.session, "employee", std::string("employ_id"));
    if (employee.ok() && employee->seek(Value::number(id))) name = employee->field("name").asText();
  }
  // The same name goes to the history row and to the controller's row in poll.
  h.replace("name", Value::text(name));
  poll.replace("name", Value::text(name));
  return name;
}

// A mark of "E" means exempt scrap and "N" ordinary scrap; production_step uses it to decide which
// of the two lengths is filled.
struct Scrap {
  std::string desc, mark = "N", resp;
};

// The scrap code in `scrcode`: of the row's work group, else of none.
Scrap scrap_code(link::vycomm& e, double code, const std::string& wrkgroup) {
  // The key is the work group in ten characters followed by the code in three. The group's own
  // entry wins, and the entry with a blank group serves the groups that have none.
  frame::TableUse sc(e.program, e.session, "scrcode", std::string("wrkgroup"));
  if (sc.ok())
    for (const std::string& group : {wrkgroup, std::string()})
      if (sc->seek(Value::text(pad(group, 10) + expr::strText(code, 3))))
        return {sc->field("scrdesc").asText(), sc->field("exempt").asLogical() ? "E" : "N", sc->field("resptype").asText()};
  // Reached only when the table has no entry for the code, so an entry for code 0 takes precedence
  // over this text.
  if (code == 0) return {"MANUAL SHEAR DEFAULT", "N", "0"};
  return {"NOT FOUND " + expr::numberText(code), "N", "0"};
}

double production_step(link::vycomm& e, table::WorkArea& h, const RecordServices& services) {
  MatchResults m;
  // The match comes first because its results fill gaps in the row: the item length, and either
  // the bundle or the item id.
  const double result = matchitems(e, m, services.match);
  e.session.select(h.number());
  // Compared with a tolerance, since 1.11 has no exact binary form. process_record has already
  // made sure that poll is open.
  const bool kelm = std::abs(e.session.find("poll")->field("uart_ver").asNumber() - 1.11) < 0.001;
  // A length sent with the record wins; the matched item's length stands in when the record has 0.
  const double length = h.field("length").asNumber() != 0 ? h.field("length").asNumber() : m.item_length;
  const double qty = h.field("qty").asNumber();
  Values v = {{"length", Value::number(length)}};
  // A level 1.11 record brings its item id and lacks the bundle, so the match supplies the bundle.
  // At other levels it is the item id that is missing.
  if (kelm) {
    v.emplace_back("bundle", Value::number(m.bundle));
  } else {
    v.emplace_back("item_id", Value::text(m.item_id));
    if (e.program.mcver.find("Brenol Coil") != std::string::npos) v.emplace_back("nestscrap", Value::number(m.nestscrap * qty));
  }
  // Quantity times length in inches, twice that for a doubled option and pattern: 10 pieces of
  // 120.5 make 1205, or 2410 when doubled.
  double total =
      stored_length(qty * length * (doubled_length(h.field("option").asText(), h.field("pattern").asText()) ? 2 : 1));
  const std::string version = trim(h.field("version").asText());
  // Rows with no version or one below 3.03 count whole inches, so 1205.75 becomes 1205. This must
  // happen before the total is compared with the footage.
  if (version.empty() || level_of_version(version) < 3.03) total = std::trunc(total);

  const bool reclaim = trim(h.field("reason").asText()) == "X";
  const double footage = stored_length(h.field("footage").asNumber());
  // Both sides are rounded to three decimals, which is what makes a plain comparison work. A
  // footage of 1250 against a total of 1205 leaves 45 as scrap; a footage below the total counts
  // too and gives a negative length. Reclaimed rows, reason "X", have no scrap.
  const bool scrap = footage != total && !reclaim;
  // Starts with an empty mark instead of the default "N", so that a row without scrap gets blank
  // code fields.
  Scrap s{"", "", ""};
  double scrap_len = 0, exempt_len = 0;
  if (scrap) {
    s = scrap_code(e, h.field("code_val").asNumber(), h.field("wrkgroup").asText());
    (s.mark == "E" ? exempt_len : scrap_len) = stored_length(footage - total);
  }
  const double duration = h.field("duration").asNumber();
  // A reclaimed row puts its total under reclaimed and has 0 good. The actual speed turns inches
  // into feet per minute: a total of 1200 in a duration of 2 gives 50. It is held at 99999, and a
  // duration of 0 gives 0 rather than a division by zero.
  v.insert(v.end(), {{"code_type", Value::text(scrap ? "S" : "")},
                     {"code_desc", Value::text(s.desc)},
                     {"code_exmpt", Value::text(s.mark)},
                     {"code_resp", Value::text(s.resp)},
                     {"totlength", Value::number(total)},
                     {"good", Value::number(reclaim ? 0 : total)},
                     {"scrap", Value::number(scrap_len)},
                     {"exmptscrap", Value::number(exempt_len)},
                     {"reclaimed", Value::number(reclaim ? total : 0)},
                     {"runtime", Value::number(duration)},
                     {"machstatus", Value::text(duration != 0 ? "R" : "H")},
                     {"part_num", Value::text(trim(m.part_num))},
                     {"bndlecde", Value::text(m.bndlecde)},
                     // Speeds in feet per minute: the item's target, and what the row ran at.
                     {"targspeed", Value::number(m.target_speed)},
                     {"actspeed", Value::number(duration > 0 ? std::min(total / 12 / duration, 99999.0) : 0)}});
  h.replace(v);
  return result;
}

// Acts on two reasons: "L" makes the coil the current one in poll and has it checked, "R" sets the
// machine status to "H" and prints the labels that are switched on. Other reasons change nothing
// here.
void coil_change_step(link::vycomm& e, table::WorkArea& h, table::WorkArea& poll, const RecordServices& services) {
  const std::string reason = trim(h.field("reason").asText());
  const std::string coil = trim(h.field("invcoil").asText());
  if (reason == "L") {
    poll.replace("invcoil", h.field("invcoil"));
    // poll already has the new coil at this point, whether or not a check follows.
    if (!e.Check_Coils || !services.check_coil) return;
    const int code = services.check_coil(coil, trim(h.field("material").asText()));
    e.session.select(h.number());
    // Looked up after the check, because the check may have left an entry in checkcoil for the
    // retry.
    const link::PollRow* row = e.poll_row(poll.field("machine").asNumber());
    // A check left for the retry has no result yet (its code 0 is no acceptance): the row says
    // it waits, and the retry gives it the result.
    const bool pending = row && !trim(row->checkcoil).empty();
    // A finished check with code 0 is an accepted coil and leaves the row as it is.
    if (code != 0 || pending)
      h.replace({{"code_type", Value::text("C")},
                 {"code_val", Value::number(0)},
                 {"code_desc", Value::text(pending ? kCoilCheckPending : coil_check_text(code))},
                 {"code_exmpt", Value::text("")},
                 {"machstatus", Value::text("H")}});
  } else if (reason == "R") {
    h.replace("machstatus", Value::text("H"));
    // With SQL coil data the current material is cleared and no label is printed from here.
    if (e.cfg.sqlcoildata) {
      poll.replace("curmater", Value::text(""));
      return;
    }
    const std::string machine = expr::numberText(h.field("machine").asNumber());
    // Remembers the activity text on display, so that it can be put back after each of the two
    // prints.
    const std::string kept = e.activity();
    if (e.cfg.printcoillabel && !trim(e.coillabelfile).empty()) {
      e.updatevalue("Printing Coil Label");
      e.jobs.run(e, "cmdprintcoil_click", {coil, machine});
      e.restorevalue(kept);
    }
    if (e.printwhencoilunload) {
      e.updatevalue("Printing Add-in Coil Label");
      run_print_addin(e, e.printcoilfile, {coil, expr::numberText(poll.field("machine").asNumber())});
      e.restorevalue(kept);
    }
    e.session.select(h.number());
  }
}

// The material and coil values of the row, and the coil's usage.
void material_and_coil_step(link::vycomm& e, table::WorkArea& h) {
  const bool coil_change = trim(h.field("type").asText()) == "2";
  const std::string reason = trim(h.field("reason").asText());
  // Starts from the row's own values. The material table and then the coil may replace them, and
  // whatever neither supplies is written back unchanged at the end.
  double lb_ft = h.field("lb_ft").asNumber(), cost_lb = h.field("cost_lb").asNumber();
  double width = h.field("matlwidth").asNumber();
  std::string coilmatl = trim(h.field("coilmatl").asText()), heatnbr = trim(h.field("heatnbr").asText());
  {
    // A coil change is looked up by the coil's material when the row has one; other rows use the
    // material of the record.
    const std::string name = coil_change && !coilmatl.empty() ? coilmatl : h.field("material").asText();
    frame::TableUse material(e.program, e.session, "material", std::string("material"));
    if (material.ok() && material->seek(Value::text(pad(trim(name), 20)))) {
      const double own = material->field("lb_ft").asNumber();
      // The weight per foot from the material only fills a gap, whereas cost and width from the
      // material replace those of the row.
      if (lb_ft == 0) lb_ft = own;
      cost_lb = material->field("cost_lb").asNumber();
      width = material->field("width").asNumber();
      // Works the other way round as well: a material without a weight takes over the one known
      // from the row.
      if (own == 0 && lb_ft != 0) material->replace("lb_ft", Value::number(lb_ft));
    }
  }
  const std::string invcoil = trim(h.field("invcoil").asText());
  if (!invcoil.empty()) {
    frame::TableUse coils(e.program, e.session, "coils", std::string("invcoil"));
    const bool found = coils.ok() && coils->seek(Value::text(pad(invcoil, 11)));
    if (found) {
      // The row's own coil material comes first, then that of the coil table; "NO COIL MATCH"
      // marks a row for which neither has one.
      if (coilmatl.empty()) coilmatl = trim(coils->field("material").asText());
      if (coilmatl.empty()) coilmatl = "NO COIL MATCH";
      if (heatnbr.empty()) heatnbr = trim(coils->field("heatnbr").asText());
      const double coil_cost = coils->field("cost_lb").asNumber();
      // The coil's own cost replaces the material's, but only when it is above 0 and below 10000.
      if (coil_cost > 0 && coil_cost < 10000) cost_lb = coil_cost;
      const double start = coils->field("l_start").asNumber();
      // Weight per foot from the coil itself: 5000 pounds on a starting length of 2500 feet give
      // 2. A coil without a starting length gives 0.
      const double q = start > 0 ? coils->field("weight").asNumber() / start : 0;
      // A quotient from 0.001 to 999.999 is used. Outside that range an earlier positive weight
      // stays; failing that, a nonzero quotient is stored as 999.999 and a zero one as 0. So 1500
      // with no earlier weight becomes 999.999.
      lb_ft = q >= 0.001 && q <= 999.999 ? q : lb_ft > 0 ? lb_ft : q != 0 ? 999.999 : 0;
    } else if (coilmatl.empty()) {
      coilmatl = "NO COIL MATCH";
    }
    if (found && !e.cfg.sqlcoildata && e.track.TrackCoils) {
      // Reads the coil row at the moment of the call, so after a replace it returns the new value.
      // The order of the reads below depends on this.
      const auto n = [&](const char* f) { return coils->field(f).asNumber(); };
      if (!coil_change) {
        // History lengths are in inches and coil lengths in feet, hence the division by 12.
        // Reclaimed length lowers the adjustment instead of the used length.
        coils->replace({{"l_used", Value::number(n("l_used") + h.field("good").asNumber() / 12)},
                        {"nex_scrap", Value::number(n("nex_scrap") + h.field("scrap").asNumber() / 12)},
                        {"ex_scrap", Value::number(n("ex_scrap") + h.field("exmptscrap").asNumber() / 12)},
                        {"oth_adjst", Value::number(n("oth_adjst") - h.field("reclaimed").asNumber() / 12)}});
      } else if (reason == "D") {
        coils->replace({{"dateout", h.field("date")}, {"status", Value::text("C")}, {"lstatus", Value::logical(true)}});
        // Kept from before the correction, so that the coil history can be given the change alone.
        const double adjust_before = n("oth_adjst"), start_before = n("l_start");
        if (e.settings.get("VyComm", "AdjustCompleteCoils", "F", "ini") == "T") {
          const double used = n("l_used") + n("nex_scrap") + n("ex_scrap");
          // Makes used plus adjustment equal to the start. With start 1000, used 950 and
          // adjustment 20, the adjustment becomes 50. With used 990 the sum of 1010 exceeds the
          // start, so the start is raised to 1010.
          if (start_before > used + adjust_before) {
            coils->replace("oth_adjst", Value::number(start_before - used));
          } else {
            coils->replace("l_start", Value::number(used + adjust_before));
          }
        }
        // The two corrections go out as differences in inches: an adjustment that went from 20 to
        // 50 feet is sent as 360. Both are 0 when nothing was corrected. The used and scrap values
        // are passed in feet, as the coil row holds them.
        coil_history(e, {.export_wanted = true,
                         .date = h.field("date").asDate(),
                         .time = h.field("time").asText(),
                         .invcoil = invcoil,
                         .coilmatl = coilmatl,
                         .matlwidth = width,
                         .lb_ft = lb_ft,
                         .cost_lb = cost_lb,
                         .heatnbr = heatnbr,
                         .oth_adjst = (n("oth_adjst") - adjust_before) * 12,
                         .startlngth = (n("l_start") - start_before) * 12,
                         .status = "C",
                         .used = n("l_used"),
                         .scrap = n("nex_scrap"),
                         .exmptscrap = n("ex_scrap"),
                         .order = trim(h.field("order").asText()),
                         .material = trim(h.field("material").asText()),
                         .pcode = trim(h.field("pcode").asText())});
      } else if (trim(coils->field("status").asText()) != "C") {
        // A coil change for another reason than "D" puts the coil in status "P" and clears its out
        // date, unless the coil is already complete.
        coils->replace({{"dateout", Value::date({})}, {"status", Value::text("P")}, {"lstatus", Value::logical(false)}});
      }
    } else if (found && e.cfg.sqlcoildata && (reason == "D" || reason == "R")) {
      // With SQL coil data the local table does no usage tracking: a row is added at reason "L"
      // when the coil is not there yet, and removed at "D" or "R".
      coils->deleteRecord();
    } else if (!found && coils.ok() && reason == "L" && e.cfg.sqlcoildata) {
      coils->append({{"invcoil", Value::text(invcoil)}, {"material", Value::text(coilmatl)}, {"heatnbr", Value::text(heatnbr)}});
    }
  }
  // The lookups used other tables, so the history table is selected again before its values are
  // written.
  e.session.select(h.number());
  h.replace({{"cost_lb", Value::number(cost_lb)},
             {"lb_ft", Value::number(lb_ft)},
             {"matlwidth", Value::number(width)},
             {"coilmatl", Value::text(coilmatl)},
             {"heatnbr", Value::text(heatnbr)}});
}

}  // namespace

// The code is the index into the list, so the order of the texts is fixed by the codes, and the
// upper limit below must grow with the list. Code 0 and codes out of range give an empty text.
std::string coil_check_text(int code) {
  static const std::array<const char*, 11> texts = {"",
                                                    "Material not same",
                                                    "Coil number not found",
                                                    "Could not lock controller",
                                                    "Coil shows complete",
                                                    "Not current coil",
                                                    "Optional material",
                                                    "Could not connect to SQL source",
                                                    "SQL error getting coil record",
                                                    "Error verifying SQL source",
                                                    "Coil in use on another machine"};
  return code >= 0 && code <= 10 ? texts[static_cast<size_t>(code)] : "";
}

// Returns the result of the item match for a production row and 0 for other types, as well as when
// a table is not open or there is no appended row.
double process_record(link::vycomm& e, const RecordServices& services) {
  table::WorkArea* h = e.session.find("histfile");
  table::WorkArea* poll = e.session.find("poll");
  if (!h || !poll) return 0;
  // Remembered so that the caller's selection can be restored at the end, after the steps have
  // changed it.
  table::WorkArea* caller = e.session.current();
  h->goAppended();
  if (h->eof()) return 0;
  const std::string type = trim(h->field("type").asText());
  // The time stamp is written only where the history table has this field and it holds a date with
  // a time.
  if (h->table().fieldIndex("histdate") >= 0 && h->field("histdate").type() == 'T')
    h->replace("histdate", Value::dateTime(e.program.clock->now()));
  std::string name;
  // The name is needed before the steps run, since delay_step takes it as an argument.
  if (type == "1" || type == "2" || type == "3" || type == "7" || type == "E") name = employee_name(e, *h, *poll);
  e.session.select(h->number());
  double result = 0;
  if (type == "1") {
    result = production_step(e, *h, services);
    if (e.track.PMTracking) update_equipment(e);
  } else if (type == "2") {
    coil_change_step(e, *h, *poll, services);
  } else if (type == "3" || type == "7" || type == "E") {
    delay_step(e, *h, *poll, name);
  } else if (type == "5") {
    process_order_request(e, h->field("order").asText(), h->field("material").asText(), h->field("machine").asNumber(),
                          h->field("pcode").asText());
  } else if (type == "6") {
    memory_loss_step(e, *h, *poll);
  } else if (type == "8") {
    list_selection_step(e, *h, *poll, services);
  } else if (type == "C") {
    trigger_answer_step(e, *h, *poll);
  } else if (type == "F") {
    messages_cleared_step(e, *h, *poll);
  }
  if (type == "1" || type == "2") {
    // The step may have moved within the history table, so it is set on the appended row again
    // before the material and coil values are worked out.
    if (e.session.find(h->number())) h->goAppended();
    material_and_coil_step(e, *h);
  }
  // The caller's table may have been closed by a step, so it is selected only if the session still
  // finds it.
  if (caller && e.session.find(caller->number())) e.session.select(caller->number());
  return result;
}

}  // namespace vy::production
