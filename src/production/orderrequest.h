// Operator requests from a controller (record type "5"): a blank request for the next orders
// in sequence up to the controller's footage, one order, a group of orders, a kit or a part,
// the last two made into a temporary order. The scheduler takes the orders up and the order
// download sends them; the empty placeholder order the controller made for the request is
// deleted where the downloaded order will not take its place. A blank request that cannot be
// filled stays open in `poll.sendorders` and `check_order_requests` tries it again.
#pragma once

#include <string>

#include "link/jobs.h"

namespace vy::link {
class vycomm;
}

namespace vy::production {

// `quiet` leaves out only messages 10110 and 10111; `skip_scheduling` only the scheduler pass
// after a kit. The `poll` row of the controller is looked up by `machine`.
void process_order_request(link::vycomm& e, const std::string& order, const std::string& material, double machine,
                           const std::string& pcode, bool quiet = false, bool skip_scheduling = false);

// Every on-line controller's open blank request tried again; `openorderrequests` is set again
// while one stays short.
void check_order_requests(link::vycomm& e);

// "check_order_requests" (done once no request is open) and "process_order_request" (order,
// material, machine, pcode[, quiet T|F, skip scheduling T|F]) for the kit query list.
void register_request_jobs(link::JobRegistry& jobs);

}  // namespace vy::production
