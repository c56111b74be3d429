/*
 * Binds job names to the list code: each handler turns positional text arguments into a machine
 * number, flags or ids and calls the matching function. The downloads are registered as answering
 * jobs and hand back what the download returned, while the others return a bool. Handlers keep no
 * state between runs.
 */
#include "lists/listjobs.h"

#include <cstdlib>
#include <optional>

#include "link/jobs.h"
#include "link/vycomm.h"
#include "lists/codelists.h"
#include "lists/customlists.h"
#include "lists/librarylists.h"
#include "lists/plcmessages.h"
#include "lists/queries.h"
#include "lists/querymenu.h"
#include "platform/text/text.h"

namespace vy::lists {

namespace {

// A missing argument reads as empty, so short argument lists need no check in the handlers that
// use this.
std::string arg(const link::JobArgs& a, size_t i) { return i < a.size() ? a[i] : std::string(); }

// An empty or blank argument means no machine at all, which is different from "0": that gives
// machine 0.
std::optional<double> machine_of(const link::JobArgs& a) {
  const std::string m = text::trim(arg(a, 0));
  if (m.empty()) return std::nullopt;
  return std::atof(m.c_str());
}

bool no_warning(const link::JobArgs& a) { return text::upper(text::trim(arg(a, 1))) == "T"; }

}  // namespace

void register_controller_list_jobs(link::JobRegistry& jobs) {
  for (const char* job : {"reset_downtime_codes", "reset_scrap_codes", "reset_employee_id_codes"}) {
    // Dereferenced unchecked, so each name in the loop must be one code_list_named knows. The
    // handler captures the list by value because it outlives the loop pass.
    const CodeList list = *code_list_named(job);
    jobs.add_answering(job, [list](link::vycomm& e, const link::JobArgs& a) {
      return reset_code_list(e, list, machine_of(a), no_warning(a));
    });
  }
  jobs.add_answering("reset_custom_list", [](link::vycomm& e, const link::JobArgs& a) {
    return reset_custom_list(e, machine_of(a), no_warning(a));
  });
  for (const auto& [job, list] : {std::pair{"reset_setup_list", LibraryList::Setups},
                                  std::pair{"reset_tool_list", LibraryList::Tools}})
    jobs.add_answering(job, [list](link::vycomm& e, const link::JobArgs& a) {
      return reset_library_list(e, list, machine_of(a), no_warning(a));
    });
  jobs.add("process_type8", [](link::vycomm& e, const link::JobArgs& a) {
    if (a.size() < 3) return false;
    process_type8(e, a[0], std::atof(a[1].c_str()), std::atof(a[2].c_str()));
    return true;
  });
  // Machine 0 (the control channel's "all"): every controller of the comm group.
  jobs.add_answering("reset_query_list", [](link::vycomm& e, const link::JobArgs& a) {
    std::optional<double> machine = machine_of(a);
    // Only an explicit 0 is turned into "no machine" here; an absent argument is already empty and
    // compares unequal.
    if (machine == 0.0) machine.reset();
    return reset_query_list(e, machine, no_warning(a));
  });
  // (list id, machine, T on the last row of a choice): false when the item or row is not there.
  jobs.add("process_type8_query", [](link::vycomm& e, const link::JobArgs& a) {
    if (a.size() < 2) return false;
    const double id = std::atof(a[0].c_str()), machine = std::atof(a[1].c_str());
    // Ids below 1000 are menu items and the rest are rows of a sent result list, which order lists
    // number from 1001: 12 goes to the item, 1003 to the row.
    if (id < 1000) return process_query_item(e, id, machine);
    return process_query_row(e, id, machine, arg(a, 2) == "T");
  });
  jobs.add_answering("reset_plc_messages", [](link::vycomm& e, const link::JobArgs& a) {
    return reset_plc_messages(e, machine_of(a), no_warning(a));
  });
  jobs.add("clear_message_buffer", [](link::vycomm& e, const link::JobArgs& a) {
    // Without a machine argument the buffer call gets 0.
    return e.clear_message_buffer(machine_of(a).value_or(0));
  });
  jobs.add("add_msg_line", [](link::vycomm& e, const link::JobArgs& a) {
    return e.add_msg_line(arg(a, 0), arg(a, 1), std::atof(arg(a, 2).c_str()));
  });
}

}  // namespace vy::lists
