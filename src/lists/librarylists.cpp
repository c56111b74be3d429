/*
 * Keeps the setup and tool library lists on the controllers in step with the plant tables, and
 * sends single libraries on request. A full reset goes through the controllers one by one: lock
 * the list, clear it, gather the machine's libraries, send the compatible ones as a tree, then
 * finish with the outcome. Both kinds of list share this path, with their tables, words and
 * message numbers taken from one constant table. The single-library path neither locks nor clears
 * a list; it looks up the name and calls the setup or tool update.
 */
#include "lists/librarylists.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <tuple>

#include "frame/tables.h"
#include "labels/enginelink.h"
#include "labels/listclear.h"
#include "link/vycomm.h"
#include "lists/listdownload.h"
#include "machinedata/setups.h"
#include "machinedata/tools.h"
#include "platform/text/text.h"

namespace vy::lists {

namespace {

constexpr int kMismatch = 10230, kSetupSent = 10203, kToolSent = 10204;

struct Kind {
  LibraryList list;
  const char* table;
  const char* word;
  const char* area;
  const char* root;
  const char* status;
  int lock_result, lock_warning, unlocked, memory;
  const char* what;
  int failed;
  // Pointer to the `PollRow` member of this list, which lets the shared code record either list as
  // owed without a branch.
  bool link::PollRow::*owed;
};

// The order matters: `reset_library_list` takes the first entry for setups and the second for
// tools.
constexpr Kind kKinds[] = {
    {LibraryList::Setups, "setup", "SETUPS", "SETLIST", "Setup Libraries", "Sending/Reseting Setup list.", 10161,
     10162, 10163, 10164, "Setup", 10165, &link::PollRow::SetListSend},
    {LibraryList::Tools, "tools", "TOOLS", "SETTOOL", "Tool Libraries", "Sending/Reseting Tool list.", 10166, 10167,
     10168, 10169, "Tool", 10170, &link::PollRow::ToolListSend},
};

struct Candidate {
  double auto_id;
  std::string library, model, version;
  double uart_ver;
  // Comparing `auto_id` first gives the set its sending order; since all five fields take part,
  // only rows identical in each of them collapse into one.
  auto key() const { return std::tie(auto_id, library, model, version, uart_ver); }
  bool operator<(const Candidate& o) const { return key() < o.key(); }
};

std::set<Candidate> candidates(table::WorkArea& t, double machine) {
  std::set<Candidate> out;
  for (t.goTop(); !t.eof(); t.skip()) {
    if (t.isDeleted() || t.field("machine").asNumber() != machine) continue;
    const double id = t.field("auto_id").asNumber();
    const std::string library = text::trim(t.field("library").asText());
    // A row without an id or a library name cannot become a list entry.
    if (id == 0 || library.empty()) continue;
    out.insert({id, library, text::trim(t.field("model").asText()), text::trim(t.field("version").asText()),
                t.field("uart_ver").asNumber()});
  }
  return out;
}

// The controller's level counts only for tools; setups are judged by model and version alone.
bool compatible(LibraryList list, const Candidate& c, const ListTarget& t) {
  if (list == LibraryList::Setups) return machinedata::setups_compatible(c.model, c.version, t.model, t.version);
  return machinedata::tools_compatible(c.model, c.version, t.model, t.version, t.level, {});
}

// The library a row of `table` stands for: the first row of the machine whose `field` is
// `id`; the newest-instance code when its library name is empty.
std::optional<std::string> library_for(link::vycomm& e, const char* table, const char* field, double id,
                                       double machine) {
  // No value comes back if the table cannot be opened or no row matches, and the caller then does
  // nothing for that list.
  frame::TableUse t(e.program, e.session, table);
  if (!t.ok()) return std::nullopt;
  for (t->goTop(); !t->eof(); t->skip()) {
    if (t->isDeleted() || t->field("machine").asNumber() != machine || t->field(field).asNumber() != id) continue;
    const std::string library = text::trim(t->field("library").asText());
    return library.empty() ? machinedata::kNewestInstance : library;
  }
  return std::nullopt;
}

}  // namespace

// Returns "T" if no controller had a failure. One controller's trouble does not stop the others,
// and a later failure text replaces an earlier one, so the result tells that something failed but
// not where.
std::string reset_library_list(link::vycomm& e, LibraryList list, std::optional<double> machine, bool no_warning) {
  const Kind& k = list == LibraryList::Setups ? kKinds[0] : kKinds[1];
  Activity activity(e, k.status);
  std::string result = "T";
  for (const ListTarget& t : list_controllers(e, 2.03, machine, true)) {
    if (!lock_list(e, t, k.area, {k.lock_result, k.lock_warning}, no_warning, result)) {
      // Without the lock nothing is sent; the list is recorded as owed and the loop goes on to the
      // next controller.
      owe_list(e, t, k.owed);
      continue;
    }
    labels::EngineLink link(e, t.machine);
    ListCommands commands(link, t.level);
    // Clearing comes first and happens even if the machine has no libraries, which leaves its list
    // empty.
    std::string last = labels::zap_list(link, k.word, t.level);
    bool problem = zap_failed(last), mismatch = false;
    std::set<Candidate> found;
    {
      frame::TableUse table(e.program, e.session, k.table);
      if (table.ok()) found = candidates(table.area(), t.machine);
    }
    if (!found.empty()) {
      // The root row leads with id 0 and the libraries follow below it: ids 5 and 3 go out as 0,
      // 3, 5. If none is compatible, the root is sent alone.
      std::vector<ListRow> rows = {{0, k.root, 1}};
      for (const Candidate& c : found) {  // in Auto_ID, then library order
        if (compatible(list, c, t)) rows.push_back({c.auto_id, c.library, 2});
        else mismatch = true;
      }
      size_t start = 0;
      last = send_tree(commands, k.word, rows, start);
      // `last` now holds the result of the sending, so a failed clear survives only in `problem`.
      problem = problem || last != "0";
    }
    if (problem || mismatch) {
      // A mismatch without a problem implies that the sending returned "0", so it falls through to
      // the mismatch warning, while transfer failures are explained by their result code.
      if (problem || last == "1" || last == "4" || last == "5") warn_by_result(e, t, last, {k.unlocked, k.memory, 0});
      else e.display_message("Warning", false, true, t.machine, kMismatch, {t.desc, k.what});
      result = frame::translatemessage(k.failed);
    }
    // Runs after failures as well, because the lock was taken above. A mismatch alone still counts
    // as a finished list, since only `problem` is passed on.
    finish_list(e, t, k.area, last, k.owed, !problem);
  }
  return result;
}

// The reason selects both the lists and the field that `list_id` is matched against: empty or "C"
// tries setups and tools by `lib_id`, "P" only setups and "T" only tools by `auto_id`. Case and
// outer blanks do not matter, so "p " works as "P"; another reason is ignored without a message.
void process_type8(link::vycomm& e, const std::string& reason, double list_id, double machine) {
  const std::string r = text::upper(text::trim(reason));
  const bool custom = r.empty() || r == "C";
  if (!custom && r != "P" && r != "T") return;
  const char* field = custom ? "lib_id" : "auto_id";
  auto show = [&](const std::string& outcome, int sent, const std::string& library) {
    // An outcome starting with "T" is replaced by the numbered message with the library name;
    // otherwise the outcome is itself the text shown.
    if (outcome.starts_with("T")) e.display_message("Message", true, true, machine, sent, {text::trim(library)});
    else e.display_message("Message", true, true, machine, outcome);
  };
  if (custom || r == "P")
    if (const auto library = library_for(e, "setup", field, list_id, machine))
      show(machinedata::update_setups(e, machine, *library, true), kSetupSent, *library);
  // Independent of the setup step: for a custom reason the tool library is still sent when no
  // setup row matched or its update was refused.
  if (custom || r == "T")
    if (const auto library = library_for(e, "tools", field, list_id, machine))
      show(machinedata::update_tools(e, machine, *library), kToolSent, *library);
}

}  // namespace vy::lists
