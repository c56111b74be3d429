// The error handler's view of a running program: the selected table and the state dump, the
// master station from vywin.ini, free space and file modes from the file system. The print
// system and the engine window are the program's to give.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "frame/errhand.h"
#include "frame/statedump.h"
#include "platform/table/session.h"
#include "settings/settings.h"

namespace vy::frame {

class SystemEnv : public HandlerEnv {
 public:
  SystemEnv(Program& p, Settings& settings, table::Session& session, ErrorLog& log)
      : p_(p), settings_(settings), session_(session), log_(log) {}

  bool master_station() override;
  std::string current_alias() override;
  ErrorReport table_state() override;
  bool select_poll() override;
  bool record_overflows() override;
  bool file_exists(const std::string& path) override;
  // The table of `alias` (open, or in the data folder): its table, memo and index files.
  void undoreadonly(const std::string& alias) override;
  std::optional<long long> free_kb(const std::string& folder) override;
  bool printer_ready() override { return printer && printer(); }
  void dump(const ErrorEvent& e, bool overflow, bool force, bool poll) override;

  std::function<bool()> printer;          // the default printer can take a job
  const DumpObjects* objects = nullptr;   // the windows (and their workspaces) the dump lists

 protected:
  Program& p_;
  Settings& settings_;
  table::Session& session_;
  ErrorLog& log_;
};

// Free space of the file system that holds `folder`, in KB to the nearest whole number.
std::optional<long long> free_kb(const std::string& folder);

}  // namespace vy::frame
