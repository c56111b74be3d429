/*
 * Moves order data between the program's tables and a controller. For captions, the controller is
 * checked against its `poll` data, its captions are cleared, and the frames built from `ctrlrfld`
 * go out one by one; the last result code decides the message and whether `UserSend` is cleared.
 * Substitute lines take a similar path through a `Controller` the caller supplies. The live poll
 * row and the `poll` table are read and written side by side, and the status poll reaches the
 * caption reset by a registered job name.
 */
#include "orders/downloads.h"

#include <cstdlib>

#include "frame/tables.h"
#include "frame/texts.h"
#include "link/vycomm.h"
#include "orders/memoryloss.h"
#include "orders/userfields.h"
#include "platform/text/text.h"

namespace vy::orders {
namespace {

// Goes through long because `std::to_string` on a double would give "7.000000" where the message
// needs "7".
std::string machine_text(double machine) { return std::to_string(static_cast<long>(machine)); }

// The caption rows of a machine in table order.
std::vector<CaptionRow> caption_rows(link::vycomm& e, double machine) {
  std::vector<CaptionRow> rows;
  frame::TableUse fields(e.program, e.session, "ctrlrfld", std::string());
  if (!fields.ok()) return rows;
  for (fields->goTop(); !fields->eof(); fields->skip()) {
    // A plain scan rather than a seek: a machine may have several rows, and their table order is
    // kept.
    if (fields->field("machine").asNumber() != machine) continue;
    CaptionRow row{.datatype = text::trim(fields->field("datatype").asText())};
    for (std::size_t f = 0; f < row.caption.size(); ++f) {
      // Table fields count from 1 and the arrays from 0, so f = 0 reads "active1" and "caption1".
      const std::string n = std::to_string(f + 1);
      row.active[f] = fields->field("active" + n).asLogical();
      row.caption[f] = fields->field("caption" + n).asText();
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Whether the controller takes captions now: its `poll` row active with more than 20 % free
// memory, level 3.11 or above, on line.
bool takes_captions(link::vycomm& e, double machine) {
  const link::PollRow* live = e.poll_row(machine);
  frame::TableUse poll(e.program, e.session, "poll", std::string("machine"));
  // Both sources are needed: the error count comes from the live row, the other figures from the
  // table. If either is lacking, the controller does not qualify.
  if (!live || !poll.ok() || !poll->seek(Value::number(machine))) return false;
  return captions_due(poll->field("active").asLogical(), poll->field("memory_prc").asText(),
                      poll->field("uart_ver").asNumber(), live->Err_Count, e.Max_Err_Count);
}

std::string send_captions(link::vycomm& e, double machine) {
  const std::string id = machine_text(machine);
  if (!takes_captions(e, machine)) return frame::translatemessage(10182, {id});
  // The row can be dereferenced here because `takes_captions` returns false without one.
  Controller c(e, machine, e.poll_row(machine)->UART_Ver);
  std::string code = c.reset_user_captions();
  if (code == "0") {
    for (const CaptionFrame& f : caption_frames(caption_rows(e, machine))) {
      code = c.set_user_captions(f.datatype, f.digit, f.caption);
      // Stopping here keeps the failing code for `caption_outcome`; a later "0" would hide it.
      if (code != "0") break;
    }
  }
  const CaptionOutcome out = caption_outcome(code, id);
  if (out.clearUserSend) {
    if (link::PollRow* row = e.poll_row(machine)) row->UserSend = false;
  }
  // Message number 0 stands for success and becomes "T".
  return out.message ? frame::translatemessage(out.message, {out.parameter}) : "T";
}

// The substitutes of a material in table order, blanks included (the lines skip them).
std::vector<std::string> substitutes_of(link::vycomm& e, std::string_view material) {
  std::vector<std::string> subs;
  frame::TableUse options(e.program, e.session, "matloptn", std::string());
  if (!options.ok()) return subs;
  const std::string wanted = text::rtrim(material);
  // Only trailing blanks are ignored in the comparison, so a leading blank makes a different
  // material.
  for (options->goTop(); !options->eof(); options->skip())
    if (text::rtrim(options->field("material").asText()) == wanted) subs.push_back(options->field("optnmatl").asText());
  return subs;
}

}  // namespace

std::string reset_controller_user_captions(link::vycomm& e, double machine) {
  // The activity text is kept here, outside `send_captions`, so that each of that function's
  // returns passes the restore below.
  const std::string kept = e.activity();
  e.updatevalue("Sending/Reseting User Field Captions");
  const std::string result = send_captions(e, machine);
  e.restorevalue(kept);
  return result;
}

void set_memory_prc(link::vycomm& e, double machine, const std::string& memoryPrc) {
  // The live row and the table row are written independently: a machine found in only one of them
  // still gets its mark there.
  if (link::PollRow* row = e.poll_row(machine)) row->Memory_Prc = memoryPrc;
  frame::TableUse poll(e.program, e.session, "poll", std::string("machine"));
  if (poll.ok() && poll->seek(Value::number(machine))) poll->replace("memory_prc", Value::text(memoryPrc));
}

// The lines go to whichever order is current in the controller; `order` is used only in the
// message, so the caller must have the right order current.
std::optional<LineProblem> send_substitutes(Controller& c, std::string_view order, std::string_view material,
                                            bool nomsubs) {
  if (!substitutes_due(c.level(), nomsubs)) return std::nullopt;
  link::vycomm& e = c.engine();
  for (const SubstituteLine& line : substitute_lines(substitutes_of(e, material))) {
    const std::string result = c.create_optn_matl_data(line.kind, line.parameter);
    std::optional<LineProblem> problem = substitute_problem(result, c.offline());
    if (!problem) continue;
    // An empty mark means the problem was not about memory, and writing it would wipe the stored
    // figure.
    if (!problem->memoryPrc.empty()) set_memory_prc(e, c.machine(), problem->memoryPrc);
    e.display_message("Error", false, true, c.machine(), 10305,
                      {problem->reason, text::trim(order), text::trim(material)});
    return problem;
  }
  return std::nullopt;
}

FirmwareMaterial kelm_material(link::vycomm& e, const std::string& material) {
  frame::TableUse table(e.program, e.session, "material");
  if (!table.ok()) return {};
  // The first matching row wins, compared without blanks on either side; a gauge of 26.0 is
  // returned as 26.
  for (table->goTop(); !table->eof(); table->skip())
    if (text::trim(table->field("material").asText()) == text::trim(material))
      return {static_cast<int>(table->field("gauge").asNumber()), text::trim(table->field("color").asText()),
              table->field("width").asNumber()};
  return {};
}

void register_order_jobs(link::JobRegistry& jobs) {
  jobs.add("reset_controller_user_captions", [](link::vycomm& e, const link::JobArgs& args) {
    if (args.empty()) return false;
    const double machine = std::atof(args[0].c_str());
    reset_controller_user_captions(e, machine);
    const link::PollRow* row = e.poll_row(machine);
    // The flag is the proof of success: `send_captions` clears it only on a good outcome, so the
    // returned text can be ignored here.
    return row && !row->UserSend;
  });
  jobs.add("memory_loss_rows", [](link::vycomm& e, const link::JobArgs& args) {
    if (args.empty()) return false;
    memory_loss_rows(e, std::atof(args[0].c_str()));
    return true;
  });
}

}  // namespace vy::orders
