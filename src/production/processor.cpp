/*
 * Joins the record parse to the production steps. For each stored row it completes a set of
 * services with callbacks bound to the running engine and hands them to the row processing, which
 * can export through them. It also enters the production jobs in the registry, sharing one
 * processor and its coil checker among them. The steps rely on the engine's work areas standing on
 * the right rows, so the selection is set or restored around them.
 */
#include "production/processor.h"

#include <cstdlib>

#include "frame/tables.h"
#include "link/vycomm.h"
#include "platform/expr/format.h"
#include "platform/table/session.h"
#include "production/addins.h"
#include "production/equipment.h"
#include "production/eventsteps.h"
#include "production/exportupdate.h"
#include "production/opermessages.h"
#include "production/orderrequest.h"
#include "production/production.h"
#include "production/returns.h"

namespace vy::production {

// Only type "6" records owe the controller something.
void RecordProcessor::owe(link::vycomm& e, char type, table::WorkArea& poll) {
  if (type == '6') owe_memory_loss(e, poll);
}

double RecordProcessor::processrecord(link::vycomm& e, const std::string& length, const std::string&,
                                      const std::string&) {
  // Works on a copy, so callbacks and values bound to this record do not stay behind in
  // `services`.
  RecordServices s = services;
  // Only a length in scientific form is compared by its digits.
  if (length.find_first_of("Ee") != std::string::npos) s.match.scilength = length;
  // Needs `poll` to stand on the record's controller; without a row the start is left as it was.
  if (status_start)
    if (table::WorkArea* poll = e.session.find("poll"); poll && !poll->eof())
      s.match.status_start = status_start(poll->field("machine").asNumber());
  // A callback already set in `services` is kept, here and for the coil check.
  if (!s.match.print_done && e.printwhendone)
    s.match.print_done = [&e](double ordid, double itmid, const std::string& level, double machine) {
      run_print_addin(e, e.printdonefile,
                      {expr::numberText(ordid), expr::numberText(itmid), level, expr::numberText(machine)});
    };
  if (!s.check_coil)
    s.check_coil = [this, &e](const std::string& coil, const std::string& material) {
      return coils->check(e, coil, material);
    };
  // Exporting needs history tracking and at least one target: an open buffer or one of the SQL
  // exports.
  if (e.track.TrackHistory && (e.exporthandle > 0 || e.cfg.sqlexport || e.cfg.websqlexport))
    s.export_last = [this, &e] { exportupdate(e, e.exporthandle); };
  s.querys2procs = querys2procs;
  return process_record(e, s);
}

void RecordProcessor::exportupdate(link::vycomm& e, int handle) {
  table::WorkArea* h = e.session.find("histfile");
  if (!h) return;
  table::WorkArea* caller = e.session.current();
  h->goAppended();
  // The namespace has to be spelled out, since the member of the same name hides the free
  // function.
  if (!h->eof()) production::exportupdate(e, row_of(*h), handle);
  if (caller) e.session.select(caller->number());
}

void RecordProcessor::return_notify(link::vycomm& e, const std::string& reason, Date date, const std::string& time) {
  production::return_notify(e, reason, date, time);
}

void RecordProcessor::settle(link::vycomm& e) { settle_general_history(e); }

void register_production_work(link::JobRegistry& jobs, std::shared_ptr<RecordProcessor> processor) {
  // Without a processor a default one is made, so the registrations below can rely on having one.
  if (!processor) processor = std::make_shared<RecordProcessor>();
  register_coil_jobs(jobs, processor->coils);
  register_request_jobs(jobs);
  register_equipment_jobs(jobs);
  register_message_jobs(jobs);
  // Moved from last, because the coil jobs above still read its checker.
  register_production_jobs(jobs, std::move(processor));
  jobs.add("return_orders", [](link::vycomm& e, const link::JobArgs&) {
    return_orders(e);
    return true;
  });
  // (reason, order id): the notice of another subsystem, on that order and its controller.
  jobs.add("return_notify", [](link::vycomm& e, const link::JobArgs& a) {
    if (a.size() < 2) return false;
    frame::TableUse schedule(e.program, e.session, "schedule", std::string("ordid"));
    // An unknown order makes the job fail before a notice is written.
    if (!schedule.ok() || !schedule->seek(Value::number(std::atof(a[1].c_str())))) return false;
    const double machine = schedule->field("machine").asNumber();
    frame::TableUse poll(e.program, e.session, "poll", std::string("machine"));
    if (poll.ok() && machine > 0) poll->seek(Value::number(machine));
    // Opening `poll` changed the selection, and the notice is about the current `schedule` row.
    e.session.select(schedule->number());
    return_notify(e, a[0]);
    return true;
  });
}

}  // namespace vy::production
