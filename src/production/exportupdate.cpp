/*
 * Sends one history row to the line buffers, to the export queue, or to both, and folds every
 * failure into one result. exportupdate picks the layout from the INI switches, builds the line
 * and hands it to write_export_line, which logs the cause of a failure; the queue row comes last.
 * A failed target does not stop the later ones, so a row reported as failed may already stand in
 * another.
 */
#include "production/exportupdate.h"

#include "frame/folder.h"
#include "link/exportbuffer.h"
#include "link/vycomm.h"
#include "platform/nolink/nolink.h"
#include "production/exportqueue.h"
#include "settings/settings.h"

namespace vy::production {

bool write_export_line(link::vycomm& e, const std::string& name, int handle, const ExportLine& line) {
  for (const std::string& o : line.overflows) e.updateproclog("Export number too wide, written as asterisks: " + o);
  const int fd = handle > 0 ? handle : link::open_export_buffer(frame::resolve(e.program.datadir, name));
  // A negative fd is the open's error code with its sign turned. The line's own CR LF, its last
  // two characters, is left off for the append.
  int error = fd <= 0 ? -fd : link::append_export_line(fd, line.text.substr(0, line.text.size() - 2));
  if (fd > 0 && fd != handle) {
    const int closed = link::close_export_buffer(fd);
    if (error == 0) error = closed;
  }
  if (error != 0) e.updateproclog(name + " cannot be written: " + nolink::describe(error));
  return error == 0;
}

bool extended_format(const link::vycomm& e) { return e.settings.get("VyComm", "OutputExpHistFormat", "F", "ini") == "T"; }
bool dual_format(const link::vycomm& e) { return e.settings.get("VyComm", "DualHistFormat", "F", "ini") == "T"; }

bool exportupdate(link::vycomm& e, const RowReader& row, int handle) {
  bool ok = true;
  const auto write = [&](bool prodout, const ExportLine& line, int fd) {
    if (!write_export_line(e, prodout ? "ProdOut.buf" : "ExpProdOut.buf", fd, line)) ok = false;
  };
  if (!e.cfg.sqlexport) {
    if (extended_format(e)) {
      if (handle > 0) write(true, extended_line(row), handle);
    } else {
      if (handle > 0) write(true, standard_line(row), handle);
      if (dual_format(e)) write(false, extended_line(row), 0);
    }
  }
  // The queue is closed after its row, so the nightly pack and other engines find it free.
  if ((e.cfg.sqlexport || e.cfg.websqlexport) && queue_wanted(e) && !append_queue_row(e, row, {}, false)) ok = false;
  if (!ok) e.display_message("Warning", false, true, 0, 10198);
  return ok;
}

}  // namespace vy::production
