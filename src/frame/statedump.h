// `errcomm`: a picture of the program's state appended to Error.txt behind an error block:
// the overflowing or mismatching record, the program-wide values (secrets hidden), and the
// open tables with their positions.
#pragma once

#include <optional>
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

// A property of an object as the dump lists it: one value, or an array's elements row by row.
struct Property {
  std::string name;
  std::vector<Value> values;
  int rows = 0, cols = 0;  // an array: its rows and, when two-dimensional, its columns
  bool dims_known = true;  // false: only the first element can be read
  bool own = true;         // defined by the program's own classes
};

// The program's windows and their members as the dump sees them; none by default.
class DumpObjects {
 public:
  virtual ~DumpObjects() = default;
  virtual bool window_exists(const std::string& /*name*/) const { return false; }
  // The properties of the object a qualified name denotes ("VYCOMM", "VYCOMM.RS485");
  // nothing when the name denotes no object.
  virtual std::optional<std::vector<Property>> object(const std::string& /*path*/) const { return std::nullopt; }
  virtual std::string output_window() const { return {}; }
  // One line per window the program has open, for "Window Definitions".
  virtual Lines window_definitions() const { return {}; }
  // The open windows' own workspaces of tables.
  virtual std::vector<Workspace> workspaces() const { return {}; }
};

// `listproperties`: one line per listed property of the object (none when it is no object).
Lines listproperties(const DumpObjects& objects, const std::string& path);

// The program-wide values by name, as the variable listing shows them.
NamedValues program_values(const Program& p);
// True for a name whose value must not reach the log (passwords, connection texts ...).
bool is_secret_name(const std::string& name);

// `workspaces`: the open windows' own workspaces, listed after the current one's tables;
// `objects`: the windows whose properties the failing routine's path names.
Lines errcomm(const Program& p, table::Session& session, const DumpRequest& r, const NamedValues& extra = {},
              const std::vector<Workspace>& workspaces = {}, const DumpObjects& objects = DumpObjects());

}  // namespace vy::frame
