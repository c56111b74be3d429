#include "production/exportupdate.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "frame/folder.h"
#include "link/vycomm.h"
#include "production/exportqueue.h"
#include "settings/settings.h"

namespace vy::production {

namespace {

int open_append(const std::string& path) { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644); }

// Writes `line` to the buffer `name`: through `handle` when one is held, else opened and
// closed for the line. False when the line is lost.
bool write_buffer(const link::vycomm& e, int handle, bool prodout, const ExportLine& line) {
  const int fd = handle > 0 ? handle : prodout ? open_prodout(e) : open_expprodout(e);
  if (fd < 0) return false;
  const bool ok = append_line(fd, line.text);
  if (fd != handle) ::close(fd);
  return ok;
}

}  // namespace

int open_prodout(const link::vycomm& e) { return open_append(frame::resolve(e.program.datadir, "ProdOut.buf")); }
int open_expprodout(const link::vycomm& e) {
  return open_append(frame::resolve(e.program.datadir, "ExpProdOut.buf"));
}

bool append_line(int fd, const std::string& line) {
  for (;;) {
    const ssize_t n = ::write(fd, line.data(), line.size());
    if (n == static_cast<ssize_t>(line.size())) return true;
    if (n < 0 && errno == EINTR) continue;
    return false;  // a short write is not split over two calls: another writer may come between
  }
}

bool extended_format(const link::vycomm& e) { return e.settings.get("VyComm", "OutputExpHistFormat", "F", "ini") == "T"; }
bool dual_format(const link::vycomm& e) { return e.settings.get("VyComm", "DualHistFormat", "F", "ini") == "T"; }

void log_overflows(link::vycomm& e, const ExportLine& line) {
  for (const std::string& o : line.overflows) e.updateproclog("Export number too wide, written as asterisks: " + o);
}

bool exportupdate(link::vycomm& e, const RowReader& row, int handle) {
  bool ok = true;
  const auto write = [&](bool prodout, const ExportLine& line, int fd) {
    log_overflows(e, line);
    if (!write_buffer(e, fd, prodout, line)) ok = false;
  };
  if (!e.cfg.sqlexport) {
    if (extended_format(e)) {
      if (handle > 0) write(true, extended_line(row), handle);
    } else {
      if (handle > 0) write(true, standard_line(row), handle);
      if (dual_format(e)) write(false, extended_line(row), 0);
    }
  }
  if ((e.cfg.sqlexport || e.cfg.websqlexport) && queue_wanted(e) && !append_queue_row(e, row)) ok = false;
  if (!ok) e.display_message("Warning", false, true, 0, 10198);
  return ok;
}

}  // namespace vy::production
