// The rows of an order file applied to orders, kits and their items, group by group under the
// edit locks: `newscanorderparse` for files with action letters (item by item), and
// `oldscanorderparse` for files without them (each group a whole cut list, replaced or
// appended). Internal to the order import.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imports/orderimport.h"
#include "imports/orderrows.h"

namespace vy::imports {

// One row of Error.del.
struct ErrCodeRow {
  std::string item_id, order, kit, material, pcode;
  int error_code = 0;
  std::string action;
};
// The Error.del row of an order row with its error code; 6: a line that could not be read.
ErrCodeRow error_row(const OrderRow& r, int code);
inline constexpr int kUnreadLine = 6;

struct LayoutResult {
  bool convert_items = false;        // an item with a length and no part number was written
  std::vector<ErrCodeRow> errors;
  std::vector<std::string> pcode_errors;  // distinct, in order of appearance
  std::vector<uint32_t> retry;       // `imp_ord` records of groups refused by an edit lock
};

enum class Layout { New, Old };

struct LayoutRun {
  Layout layout;
  link::vycomm& engine;
  const OrderImportServices& services;
  double& factor;  // ImpConvFactor
  const std::function<void(size_t, size_t)>& on_row;
  Journal* journal = nullptr;  // groups applied before a kill are passed over, the one in flight finished
  int stage = 0;
  // Gets the `imp_ord` records of a group an edit lock refused, at once (they wait for a later
  // run even when this one is cut short).
  std::function<void(const std::vector<uint32_t>&)> keep = {};
  // Gets the first row of each group once its edit lock is taken, before the group is applied.
  std::function<void(const OrderRow&)> locked = {};
};

// The layout's run, in slices: each call of `apply` goes on with the next group until all
// rows are applied (true) or a group would start after the deadline. Edit locks are held
// only inside a group, so nothing stays locked between slices.
class OrderLayout {
 public:
  OrderLayout(LayoutRun run, std::vector<OrderRow> rows);
  ~OrderLayout();
  bool apply(std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());
  LayoutResult finish();  // after the last slice

 private:
  class Applier;
  std::unique_ptr<Applier> applier_;
};

}  // namespace vy::imports
