// `SqlMethods`: the engine's SQL data exchange with its four roles (import, export, web
// export, coil inventory): the set-up verification, the import pull into the import work
// tables and its completion, the push of the export queue and the SQL coil check. One
// instance lives as long as its host; it keeps the once-per-run flags of the Error.txt blocks.
//
// Every operation opens its own connection and drops it at its end; every configured name is
// checked (names.h) before a statement that holds it is sent.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "frame/errorlog.h"
#include "sql/coil.h"
#include "sql/coilsetup.h"
#include "sql/host.h"
#include "sql/odbc.h"

namespace vy::table {
class Table;
}

namespace vy::sql {

// The outcome of one push of the export queue.
struct PushResult {
  int sent = 0;        // rows inserted and marked sent by this push
  int skipped = 0;     // rows the server already held (same queue id), marked sent
  int pending = 0;     // rows claimed for this push
  uint32_t stuck = 0;  // the queue row the push stopped at, 0 when none
  bool ran = false;    // a column list was found and the queue was read
};

// An import kind: its word, its work table and the configured names of its sources.
struct ImportKind {
  const char* word;        // "PART" ...
  const char* work_table;  // "imp_part" ...
  std::string link::Configuration::*table;
  std::string link::Configuration::*get;
  std::string link::Configuration::*set;
};
const std::vector<ImportKind>& import_kinds();  // in the pull's order

class SqlMethods {
 public:
  explicit SqlMethods(SqlHost& host) : host_(host) {}

  // Set-up verification; each returns whether the role passes and leaves the flag to the
  // caller. The coil verifier may keep its connection in `coil_connection`.
  bool verifysqlimpsetup();
  bool verifysqlexpsetup(bool web);
  bool verifysqlcoilsetup(bool leave_connected);
  // `list` is ":NAME1:NAME2:"; true when every name is a column of the table.
  bool verifysqlfields(Connection& c, const std::string& table, const std::string& list, int retries = 0);

  // The import pull: empties the seven work tables and fills them from the sources.
  void getsqlimportdata();
  void getsqlimportdata2(Connection& c, const std::string& source, const std::string& work_table,
                         const std::string& set_procedure);
  // The completion of one kind, called by its import processor; false when it failed. The rows
  // of the work-table records `set_aside` (not applied, to be tried again) stay claimed.
  bool setsqlimportdata(const std::string& kind_word, const std::set<uint32_t>& set_aside = {});

  // One push of the queue table at `queue_path` into `table` over `c` (web: `webstatus`).
  PushResult exportsql(Connection& c, const std::string& table, const std::string& queue_path, bool web);
  // The engine's wrapper: connects the role, pushes the data folder's queue, disconnects.
  PushResult export_role(bool web);

  // `check_coil_sql`: one SQL coil check of the controller behind `site`.
  CoilOutcome check_coil_sql(CoilSite& site, const CoilCheck& check);

  // Connects a role by the connection rule, showing `activity` first when it is not empty.
  std::optional<Connection> connect(Role role, const std::string& activity);

  bool importsqlerror = false, exportsqlerror = false, coilsqlerror = false;
  std::optional<Connection> coil_connection;
  // Called after each pushed row (the window keeps its events flowing).
  std::function<void()> process_events;

 private:
  // The once-per-run Error.txt block of a failed statement.
  void log_failure(bool& written, const std::string& what, const Failure& f, const frame::Lines& extra = {});
  frame::Lines failure_lines(const std::string& what, const Failure& f) const;
  bool verify_common(Role role, const std::string& dsn, const std::function<bool(Connection&, const std::vector<std::string>&)>& checks,
                     const std::string& activity, bool leave_connected);
  // A configured table as the catalog spells it; 15217 when not a plain name, 15211 when absent.
  std::optional<std::string> table_of(const std::vector<std::string>& tables, const std::string& name,
                                      const std::string& dsn);
  bool check_procedure_name(const std::string& name);
  // The claim and the inserts of one push.
  void push(Connection& c, table::Table& queue, const std::vector<ColumnInfo>& server, const std::string& spelled,
            const std::string& table, bool web, PushResult& result);
  // Closes the claimed rows of one kind (table) or runs its update-complete procedure.
  bool complete(Connection& c, const ImportKind& k);

  // The number to look up: the coil number, or what `CoilNumberMacro` makes of it.
  std::optional<std::string> lookup_number(const std::string& macro, const std::string& coil);
  // The lookup's first row, or a failure.
  Outcome<Rows> lookup_coil(Connection& c, const CoilSetup& setup, const std::string& number);

  SqlHost& host_;
  std::set<std::string> refused_rows_;  // pulled rows the work table could not take, told once
  uint32_t stuck_row_ = 0;  // the queue row the last push stopped at
};

// Text of a failure's error records for a block: message line, native number line.
frame::Lines diag_lines(const Failure& f);

}  // namespace vy::sql
