/*
 * Carries out small poll-cycle commands over the RS-485 port and looks for changed areas on older
 * controllers. The backup check first collects the active machines of this communication group,
 * then asks each area's state through the lock command and runs the matching job where a backup is
 * wanted. The same routines are registered as named jobs, so other code can start them through the
 * registry.
 */
#include "lists/pollcycle.h"

#include <cstdlib>

#include "frame/tables.h"
#include "link/jobs.h"
#include "link/port.h"
#include "link/vycomm.h"
#include "machinedata/machinelink.h"
#include "orders/exchange.h"
#include "platform/text/text.h"

namespace vy::lists {

void clear_shift_total(link::vycomm& e, double machine) {
  link::PortObject& port = *e.Rs485;
  for (int tries = 0; tries < orders::kExchangeCap; ++tries) {
    port.transmit(machine, "F", static_cast<int>(e.Std_Timeout));
    const link::PollRow* row = e.poll_row(machine);
    // Ends on success, when the machine has no poll row, or near the error limit: with a
    // `Max_Err_Count` of 5 it stops once the count is 3.
    if (port.Last_Error == 0 || !row || row->Err_Count >= e.Max_Err_Count - 2) break;
  }
}

double x_timeout(const link::vycomm& e, double timeout) {
  if (timeout <= 0) return e.Std_Timeout;
  // 30 becomes 30000 ms, while 60 and 250 are already taken as milliseconds.
  return timeout < kSecondsBelow ? timeout * 1000 : timeout;
}

std::string x_command(link::vycomm& e, double machine, int subdevice, const std::string& command, double timeout) {
  const std::string frame = std::to_string(subdevice) + text::trim(command);
  return e.Rs485->transmit(machine, frame, static_cast<int>(x_timeout(e, timeout)));
}

void check_setups_tools_patterns(link::vycomm& e) {
  const std::string saved = e.activity();
  e.updatevalue("Checking Setups, Tools, Patterns, and Orders for Backup");
  {
    frame::TableUse poll(e.program, e.session, "poll", std::string("machine"));
    if (poll.ok()) {
      // The machines are listed first, so the scan of the poll table is over before any job runs.
      std::vector<double> old;
      for (poll->goTop(); !poll->eof(); poll->skip()) {
        const double machine = poll->field("machine").asNumber();
        if (!poll->isDeleted() && poll->field("active").asLogical() && machinedata::in_group(machine, e.commgroup))
          old.push_back(machine);
      }
      static const std::pair<const char*, const char*> kAreas[] = {
          {"Setups", "get_setups"}, {"Tools", "get_tools"}, {"Patterns", "get_patterns"}, {"Orders", "check_orders"}};
      for (double machine : old) {
        link::PollRow* row = e.poll_row(machine);
        // A controller at the error limit is passed over, as is one from level 2.0 on.
        if (!row || row->Err_Count >= e.Max_Err_Count || row->UART_Ver >= 2.0) continue;
        orders::Controller c(e, machine, row->UART_Ver);
        for (const auto& [area, job] : kAreas) {
          // An upload would replace the copy that an owed download is to put back.
          if ((std::string(area) == "Setups" && row->SetSend) || (std::string(area) == "Tools" && row->ToolSend))
            continue;
          const orders::LockReply r = c.lock_controller("Status", area);
          if (!r.wellFormed || !r.backup) continue;
          // The job name comes from the table above, so a new area needs both a status name and a
          // registered job.
          const bool ran = e.jobs.run(e, job, {machinedata::machine_text(machine)});
          if (std::string(area) == "Orders") {
            // The row is looked up again because the job has run since `row` was fetched. Only the
            // orders area records its outcome.
            if (link::PollRow* now = e.poll_row(machine)) now->OrdBack = ran;
          }
        }
      }
    }
  }
  e.restorevalue(saved);
}

void register_poll_cycle_jobs(link::JobRegistry& jobs) {
  jobs.add("check_setups_tools_patterns", [](link::vycomm& e, const link::JobArgs&) {
    check_setups_tools_patterns(e);
    return true;
  });
  jobs.add("clear_shift_total", [](link::vycomm& e, const link::JobArgs& a) {
    // Without a machine argument the job reports failure and sends nothing.
    if (a.empty()) return false;
    clear_shift_total(e, std::atof(a[0].c_str()));
    return true;
  });
}

}  // namespace vy::lists
