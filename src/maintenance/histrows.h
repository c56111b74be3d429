// The rows of one history file while it is converted: held in memory in the layout of the
// conversion's work table, a value per field. A blank number (a field never written) is a
// null value, apart from 0; it is written back blank.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/expr/value.h"
#include "platform/table/dbf.h"

namespace vy::maintenance {

using HistRow = std::vector<Value>;

struct HistRows {
  std::vector<table::FieldDef> fields;
  std::vector<HistRow> rows;
  // The field's place, -1 when the layout lacks it.
  int col(std::string_view name) const;
};

// Trimmed text of a value; the numeric value of a text as VAL() reads it.
std::string trimmed(const Value& v);
double val(std::string_view text);
// A number, or the numeric value of a text.
double numeric(const Value& v);
// The produced length of a row: `qty` x `length`, doubled with option "A" on a pattern whose
// value is not 0, cut to its whole part below interface level 3.03 (read from `version`,
// "level$firmware$model"); 0 without a version.
double produced_length(const std::string& version, double qty, double length, const std::string& option,
                       double pattern);

}  // namespace vy::maintenance
