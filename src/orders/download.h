// The order and item downloads: the engine's pending order actions of `schedule` carried into
// the order memory of its comm group's controllers (orders created, completed or deleted, with
// their print messages, user fields and substitute materials), then the orders' items and
// message lines sent into the orders the controllers hold, a row cut off by a link failure
// settled first so that it is neither lost nor sent twice. Registered as the tick's jobs
// "update_orders" and "update_items".
#pragma once

#include <string>
#include <vector>

#include "link/jobs.h"

namespace vy::link {
class vycomm;
}

namespace vy::orders {

void update_orders(link::vycomm& e);

// One order only, when given.
struct OrderTarget {
  std::string order, material;
  double machine = 0;
};
void update_items(link::vycomm& e, const OrderTarget* only = nullptr);

// The part label library for an item of `length` from the rows of one product-code set-up:
// the label of the longest row not above the length, else of the shortest row not below it.
struct LengthLabel {
  double length = 0;
  std::string partlabel;
};
std::string pcode_label(const std::vector<LengthLabel>& rows, double length);
// The same read from `pcdelnth` for the set-up `machid`; empty for none.
std::string getpcodelabel(link::vycomm& e, double machid, double length);

// An item read back from the controller is the one sent when what both carry is equal: the
// read-back's text lacks the done quantity that ends the verification frame from level 2.0,
// and below 2.0 it ends with the reply's result letter after the frame; trailing blanks
// aside, and a number's leading zeros equal blanks.
bool same_item(const std::string& verification, const std::string& readback);

void register_download_jobs(link::JobRegistry& jobs);

}  // namespace vy::orders
