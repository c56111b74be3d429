// `exportupdate`: one exported history row to the export buffers and the export queue.
//
// With SQL export off the row goes to ProdOut.buf (the standard line, or the extended one
// under `OutputExpHistFormat`) and, under `DualHistFormat`, as an extended line to
// ExpProdOut.buf; with SQL export on no buffer is touched. With SQL or web export on the row
// is queued. A line is appended whole in one write at the end of its file. A number written as
// asterisks is logged to `proclog`; a line that could not be written is reported (10198) and
// the result is false, so the caller keeps the record.
#pragma once

#include <string>

#include "production/exportline.h"

namespace vy::link {
class vycomm;
}

namespace vy::production {

// `handle`: the ProdOut.buf the record upload holds open, 0 when none.
bool exportupdate(link::vycomm& e, const RowReader& row, int handle);

// Appends the line to the buffer `name` of the data folder (ProdOut.buf, ExpProdOut.buf)
// under the buffer's lock: through `handle` when above 0, else opened and closed for it.
// Logs its numbers written as asterisks, and the cause of a line not written; false then.
bool write_export_line(link::vycomm& e, const std::string& name, int handle, const ExportLine& line);

// The INI switches of the layouts, read at every use.
bool extended_format(const link::vycomm& e);  // OutputExpHistFormat "T"
bool dual_format(const link::vycomm& e);      // DualHistFormat "T"

}  // namespace vy::production
