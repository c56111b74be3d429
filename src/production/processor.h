// The processing of stored history rows that follows the record parse: production and
// coil-change rows (matching, bookings, coil usage), the export of every row, and the notices
// of orders done or started; and the tick's return of orders.
#pragma once

#include <memory>
#include <string>

#include "link/jobs.h"
#include "production/coilcheck.h"
#include "production/processing.h"
#include "production/recordsteps.h"

namespace vy::production {

class RecordProcessor : public RecordProcessing {
 public:
  // A memory loss's restores.
  void owe(link::vycomm& e, char type, table::WorkArea& poll) override;
  double processrecord(link::vycomm& e, const std::string& length, const std::string& height,
                       const std::string& width) override;
  void exportupdate(link::vycomm& e, int handle) override;
  void return_notify(link::vycomm& e, const std::string& reason, Date date, const std::string& time) override;
  // The general-history rows in flight at a kill.
  void settle(link::vycomm& e) override;

  // What other subsystems lend the steps; empty members are steps not taken, but for the done
  // add-in, which is the plant's program of win_print.ini while the engine prints when done.
  RecordServices services;
  // The coil checks of loaded coils and their retries; a processor without its own checks
  // validates coils only against the local inventory.
  std::shared_ptr<CoilValidation> coils = std::make_shared<CoilValidation>();
};

// The record upload with this processing, "return_orders", "return_notify" (reason, order id)
// for the notices of the download, unscheduling and the other callers, "retry_check_coil",
// "check_order_requests", "process_order_request", "update_pmstatus_in_poll" and
// "sendautomessage".
void register_production_work(link::JobRegistry& jobs, std::shared_ptr<RecordProcessor> processor = {});

}  // namespace vy::production
