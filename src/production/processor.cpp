#include "production/processor.h"

#include "link/vycomm.h"
#include "platform/table/session.h"
#include "production/exportupdate.h"
#include "production/production.h"
#include "production/returns.h"

namespace vy::production {

double RecordProcessor::processrecord(link::vycomm& e, const std::string& length, const std::string&,
                                      const std::string&) {
  RecordServices s = services;
  // Only a length in scientific form is compared by its digits.
  if (length.find_first_of("Ee") != std::string::npos) s.match.scilength = length;
  if (status_start)
    if (table::WorkArea* poll = e.session.find("poll"); poll && !poll->eof())
      s.match.status_start = status_start(poll->field("machine").asNumber());
  return process_production_record(e, s);
}

void RecordProcessor::exportupdate(link::vycomm& e, int handle) {
  table::WorkArea* h = e.session.find("histfile");
  if (!h) return;
  table::WorkArea* caller = e.session.current();
  h->goBottom();
  if (!h->eof()) production::exportupdate(e, row_of(*h), handle);
  if (caller) e.session.select(caller->number());
}

void RecordProcessor::return_notify(link::vycomm& e, const std::string& reason, Date date, const std::string& time) {
  production::return_notify(e, reason, date, time);
}

void register_production_work(link::JobRegistry& jobs, std::shared_ptr<RecordProcessor> processor) {
  register_production_jobs(jobs, processor ? std::move(processor) : std::make_shared<RecordProcessor>());
  jobs.add("return_orders", [](link::vycomm& e, const link::JobArgs&) {
    return_orders(e);
    return true;
  });
}

}  // namespace vy::production
