// Item matching: a production row of the history file is matched to its order (`schedule`)
// and item (`items`), and its pieces and footage are booked on the item, the order and the
// controller's `poll` row; items and orders complete; every mismatch leaves an `error` row.
//
// The order is found by the record's order, material and product code and the item among that
// order's items, first by the controller's memory address and then by key, so the cost of a
// record grows with the size of its order, not with the number of items in the tables. Orders
// whose items share an address are told apart by their keys, as the controller's memory is.
//
// The history row is the current row of `HistFile`; the `poll` row is the controller's.
#pragma once

#include <functional>
#include <string>

#include "platform/expr/value.h"

namespace vy::link {
class vycomm;
}

namespace vy::production {

// Option "A" counts a piece's length twice when the record carries a pattern; the controller
// sends "000" (any run of zeros) for none. The bookings and the history row's total share it.
bool doubled_length(const std::string& option, const std::string& pattern);

// What the matching hands back; a result it does not set keeps the value it came with.
struct MatchResults {
  std::string item_id;
  double item_length = 0;
  std::string part_num;
  double target_speed = 0;
  double nestscrap = 0;  // per piece
  std::string bndlecde;
  double bundle = 0;
};

struct MatchInput {
  std::string scilength;  // from level 3.29: the length as the controller sent it, else empty
  DateTime status_start;  // when the controller's current status shift began (for `av_rate`)
  // The print add-in of done work: order id, item id, level word, machine; none: not run.
  std::function<void(double ordid, double itmid, const std::string& level, double machine)> print_done;
};

// The order id when the record completed that order while returns are exported, minus the
// order id when the record booked the order's first footage, otherwise 0.
double matchitems(link::vycomm& e, MatchResults& out, const MatchInput& in);

// A QC answer row takes the order data of the item at its controller address.
void getqclistinfo(link::vycomm& e);

// The length in scientific notation with ten decimals ("1.2000000000E+02"), as matching
// compares the item side.
std::string sci10(double n);

}  // namespace vy::production
