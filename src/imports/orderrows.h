// One row of the order work table `imp_ord` as the import applies it, and the cleaning of its
// keys. Internal to the order import.
#pragma once

#include <string>
#include <vector>

#include "platform/table/session.h"

namespace vy::imports {

struct OrderRow {
  uint32_t recno = 0;  // in `imp_ord`
  std::string order, material, pcode, message, part_num, option, bndl_msg, prin_msg, item_id, action, user1,
      user2, user3, user4, user5, partlabel, bndlelabel, bndlecde, kit, stagger;
  double bundle = 0, qty = 0, length = 0, machine = 0, holecount = 0, offset = 0, nestscrap = 0;
  Date schedule;
  bool nomsubs = false;

  bool is_units() const;  // "UNITS=" + factor in the order column
  double units_factor() const;
  bool has_pieces() const { return qty * length > 0 || (qty > 0 && !part_num.empty()); }
};

// The current row of an `imp_ord` area, its fields found once (1806 when one is missing).
class OrderRowReader {
 public:
  explicit OrderRowReader(table::WorkArea& area);
  OrderRow operator()();

 private:
  table::WorkArea& area_;
  std::vector<int> fields_;
};

// A key as stored: without ' ` $ ~ " and outer blanks, padded to `width` again.
std::string clean_key(const std::string& raw, size_t width);
// The cleaning changed more than the key's outer blanks.
bool key_converted(const std::string& raw, const std::string& cleaned);
// An order or kit key as warnings show it: "key (material, product code)", trimmed.
std::string shown_key(const std::string& key, const std::string& material, const std::string& pcode);
// The key of the row's order group: its kit or order, material and product code, cleaned.
std::string group_key(const OrderRow& r);

}  // namespace vy::imports
