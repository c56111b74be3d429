/*
 * Completes one history row after it is written: each step reads the raw codes in `h`, looks up
 * their texts in side tables and writes the results back into the same row. Lookups open other
 * tables, so the steps select `h` again before they go on with it. Some results outlive the row:
 * downtime adds up in `poll`, resend flags stand in the engine's poll row, and `qcresult` and
 * `querylst` carry answers and chosen rows from one record to the next. Running a delay step twice
 * for one row would therefore count its downtime twice.
 */
#include "production/eventsteps.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "frame/tables.h"
#include "frame/variant.h"
#include "link/vycomm.h"
#include "orders/fields.h"
#include "orders/memoryloss.h"
#include "platform/expr/format.h"
#include "platform/table/session.h"
#include "platform/text/text.h"
#include "production/addins.h"
#include "production/matching.h"

namespace vy::production {

namespace {

using text::rtrim;
using text::trim;
using text::upper;
using Values = std::vector<std::pair<std::string, Value>>;

// Message number for a result list choice that was dropped before all its rows came in.
constexpr int kChoiceIncomplete = 10494;

// Gives exactly `width` characters, cutting longer text as well as filling shorter, because the
// seek key in `delay_code` depends on fixed positions.
std::string pad(const std::string& s, size_t width) {
  return s.size() >= width ? s.substr(0, width) : s + std::string(width - s.size(), ' ');
}

std::string number(double n) { return expr::numberText(n); }

// `mark` decides where `delay_step` books the downtime: "N" as nonexempt, "E" as exempt, blank as
// neither.
struct Delay {
  std::string desc, type = "D", mark = "N", resp;
};

// The delay code in `delay`: of the row's work group, else of none.
Delay delay_code(link::vycomm& e, double code, const std::string& wrkgroup) {
  // The seek key is the work group filled to ten characters followed by the code in two places.
  // The row's own group is tried first, then ten blanks, so a group's own text wins over the
  // general one.
  frame::TableUse delay(e.program, e.session, "delay", std::string("wrkgroup"));
  if (delay.ok())
    for (const std::string& group : {wrkgroup, std::string()})
      if (delay->seek(Value::text(pad(group, 10) + expr::strText(code, 2))))
        return {delay->field("del_reason").asText(), "D", delay->field("exempt").asLogical() ? "E" : "N",
                delay->field("resptype").asText()};
  // An unknown code, or a table that does not open, still gives mark "N", so the downtime is
  // booked as nonexempt and not lost; the text shows the code that was missing.
  return {"NOT FOUND " + number(code), "D", "N", "0"};
}

// The texts of a delay code 0.
Delay no_delay_code(const std::string& type, const std::string& reason) {
  // The type is tested before the reason, so a type "3" or "7" row reads SHORT STOPS even when its
  // reason is "R".
  if (type == "3" || type == "7") return {"SHORT STOPS", "D", "N", ""};
  if (reason == "R") return {"END OF SHIFT", "D", "N", ""};
  return {"RUNTIME", "", "", ""};
}

// Offers the first schedule row with this order, material and pcode whose `user6` is still zero to
// the start add-in. `user6` works as the mark that a row has been dealt with, so a table without a
// numeric `user6` ends the step at once.
void run_start_addin(link::vycomm& e, table::WorkArea& h) {
  frame::TableUse s(e.program, e.session, "schedule", std::string(""), std::string(""));
  if (!s.ok() || s->table().fieldIndex("user6") < 0 || s->field("user6").type() != 'N') return;
  const std::string order = trim(h.field("order").asText()), material = trim(h.field("material").asText()),
                    pcode = trim(h.field("pcode").asText());
  for (s->goTop(); !s->eof(); s->skip()) {
    if (trim(s->field("order").asText()) != order || trim(s->field("material").asText()) != material ||
        trim(s->field("pcode").asText()) != pcode || s->field("user6").asNumber() != 0)
      continue;
    const double ordid = s->field("ordid").asNumber();
    bool has_items = false;
    {
      frame::TableUse items(e.program, e.session, "items", std::string("ordid"));
      has_items = items.ok() && items->seek(Value::number(ordid));
    }
    // A matching row without items ends the whole search; later rows of the same order are not
    // tried.
    if (!has_items) return;
    const std::optional<bool> printed = run_print_addin(
        e, e.printstartfile, {number(ordid), number(s->field("machine").asNumber()), order, "T"});
    // The machine number is put in `user6` only when the add-in returns a value and that value is
    // false. With no value, or with true, the field stays zero and the row is found again at the
    // next start.
    if (printed && !*printed) s->replace("user6", h.field("machine"));
    return;
  }
}

// The list selection of a QC list: the row takes the controller's order and operator.
void qc_row(table::WorkArea& h, table::WorkArea& poll, const std::string& text, const char* letter) {
  h.replace({{"listtext", Value::text(text)},
             {"order", poll.field("curorder")},
             {"material", poll.field("material")},
             {"pcode", poll.field("pcode")},
             {"invcoil", poll.field("invcoil")},
             {"employ_id", poll.field("employ_id")},
             {"name", poll.field("name")},
             {"custname", poll.field("custname")},
             {"workorder", poll.field("workorder")},
             {"reason", Value::text(letter)},
             {"code_type", Value::text(letter)}});
}

// A menu element from `custmenu`, copied out so that the table need not stay open while the answer
// is handled.
struct Element {
  double id = 0, parent_id = 0;
  std::string text, list, retvtype, choices;
  bool negate = false;
  std::string trigvalid;
};

std::optional<Element> element(link::vycomm& e, double id) {
  frame::TableUse menu(e.program, e.session, "custmenu", std::string("id"));
  if (!menu.ok() || !menu->seek(Value::number(id))) return std::nullopt;
  // The "$" put before the value string gives the first choice a leading mark too, so
  // `converted_answer` can find choice n behind mark n, counted from 0.
  return Element{id,
                 menu->field("parent_id").asNumber(),
                 trim(menu->field("text").asText()),
                 trim(menu->field("list").asText()),
                 trim(menu->field("retvtype").asText()),
                 "$" + rtrim(menu->field("retvstring").asText()),
                 menu->field("retvneg").asLogical(),
                 trim(menu->field("trigvalid").asText())};
}

// The element's list in `clists`: exists, and is a QC list.
std::pair<bool, bool> list_kind(link::vycomm& e, const std::string& list) {
  // A `clists` table that does not open reads as a list that does not exist, which sends the
  // selection to the `process_type8` job instead of the QC path.
  frame::TableUse clists(e.program, e.session, "clists");
  if (!clists.ok()) return {false, false};
  for (clists->goTop(); !clists->eof(); clists->skip())
    if (trim(clists->field("list").asText()) == list) return {true, clists->field("qclist").asLogical()};
  return {false, false};
}

// Keeps one current answer per question and machine: the first row with that id and machine is
// updated, and a new one is appended only when there is none. The update fills `list` and
// `parent_id` only where they are blank or zero, so values already there stay.
void store_answer(link::vycomm& e, const Element& el, double machine, const std::string& answer) {
  frame::TableUse qc(e.program, e.session, "qcresult");
  if (!qc.ok()) return;
  for (qc->goTop(); !qc->eof(); qc->skip()) {
    if (qc->field("id").asNumber() != el.id || qc->field("machine").asNumber() != machine) continue;
    // `noresp` false means answered in the current round; `carry_unanswered` reads it and sets it
    // back to true.
    Values v = {{"lastvalue", Value::text(answer)}, {"noresp", Value::logical(false)}};
    if (trim(qc->field("list").asText()).empty()) v.emplace_back("list", Value::text(el.list));
    if (qc->field("parent_id").asNumber() == 0) v.emplace_back("parent_id", Value::number(el.parent_id));
    qc->replace(v);
    return;
  }
  qc->append({{"machine", Value::number(machine)},
              {"id", Value::number(el.id)},
              {"text", Value::text(el.text)},
              {"lastvalue", Value::text(answer)},
              {"noresp", Value::logical(false)},
              {"list", Value::text(el.list)},
              {"parent_id", Value::number(el.parent_id)}});
}

// A detached copy of the row, still usable after `h` is overwritten or has moved to an appended
// row.
Values row_values(table::WorkArea& h) {
  Values v;
  for (const table::FieldDef& f : h.table().fields()) v.emplace_back(f.name, h.field(f.name));
  return v;
}

// Names are compared without regard to case, and a name the row does not have is passed over
// without adding it, so the copy keeps the fields of the table.
void set(Values& v, const std::string& name, Value value) {
  for (auto& [n, val] : v)
    if (text::upper(n) == text::upper(name)) {
      val = std::move(value);
      return;
    }
}

// ENTRY COMPLETE: the questions of the list left unanswered since the last entry are written
// with their last answers, then a copy of the ENTRY COMPLETE row.
void carry_unanswered(link::vycomm& e, table::WorkArea& h, const Element& el, double machine,
                      const RecordServices& services) {
  // Taken before any write, because the first carried question overwrites the ENTRY COMPLETE row
  // in place.
  const Values complete = row_values(h);
  // The rows are collected first and written to `h` only after `qcresult` has been walked to its
  // end.
  std::vector<Values> carried;
  {
    frame::TableUse qc(e.program, e.session, "qcresult");
    if (!qc.ok()) return;
    for (qc->goTop(); !qc->eof(); qc->skip()) {
      if (qc->field("machine").asNumber() != machine || trim(qc->field("list").asText()) != el.list ||
          qc->field("parent_id").asNumber() != el.parent_id)
        continue;
      // True here means that no answer came since the last entry. With questions A, B and C of
      // which A and C were answered, only B is carried; all three are then set to true, which
      // starts the next round.
      if (qc->field("noresp").asLogical()) {
        Values v = complete;
        set(v, "listid", Value::text(number(qc->field("id").asNumber())));
        set(v, "listtext", qc->field("text"));
        set(v, "code_desc", Value::text(pad(rtrim(qc->field("lastvalue").asText()), 15) + " @"));
        carried.push_back(std::move(v));
      }
      qc->replace("noresp", Value::logical(true));
    }
  }
  e.session.select(h.number());
  // Each written row is exported before the next append makes another row current. With B and C
  // carried, the ENTRY COMPLETE row becomes B, B is exported, C is appended and exported, and the
  // saved ENTRY COMPLETE values are appended last. That last row is not exported here.
  for (size_t i = 0; i < carried.size(); ++i) {
    if (i == 0) {
      h.replace(carried[0]);
      continue;
    }
    if (services.export_last) services.export_last();
    e.session.select(h.number());
    h.append(carried[i]);
  }
  // With nothing carried, the ENTRY COMPLETE row was never overwritten and needs no copy.
  if (carried.empty()) return;
  if (services.export_last) services.export_last();
  e.session.select(h.number());
  h.append(complete);
}

// Sorts a custom selection into three paths: an unknown element or a list that is not a QC list
// goes to the `process_type8` job, the two reprint captions start a print add-in, and the rest is
// stored as a QC answer. The captions are matched by their whole text, so rewording one in
// `custmenu` turns a reprint into an ordinary answer.
void custom_selection(link::vycomm& e, table::WorkArea& h, table::WorkArea& poll, const RecordServices& services) {
  const double id = expr::valText(h.field("listid").asText());
  const double machine = h.field("machine").asNumber();
  const std::optional<Element> el = element(e, id);
  const auto [exists, qc] = el ? list_kind(e, el->list) : std::pair{false, false};
  e.session.select(h.number());
  if (!el || !exists || !qc) {
    h.replace({{"listtext", Value::text(el ? el->text : "")}, {"employ_id", poll.field("employ_id")},
               {"name", poll.field("name")}});
    e.jobs.run(e, "process_type8", {"C", number(id), number(machine)});
    return;
  }
  const std::string caption = upper(el->text);
  const std::string answer = trim(h.field("code_desc").asText());
  if (caption == "REPRINT LABEL BUNDLE CODE =" || caption == "REPRINT LABEL COIL NBR =") {
    // Only the row's texts depend on history tracking; the reprint itself runs without it.
    if (e.track.TrackHistory) qc_row(h, poll, el->text, "L");
    if (caption.find("BUNDLE") != std::string::npos) {
      if (e.printwhendone && !trim(e.reprintdonefile).empty() &&
          !addin_path(e.program.datadir, e.program.progdir, e.reprintdonefile).empty())
        run_print_addin(e, e.reprintdonefile, {number(machine), answer});
    } else if (e.printwhencoilunload) {
      // The coil add-in takes the answer first and the machine second, the reverse of the bundle
      // add-in above.
      run_print_addin(e, e.printcoilfile, {answer, number(machine)});
    }
    return;
  }
  if (!e.track.TrackHistory) return;
  // `qc_row` leaves `code_desc` alone, so the raw answer is still there to be converted next.
  qc_row(h, poll, el->text, "Q");
  const std::string stored = converted_answer(h.field("code_desc").asText(), el->retvtype, el->negate, el->choices);
  h.replace("code_desc", Value::text(stored));
  // A return type marks the element as a question whose answer is kept in `qcresult`. Without one,
  // only ENTRY COMPLETE has a further effect.
  if (!el->retvtype.empty()) {
    store_answer(e, *el, machine, stored);
  } else if (upper(rtrim(el->text)) == "ENTRY COMPLETE") {
    carry_unanswered(e, h, *el, machine, services);
  }
  e.session.select(h.number());
}

// The rows of the controller's result list held in `querylst`: the ids, and how many the
// operator has chosen so far.
struct HeldRows {
  bool has = false;
  int selected = 0;
};
// The row with the given id is reported in `has` and never counted in `selected`, even if it is
// already marked. A record that comes twice therefore does not raise the count.
HeldRows held_rows(table::WorkArea& lst, double machine, double id) {
  HeldRows r;
  for (lst.goTop(); !lst.eof(); lst.skip()) {
    if (lst.isDeleted() || lst.field("machine").asNumber() != machine) continue;
    if (lst.field("id").asNumber() == id) r.has = true;
    else if (lst.field("selected").asLogical()) ++r.selected;
  }
  return r;
}

// A picked menu item, or one chosen row of a result list. Every chosen-row record carries
// how many rows the choice holds; the choice is complete once that many of the controller's
// rows are marked chosen in `querylst`, however many fetch passes brought them. The upload's
// counter only keeps one pass fetching while rows are still to come.
void query_selection(link::vycomm& e, table::WorkArea& h, const RecordServices& services) {
  // Ids below 1000 are menu items, the others rows of a result list.
  const double id = expr::valText(h.field("listid").asText());
  const double machine = h.field("machine").asNumber();
  double dummy = 0;
  // A caller without a counter gets a local one, so the arithmetic below needs no separate case.
  double& left = services.querys2procs ? *services.querys2procs : dummy;
  const auto not_found = [&] { e.display_message("Warning", true, true, machine, 10258, {}); };
  HeldRows held;
  {
    frame::TableUse lst(e.program, e.session, "querylst");
    // A menu item needs only the number of chosen rows, so -1 is passed in place of a row id.
    if (lst.ok()) held = held_rows(lst.area(), machine, id < 1000 ? -1 : id);
  }
  if (id < 1000) {
    // A new menu pick ends the wait for rows of an earlier choice.
    left = 0;
    // A choice whose last rows never came (the controller lost them) is dropped here: said.
    if (held.selected > 0) e.display_message("Warning", true, true, machine, kChoiceIncomplete, {number(held.selected)});
    if (!e.jobs.run(e, "process_type8_query", {number(id), number(machine)})) not_found();
    return;
  }
  // The operator's count of chosen rows comes from the controller: it is held to what one pass
  // may fetch beyond its own limit.
  const double chosen = std::clamp(std::floor(expr::valText(h.field("code_desc").asText())), 1.0, kMaxQueryRows);
  // The row is not in the held list, so the counter alone follows the choice, and the warning
  // comes once, with its last row. For 3 chosen rows the counter goes from 0 to 3 and at once to
  // 2, then to 1, then to 0, where the message is shown.
  if (!held.has) {
    if (left == 0) left = chosen;
    left = std::max(0.0, left - 1);
    if (left == 0) not_found();
    return;
  }
  // The 1 is the row in hand, which `held_rows` left out. With 3 rows chosen and 1 other marked, 1
  // is left and the job gets "F"; with 2 others marked, 0 are left and it gets "T".
  left = std::max(0.0, chosen - (held.selected + 1));
  e.jobs.run(e, "process_type8_query", {number(id), number(machine), left == 0 ? "T" : "F"});
}

}  // namespace

// With choices "$RED$BLUE$GREEN", answer "1" stops at the second "$" and gives "BLUE", while "3"
// finds no fourth "$" and stays "3". Only a single digit is looked up, so "12" is returned
// unchanged.
std::string converted_answer(const std::string& answer_in, const std::string& type, bool negate,
                             const std::string& choices) {
  const std::string answer = trim(answer_in);
  if (type == "L" && answer.size() == 1 && std::isdigit(static_cast<unsigned char>(answer[0]))) {
    const size_t n = static_cast<size_t>(answer[0] - '0');
    size_t at = 0;
    for (size_t k = 0; k <= n && at != std::string::npos; ++k) at = choices.find('$', k == 0 ? 0 : at + 1);
    if (at == std::string::npos) return answer;
    const size_t end = choices.find('$', at + 1);
    return choices.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
  }
  // Halves round away from zero, so "2.5" becomes -3. An empty answer stays empty and does not
  // turn into a number.
  if (type == "F" && negate && !answer.empty()) return number(std::round(-expr::valText(answer)));
  return answer;
}

// Splits the row's duration by type and reason. Types "3" and "7" and an "E" with reason "R" count
// it as downtime, any other "E" as run time.
void delay_step(link::vycomm& e, table::WorkArea& h, table::WorkArea& poll, const std::string& name) {
  const std::string type = trim(h.field("type").asText()), reason = trim(h.field("reason").asText());
  const double duration = h.field("duration").asNumber();
  double downtime = type == "3" || type == "7" || (type == "E" && reason == "R") ? duration : 0;
  const double runtime = type == "E" && reason != "R" ? duration : 0;
  std::string machstatus = trim(h.field("machstatus").asText());
  if (machstatus.empty()) machstatus = "H";
  const double code = h.field("code_val").asNumber();
  const Delay d = code != 0 ? delay_code(e, code, h.field("wrkgroup").asText()) : no_delay_code(type, reason);
  if (d.type.empty()) downtime = 0;
  // Downtime goes to one side only: 7.5 with an exempt code gives `exemptime` 7.5 and `downtime`
  // 0.
  const double nonexempt = d.mark == "N" ? downtime : 0, exempt = d.mark == "E" ? downtime : 0;
  e.session.select(h.number());
  h.replace({{"code_type", Value::text(d.type)},
             {"code_desc", Value::text(d.desc)},
             {"code_exmpt", Value::text(d.mark)},
             {"code_resp", Value::text(d.resp)},
             {"runtime", Value::number(runtime)},
             {"downtime", Value::number(nonexempt)},
             {"exemptime", Value::number(exempt)},
             {"name", Value::text(name)},
             {"machstatus", Value::text(machstatus)}});
  // The minutes are added to the controller's running totals, while the code, reason and name
  // replace the previous ones.
  poll.replace({{"del_code", Value::number(code)},
                {"del_reason", Value::text(d.desc)},
                {"name", Value::text(name)},
                {"min_nexdwn", Value::number(poll.field("min_nexdwn").asNumber() + nonexempt)},
                {"min_exdwn", Value::number(poll.field("min_exdwn").asNumber() + exempt)}});
  if (type != "3") return;
  // Type "3" withdraws these pending resends. `locksend` and `PLCMSend`, which `owe_memory_loss`
  // can also raise, are not in the list and stay as they are.
  if (link::PollRow* row = e.poll_row(poll.field("machine").asNumber()))
    for (bool link::PollRow::*flag : {&link::PollRow::SetSend, &link::PollRow::ToolSend, &link::PollRow::PrintSend,
                                      &link::PollRow::AxisSend, &link::PollRow::PcodeSend, &link::PollRow::UserSend,
                                      &link::PollRow::kerfsend})
      row->*flag = false;
  e.keep_owed(poll.field("machine").asNumber());
  if (e.printwhenstart) run_start_addin(e, h);
}

// The controller's level and model decide which data must be sent again. Without a poll row in the
// engine nothing is recorded, the reset included.
void owe_memory_loss(link::vycomm& e, table::WorkArea& poll) {
  const double machine = poll.field("machine").asNumber();
  link::PollRow* row = e.poll_row(machine);
  if (!row) return;
  const int level = orders::levelCode(poll.field("uart_ver").asNumber());
  const std::string model = upper(trim(poll.field("model").asText()));
  const bool axis = orders::multi_axis(model, true);
  // Only the first "I" of the model counts, and it must stand at index 5 or later: "VY270I"
  // qualifies, but an "I" nearer the front rules the model out even if another follows.
  const size_t first_i = model.find('I');
  row->SetSend = row->ToolSend = true;
  if (frame::hvac_build(e.program)) row->locksend = true;
  // Assigned, not just raised: below level 200 a print resend already pending is dropped, while
  // the conditional flags around it are only ever set.
  row->PrintSend = level >= 200;
  if (level >= 308 && axis) row->AxisSend = true;
  if (level >= 316 && axis) row->PcodeSend = true;
  if (level >= 311) row->UserSend = true;
  if (level >= 316 && first_i != std::string::npos && first_i >= 5) row->PLCMSend = true;
  if (level >= 329 && model.find("VY270") != std::string::npos) row->kerfsend = true;
  orders::owe_memory_loss_reset(e, machine);
}

// The count comes from `messleft` in `poll`, not from the history row, and goes into both the
// row's text and the warning. What is owed is recorded before the reset is run.
void memory_loss_step(link::vycomm& e, table::WorkArea& h, table::WorkArea& poll) {
  const double machine = poll.field("machine").asNumber();
  const std::string count = number(poll.field("messleft").asNumber());
  h.replace("listvalid", Value::text(count + " messages deleted"));
  e.display_message("Warning", false, true, machine, 10171, {trim(poll.field("machdesc").asText()), count});
  owe_memory_loss(e, poll);
  orders::memory_loss_reset(e, machine);
}

// The reason letter picks the path: "C" and "Q" are handled here, "P", "T" and "K" go to the
// `process_type8` job with their letter, and other letters leave the row untouched.
void list_selection_step(link::vycomm& e, table::WorkArea& h, table::WorkArea& poll, const RecordServices& s) {
  const std::string reason = trim(h.field("reason").asText());
  if (reason == "C") return custom_selection(e, h, poll, s);
  if (reason == "Q") return query_selection(e, h, s);
  if (reason == "P" || reason == "T" || reason == "K")
    e.jobs.run(e, "process_type8",
               {reason, number(expr::valText(h.field("listid").asText())), number(h.field("machine").asNumber())});
}

// Here the answer stands in `listvalid`, not in `code_desc` as for a list selection, and is
// converted in place. An unknown element leaves the row as it came.
void trigger_answer_step(link::vycomm& e, table::WorkArea& h, table::WorkArea& poll) {
  if (!e.track.TrackHistory) return;
  const std::optional<Element> el = element(e, expr::valText(h.field("listid").asText()));
  if (!el) return;
  e.session.select(h.number());
  h.replace({{"listtext", Value::text(el->text)},
             {"invcoil", poll.field("invcoil")},
             {"employ_id", poll.field("employ_id")},
             {"name", poll.field("name")},
             {"reason", Value::text("Q")},
             {"code_type", Value::text("Q")},
             {"listvalid", Value::text(converted_answer(h.field("listvalid").asText(), el->retvtype, el->negate, el->choices))}});
  // Called last, when `h` is selected and holds the converted answer, since it is handed only the
  // engine.
  getqclistinfo(e);
}

// The body is a count, a "$" and four pieces of eight characters.
// "12$AAAAAAAABBBBBBBBCCCCCCCCDDDDDDDD" becomes "12 messages deleted, from AAAAAAAA BBBBBBBB to
// CCCCCCCC DDDDDDDD".
void messages_cleared_step(link::vycomm& e, table::WorkArea& h, table::WorkArea& poll) {
  const std::string body = h.field("listvalid").asText();
  const size_t d = body.find('$');
  // Without a "$" the whole body is taken as the count.
  const std::string count = trim(body.substr(0, d));
  const std::string rest = d == std::string::npos ? "" : body.substr(d + 1);
  // `substr` throws when it starts past the end, so a piece missing from a short body is given as
  // empty text.
  const auto piece = [&](size_t at) { return at < rest.size() ? rest.substr(at, 8) : std::string(); };
  const std::string first = piece(0) + " " + piece(8), last = piece(16) + " " + piece(24);
  h.replace("listvalid", Value::text(count + " messages deleted, from " + first + " to " + last));
  e.display_message("Warning", false, true, poll.field("machine").asNumber(), 10304,
                    {trim(poll.field("machdesc").asText()), count, first, last});
}

}  // namespace vy::production
