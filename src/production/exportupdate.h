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

// ProdOut.buf and ExpProdOut.buf of the data folder: opened for appending (made when
// missing), -1 when they cannot be.
int open_prodout(const link::vycomm& e);
int open_expprodout(const link::vycomm& e);
// Appends the line whole at the end of the file; false when not all of it was written.
bool append_line(int fd, const std::string& line);

// The INI switches of the layouts, read at every use.
bool extended_format(const link::vycomm& e);  // OutputExpHistFormat "T"
bool dual_format(const link::vycomm& e);      // DualHistFormat "T"

// Logs the numbers of a line written as asterisks.
void log_overflows(link::vycomm& e, const ExportLine& line);

}  // namespace vy::production
