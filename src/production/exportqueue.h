// The export queue `exptfile`: the history rows waiting for the SQL and web exports.
//
// The queue has the fields of the production template `producti` (less `address` and the
// edit stamps) and then `date_`, `time_`, `order_`, `option_`, `startlngth`, `oth_adjst`,
// `sqlstatus`, `webstatus`, `qelstatus`, `qelrecno`. It is made on first need, whole or not at
// all. A row is born "N" for every consumer; the SQL exchange pushes it (sql/methods.h).
#pragma once

#include <string>
#include <vector>

#include "production/exportline.h"

namespace vy::link {
class vycomm;
}

namespace vy::production {

// Makes exptfile.dbf in the data folder from `producti`; false when the template is missing
// (message 706 shown) or the file cannot be written. An existing queue is left alone.
bool create_export_file(link::vycomm& e);

// The queue is wanted: SQL or web export on, and a target other than "NONE".
bool queue_wanted(const link::vycomm& e);

// Appends one queue row from `row`: every field of the queue the row has a namesake for (or
// only `fields` when given), memo fields excepted, then the copies and the "N" marks. The
// queue is opened shared when not open and left open (`keep_open`) or closed again. False
// when the queue could not be made or opened; a row or row id that cannot be written throws
// the table engine's error (a full disk as one).
bool append_queue_row(link::vycomm& e, const RowReader& row, const std::vector<std::string>& fields = {},
                      bool keep_open = true);

}  // namespace vy::production
