/*
 * Answers the error handler's questions from the session, the settings and the file system, and
 * appends the state dump to the log. Where no table is selected or a file system call fails, the
 * answer is an empty text, false or no value. select_poll moves the session's selection, and
 * table_state and record_overflows read whatever is selected when they run, so their order
 * matters.
 */
#include "frame/handlerenv.h"

#include <sys/statvfs.h>

#include <filesystem>

#include "frame/folder.h"
#include "frame/markers.h"
#include "frame/tables.h"
#include "platform/table/files.h"
#include "platform/text/text.h"

namespace vy::frame {

std::optional<long long> free_kb(const std::string& folder) {
  struct statvfs st {};
  if (::statvfs(folder.empty() ? "." : folder.c_str(), &st) != 0) return std::nullopt;
  // f_bavail counts blocks of f_frsize bytes; the product is taken in floating point, so it cannot
  // wrap as an integer could.
  const long double bytes = static_cast<long double>(st.f_bavail) * st.f_frsize;
  // Adding a half before the cut rounds to nearest: 1536 bytes are 1.5 KB and give 2.
  return static_cast<long long>(bytes / 1024 + 0.5L);
}

bool SystemEnv::master_station() { return !multiusr(settings_, p_.identity); }

std::string SystemEnv::current_alias() { return session_.current() ? session_.current()->alias() : std::string(); }

ErrorReport SystemEnv::table_state() {
  ErrorReport r;
  std::error_code ec;
  // With `ec` a working folder that is gone gives an empty text instead of an exception.
  r.current_folder = std::filesystem::current_path(ec).string();
  if (table::WorkArea* wa = session_.current()) {
    r.alias = wa->alias();
    r.table_file = wa->table().path();
    r.order = wa->order();
  }
  return r;
}

bool SystemEnv::select_poll() {
  table::WorkArea* poll = session_.find("POLL");
  if (!poll) return false;
  session_.select(poll->number());
  return true;
}

bool SystemEnv::record_overflows() {
  if (!session_.current() || session_.current()->eof()) return false;
  const FieldList fields = session_.current()->table().fields();
  return CheckAValFlow(session_, fields, fields.size());
}

bool SystemEnv::file_exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

void SystemEnv::undoreadonly(const std::string& alias) {
  table::WorkArea* wa = session_.find(alias);
  // An open table's own path wins; otherwise "POLL" becomes poll.dbf in the data folder.
  const std::string dbf = wa ? wa->table().path() : resolve(p_.datadir, text::lower(alias) + ".dbf");
  for (const char* ext : {"dbf", "fpt", "cdx"})
    if (const std::string f = table::siblingPath(dbf, ext); table::fileExists(f)) frame::undoreadonly(f);
}

std::optional<long long> SystemEnv::free_kb(const std::string& folder) { return frame::free_kb(folder); }

void SystemEnv::dump(const ErrorEvent& e, bool overflow, bool force, bool poll) {
  const DumpObjects none;
  const DumpObjects& windows = objects ? *objects : none;
  log_.append(errcomm(p_, session_, {e.code, overflow, force, e.routine, poll}, {}, windows.workspaces(), windows));
}

}  // namespace vy::frame
