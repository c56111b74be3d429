// The customer dictionary check: holds the tables of a build's additional customer
// dictionary against that dictionary and its snapshot (cust_old), as the start-up table check
// does for the standard tables, with codes of its own ranges (144..200 rebuild, -101..-200).
// Every row of the customer dictionary counts; no file is deleted and no user field is excused.
#pragma once

#include <string>

#include "settings/instver4.h"

namespace vy::settings {

// `dictionary`: the customer dictionary's table name in the data folder. Returns the code and
// puts the text in `file`. Uses the frame for its messages and progress only.
int instcust(const std::string& dataDir, const std::string& dictionary, InstverFrame* frame, std::string& file);

}  // namespace vy::settings
