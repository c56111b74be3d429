// One RAII wrapper over the ODBC driver manager: a connection owns its environment and
// connection handles, a statement its statement handle; every value goes in as a bound
// parameter. Failures come back as values with the driver's error records. Nothing here
// writes a log line, so the password given to `connect` never leaves this unit.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/expr/value.h"

namespace vy::sql {

struct DiagRecord {
  std::string state, message;
  long native = 0;
};

// A failed call: its return code ("tbresult") and the error records the layer kept.
struct Failure {
  int rc = SQL_ERROR;
  std::vector<DiagRecord> records;
};

// A NULL of an SQL type (SQL_VARCHAR, SQL_TYPE_DATE ...), so that typed columns take it.
struct Null {
  int sql_type = SQL_VARCHAR;
};
// A bound parameter: NULL, text, number, date or date-time.
using Param = std::variant<Null, std::string, double, Date, DateTime>;

// A column of a table as the catalog describes it.
struct ColumnInfo {
  std::string name, type_name;
  int data_type = 0;
  long size = 0;
  std::optional<int> decimals;
  bool nullable = false;  // IS_NULLABLE "YES"
};

// A result set read as text (NULL kept apart), with the column names of the result.
struct Rows {
  std::vector<std::string> columns;
  std::vector<std::vector<std::optional<std::string>>> rows;
  int column(const std::string& name) const;  // ignoring case; -1 when absent
};

// What the data source itself says of its SQL.
struct Dialect {
  std::string dbms, driver;
  std::string quote = "\"";  // empty: identifiers cannot be quoted
};

template <class T>
using Outcome = std::variant<T, Failure>;

class Connection {
 public:
  // Connects by data source name without a log-in prompt.
  static Outcome<Connection> connect(const std::string& dsn, const std::string& user, const std::string& password);
  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  const Dialect& dialect() const { return dialect_; }

  // The catalog: tables and views, a table's columns, the procedures.
  Outcome<std::vector<std::string>> tables();
  Outcome<std::vector<ColumnInfo>> columns(const std::string& table);
  Outcome<std::vector<std::string>> procedures();

  // Executes one statement with its parameters; the rows of its result when it has one.
  Outcome<Rows> execute(const std::string& statement, const std::vector<Param>& params = {});
  // Executes without reading a result; the affected row count.
  Outcome<long> run(const std::string& statement, const std::vector<Param>& params = {});
  // Executes once for each row of parameters, in one call through ODBC parameter arrays; the
  // number of rows. A failure when the driver refuses arrays, when a column's values are not
  // of one kind (NULLs aside), or when any row failed (which rows went in before it is the
  // driver's business: callers run it inside a transaction).
  Outcome<long> run_batch(const std::string& statement, const std::vector<std::vector<Param>>& rows);

  // Transactions for the caller that needs them (auto-commit otherwise).
  bool set_autocommit(bool on);
  bool commit();
  bool rollback();

  // Disconnects; the handles are freed whatever the driver says. False when it refused.
  bool close();
  bool open() const { return dbc_ != SQL_NULL_HDBC; }

 private:
  Connection() = default;
  void release();
  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  Dialect dialect_;
};

// The error records of a handle.
std::vector<DiagRecord> diagnostics(SQLSMALLINT type, SQLHANDLE handle);

}  // namespace vy::sql
