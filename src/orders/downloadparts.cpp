/*
 * Supplies steps for order downloads: judging a controller's reply, holding its order lock,
 * finding label messages and user field texts, and keeping the amount owed to a machine. `Pass`
 * carries state between its calls: `lock` sets `locked`, `judge` clears it when a reply shows the
 * lock gone, and `unlock` releases only what is still marked as held.
 */
#include "orders/downloadparts.h"

#include <algorithm>
#include <cstdio>

#include "frame/tables.h"
#include "link/vycomm.h"
#include "orders/downloads.h"
#include "orders/substitutes.h"
#include "platform/expr/format.h"
#include "platform/text/text.h"
#include "settings/settings.h"

namespace vy::orders {

bool memory_low(const std::string& memory_prc) { return expr::valText(memory_prc) <= 20; }

std::string problem_text(const std::string& result, bool offline) {
  const std::optional<LineProblem> p = substitute_problem(result, offline);
  return p ? p->reason : std::string();
}

void Pass::lock() { locked = c.lock_controller("Lock", "Orders").success; }

void Pass::unlock() {
  if (locked) c.lock_controller("UnLock", "Orders");
  locked = false;
}

bool Pass::judge(const std::string& result) {
  const std::optional<LineProblem> p = substitute_problem(result, c.offline());
  if (!p) return true;
  problem = true;
  reason = p->reason;
  // With the flag cleared, `unlock` later sends nothing for a lock already lost.
  if (p->lockLost) locked = false;
  if (!p->memoryPrc.empty()) set_memory_prc(engine, machine, p->memoryPrc);
  return false;
}

LibraryMessage library_message(link::vycomm& e, const std::vector<std::string>& libraries, const std::string& tagtype,
                               const std::string& selector) {
  // Only the first non-blank library is tried; a miss there does not go on to the next.
  const auto lib =
      std::find_if(libraries.begin(), libraries.end(), [](const std::string& l) { return !text::trim(l).empty(); });
  if (lib == libraries.end()) return {};
  frame::TableUse defprint(e.program, e.session, "defprint", std::string("lib_type"));
  if (!defprint.ok()) return {};
  // Each part of the key takes its field's width in this table, as the plant made it.
  const std::vector<table::FieldDef> fields = defprint->table().fields();
  auto padded = [&fields](const char* field, const std::string& s) {
    size_t width = 10;
    for (const table::FieldDef& f : fields)
      if (text::upper(f.name) == text::upper(field)) width = static_cast<size_t>(f.width);
    std::string part = text::trim(s);
    // The lookup key needs fixed-width parts: with a width of 10, "ABC" gets seven blanks, and a
    // longer text is cut.
    part.resize(width, ' ');
    return part;
  };
  const std::string key = padded("msg_lib", *lib) + padded("tagtype", tagtype) + padded("selector", selector) +
                          padded("based", "CORVANE");
  if (!defprint->seek(Value::text(key))) return {};
  return {true, text::rtrim(defprint->field("prin_msg").asText()),
          text::trim(defprint->field("printname").asText()) == "LINX 4800"};
}

// Owed 500 with 200 remaining gives 300; with 500 or more remaining nothing is owed.
double owed_after_placing(double owed, double remaining, bool disablsend) {
  if (disablsend) return 0;
  return owed > 0 && owed > remaining ? owed - remaining : 0;
}

// Owed 100, below a minimum of 300, with 400 remaining gives 500; an owed of 300 or of 0 gives 0.
double owed_after_deleting(double owed, double remaining, double minfootage, bool disablsend) {
  if (disablsend) return 0;
  return owed > 0 && owed < minfootage ? owed + remaining : 0;
}

void write_owed(link::vycomm& e, double machine, double owed) {
  frame::TableUse poll(e.program, e.session, "poll", std::string("machine"));
  if (poll.ok() && poll->seek(Value::number(machine))) poll->replace("sendorders", Value::number(owed));
  // The engine's own row is set as well, even when the table row was not found, so later reads of
  // it see the new amount.
  if (link::PollRow* row = e.poll_row(machine)) row->sendorders = owed;
}

void return_notify(link::vycomm& e, const std::string& reason, double ordid) {
  if (e.settings.get("Vy_Comm", "ReturnOrders", "FALSE", "ini") != "TRUE" ||
      e.settings.get("Vy_Comm", "OutPutProd", "FALSE", "ini") != "TRUE")
    return;
  char id[32];
  std::snprintf(id, sizeof id, "%.0f", ordid);
  e.jobs.run(e, "return_notify", {reason, id});
}

std::vector<std::string> user_field_texts(link::vycomm& e, double machine, const std::string& datatype, int fields) {
  // Sized up front, so callers get `fields` entries even without a matching row; inactive fields
  // stay empty and field 1 sits at index 0.
  std::vector<std::string> texts(static_cast<size_t>(fields));
  frame::TableUse ctrlrfld(e.program, e.session, "ctrlrfld");
  if (!ctrlrfld.ok()) return texts;
  for (ctrlrfld->goTop(); !ctrlrfld->eof(); ctrlrfld->skip()) {
    if (ctrlrfld->field("machine").asNumber() != machine ||
        text::trim(ctrlrfld->field("datatype").asText()) != datatype)
      continue;
    for (int n = 1; n <= fields; ++n)
      if (ctrlrfld->field("active" + std::to_string(n)).asLogical())
        texts[static_cast<size_t>(n - 1)] = text::trim(ctrlrfld->field("field" + std::to_string(n)).asText());
    // The first row for this machine and data type decides; later ones are not read.
    break;
  }
  return texts;
}

}  // namespace vy::orders
