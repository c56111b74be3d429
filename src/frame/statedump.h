// `errcomm`: a picture of the program's state appended to Error.txt behind an error block:
// the overflowing or mismatching record, the program-wide values (secrets hidden), and the
// open tables with their positions.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "frame/errorlog.h"
#include "frame/program.h"
#include "platform/table/session.h"

namespace vy::frame {

using NamedValues = std::vector<std::pair<std::string, std::string>>;

struct DumpRequest {
  int code = 0;           // 0: a dump on request
  bool overflow = false;  // code 39: the current record overflows a numeric field
  bool force = false;     // the full dump
  std::string routine;
  bool poll_dump = false;  // code 9: the poll table's row too
};

// A window's private workspace of open tables (the program's own is number 1).
struct Workspace {
  std::string window;
  int number = 0;
  table::Session* session = nullptr;
};

// The program-wide values by name, as the variable listing shows them.
NamedValues program_values(const Program& p);
// True for a name whose value must not reach the log (passwords, connection texts ...).
bool is_secret_name(const std::string& name);

// `workspaces`: the open windows' own workspaces, listed after the current one's tables.
Lines errcomm(const Program& p, table::Session& session, const DumpRequest& r, const NamedValues& extra = {},
              const std::vector<Workspace>& workspaces = {});

}  // namespace vy::frame
