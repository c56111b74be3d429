/*
 * Binds job names to the pattern and machine-data routines and turns each outcome into the job's
 * done flag. Arguments arrive as text, with the machine number first where one is given. The reads
 * from a controller are judged by the routine's own result text. Downloads to a single controller
 * are judged by that controller's pending flag, read from its poll row after the routine has run,
 * so the call has to come before the test.
 */
#include "machinedata/jobs.h"

#include <cstdlib>

#include "link/jobs.h"
#include "link/vycomm.h"
#include "machinedata/axis.h"
#include "machinedata/materials.h"
#include "machinedata/patterns.h"
#include "machinedata/pcodes.h"
#include "machinedata/setups.h"
#include "machinedata/tilekerf.h"
#include "machinedata/tools.h"

namespace vy::machinedata {

namespace {

// A missing argument reads as empty text, so handlers can ask for optional positions without
// checking the count. For the machine number, empty text becomes 0 through atof.
std::string arg(const link::JobArgs& a, size_t i) { return i < a.size() ? a[i] : std::string(); }
double machine_of(const link::JobArgs& a) { return std::atof(arg(a, 0).c_str()); }

// A download's job is done once the controller's pending flag is down.
bool cleared(link::vycomm& e, double machine, bool link::PollRow::*flag) {
  // The row is looked up after the download, not kept across it. A machine without a poll row
  // counts as not done.
  const link::PollRow* row = e.poll_row(machine);
  return row && !(row->*flag);
}

}  // namespace

void register_machinedata_jobs(link::JobRegistry& jobs) {
  jobs.add("update_patterns", [](link::vycomm& e, const link::JobArgs&) {
    update_patterns(e);
    return true;
  });
  jobs.add("get_patterns", [](link::vycomm& e, const link::JobArgs& a) {
    return !a.empty() && get_patterns(e, std::atof(a[0].c_str())) == "T";
  });
  jobs.add("find_unneeded_patterns", [](link::vycomm& e, const link::JobArgs&) {
    find_unneeded_patterns(e);
    return true;
  });
  // (machine, library, no-warning T|F, all T|F)
  jobs.add("update_setups", [](link::vycomm& e, const link::JobArgs& a) {
    if (a.empty()) return false;
    // An empty library argument falls back to kNewestInstance. The two switches are on only for
    // exactly "T", so "F", "t" or a missing argument all mean off. The returned text is dropped,
    // because SetSend decides whether the job is done.
    update_setups(e, machine_of(a), arg(a, 1).empty() ? kNewestInstance : arg(a, 1), arg(a, 2) == "T", arg(a, 3) == "T");
    return cleared(e, machine_of(a), &link::PollRow::SetSend);
  });
  // The control channel's: its result text.
  jobs.add_answer("update_setups", [](link::vycomm& e, const link::JobArgs& a) {
    return update_setups(e, machine_of(a), arg(a, 1).empty() ? kNewestInstance : arg(a, 1), arg(a, 2) == "T",
                         arg(a, 3) == "T");
  });
  jobs.add("get_setups", [](link::vycomm& e, const link::JobArgs& a) {
    // Only the first letter counts here, so a result that carries more text after its "T" still
    // completes the job; the other reads must answer exactly "T".
    return !a.empty() && get_setups(e, machine_of(a)).starts_with("T");
  });
  jobs.add("update_tools", [](link::vycomm& e, const link::JobArgs& a) {
    if (a.empty()) return false;
    // A missing library is passed on as empty text; no default is put in for it as there is for
    // setups.
    update_tools(e, machine_of(a), arg(a, 1));
    return cleared(e, machine_of(a), &link::PollRow::ToolSend);
  });
  jobs.add("get_tools", [](link::vycomm& e, const link::JobArgs& a) {
    return !a.empty() && get_tools(e, machine_of(a)) == "T";
  });
  // Done once nothing is pending on a served controller.
  jobs.add("update_materials", [](link::vycomm& e, const link::JobArgs&) {
    update_materials(e);
    return !e.pending.Materials_To_Update;
  });
  jobs.add("get_materials", [](link::vycomm& e, const link::JobArgs& a) {
    return !a.empty() && get_materials(e, machine_of(a)) == "T";
  });
  jobs.add("mark_unneeded_materials", [](link::vycomm& e, const link::JobArgs&) {
    mark_unneeded_materials(e);
    return true;
  });
  jobs.add("find_unneeded_materials", [](link::vycomm& e, const link::JobArgs&) {
    find_unneeded_materials(e);
    return true;
  });
  // (machine): that controller's whole area, done once its pending flag is down; no machine:
  // the pending rows of the group.
  jobs.add("update_pcodes", [](link::vycomm& e, const link::JobArgs& a) {
    // A first argument of blanks alone counts as no machine: " " takes the group path and "12" the
    // single-controller path below. The group path relies on the result text, since one poll row
    // could not speak for several controllers.
    if (a.empty() || arg(a, 0).find_first_not_of(' ') == std::string::npos) return update_pcodes(e, std::nullopt) == "T";
    update_pcodes(e, machine_of(a));
    return cleared(e, machine_of(a), &link::PollRow::PcodeSend);
  });
  jobs.add("get_pcodes", [](link::vycomm& e, const link::JobArgs& a) {
    return !a.empty() && get_pcodes(e, machine_of(a)) == "T";
  });
  // (machine, library)
  jobs.add("update_axis", [](link::vycomm& e, const link::JobArgs& a) {
    if (a.empty()) return false;
    update_axis(e, machine_of(a), arg(a, 1));
    return cleared(e, machine_of(a), &link::PollRow::AxisSend);
  });
  jobs.add("get_axis", [](link::vycomm& e, const link::JobArgs& a) {
    return !a.empty() && get_axis(e, machine_of(a)) == "T";
  });
  // (machine, library)
  jobs.add("update_tile_kerf", [](link::vycomm& e, const link::JobArgs& a) {
    if (a.empty()) return false;
    update_tile_kerf(e, machine_of(a), arg(a, 1));
    return cleared(e, machine_of(a), &link::PollRow::kerfsend);
  });
  jobs.add("get_tile_kerf", [](link::vycomm& e, const link::JobArgs& a) {
    return !a.empty() && get_tile_kerf(e, machine_of(a)) == "T";
  });
  // (machine): reached through the control table; a failure is told on the message list.
  jobs.add("delete_all_materials", [](link::vycomm& e, const link::JobArgs& a) {
    if (a.empty()) return false;
    const std::string result = delete_all_materials(e, machine_of(a));
    // Whatever the routine returned other than "T" becomes the warning text itself.
    if (result != "T") e.display_message("Warning", result);
    return result == "T";
  });
}

}  // namespace vy::machinedata
