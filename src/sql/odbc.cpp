/*
 * Runs SQL and catalog queries over ODBC and hands back either a result or a Failure holding the
 * driver's error records. Each call makes its own Statement, binds parameters by address,
 * executes, and reads rows as text or takes a count before the handle is freed. The bound buffers
 * must stay in place until the execution is over. Error records are collected while the failing
 * handle still exists. The connection handle goes before the environment handle it was allocated
 * from.
 */
#include "sql/odbc.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "platform/text/text.h"

namespace vy::sql {

namespace {

bool ok(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

Failure failure(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle) { return Failure{rc, diagnostics(type, handle)}; }

// An item the driver cannot supply comes back as empty text, which callers treat as "not
// available": no quote character, no pattern escape.
std::string info_text(SQLHDBC dbc, SQLUSMALLINT what) {
  std::array<char, 256> buf{};
  SQLSMALLINT len = 0;
  if (!ok(SQLGetInfo(dbc, what, buf.data(), static_cast<SQLSMALLINT>(buf.size()), &len))) return {};
  return buf.data();
}

DATE_STRUCT date_struct(const Date& v) {
  int y = 0, m = 0, d = 0;
  v.toYmd(y, m, d);
  return {static_cast<SQLSMALLINT>(y), static_cast<SQLUSMALLINT>(m), static_cast<SQLUSMALLINT>(d)};
}

// The time is milliseconds since midnight, cut to whole seconds: 45296789 gives 45296 seconds, so
// 12:34:56 with a fraction of 0.
TIMESTAMP_STRUCT stamp_struct(const DateTime& v) {
  const DATE_STRUCT d = date_struct(Date{v.jd});
  const int sec = v.ms / 1000;
  return {d.year, d.month, d.day, static_cast<SQLUSMALLINT>(sec / 3600), static_cast<SQLUSMALLINT>(sec / 60 % 60),
          static_cast<SQLUSMALLINT>(sec % 60), 0};
}

// A statement handle and the buffers its parameters point at, for one call.
class Statement {
 public:
  // When the allocation fails there is no statement handle to ask, so callers check allocated()
  // first and take the error records from the connection handle instead.
  explicit Statement(SQLHDBC dbc) { rc_ = SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt_); }
  ~Statement() {
    if (stmt_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool allocated() const { return ok(rc_); }
  SQLHSTMT handle() const { return stmt_; }
  Failure fail(SQLRETURN rc) const { return failure(rc, SQL_HANDLE_STMT, stmt_); }

  // Markers count from 1, so params[0] goes to marker 1. The slots are sized once before the first
  // bind: ODBC keeps the addresses and reads them at execution, so a later resize would leave it
  // with stale pointers.
  SQLRETURN bind(const std::vector<Param>& params) {
    slots_.resize(params.size());
    for (size_t i = 0; i < params.size(); ++i) {
      const SQLRETURN rc = std::visit([&](const auto& v) { return bind_one(static_cast<SQLUSMALLINT>(i + 1), slots_[i], v); },
                                      params[i]);
      if (!ok(rc)) return rc;
    }
    return SQL_SUCCESS;
  }

  // Reads every row of the current result as text.
  Outcome<Rows> read() {
    Rows out;
    SQLSMALLINT n = 0;
    if (SQLRETURN rc = SQLNumResultCols(stmt_, &n); !ok(rc)) return fail(rc);
    for (SQLSMALLINT c = 1; c <= n; ++c) {
      std::array<char, 256> name{};
      SQLSMALLINT len = 0, type = 0, digits = 0, nullable = 0;
      SQLULEN size = 0;
      SQLDescribeCol(stmt_, c, reinterpret_cast<SQLCHAR*>(name.data()), static_cast<SQLSMALLINT>(name.size()), &len,
                     &type, &size, &digits, &nullable);
      out.columns.emplace_back(name.data());
    }
    // A statement without a result set has no columns, and fetching on it would be an error; it
    // yields empty Rows instead.
    if (n == 0) return out;
    for (;;) {
      const SQLRETURN rc = SQLFetch(stmt_);
      if (rc == SQL_NO_DATA) break;
      if (!ok(rc)) return fail(rc);
      auto& row = out.rows.emplace_back();
      // Columns are read from left to right because many drivers let SQLGetData move only forward
      // within a row.
      for (SQLSMALLINT c = 1; c <= n; ++c) {
        auto value = text_of(c);
        if (!value) return fail(SQL_ERROR);
        row.push_back(std::move(*value));
      }
    }
    return out;
  }

 private:
  // The storage behind one parameter. Just the member that fits the value's kind is filled,
  // together with the indicator for text and NULL, and it must outlive the execution.
  struct Slot {
    std::string text;
    double number = 0;
    DATE_STRUCT date{};
    TIMESTAMP_STRUCT stamp{};
    SQLLEN indicator = 0;
  };

  // A NULL sends no data, only the indicator, but still names its SQL type so that the server can
  // match it to the column.
  SQLRETURN bind_one(SQLUSMALLINT n, Slot& s, const Null& v) {
    s.indicator = SQL_NULL_DATA;
    return SQLBindParameter(stmt_, n, SQL_PARAM_INPUT, SQL_C_CHAR, static_cast<SQLSMALLINT>(v.sql_type), 1, 0,
                            nullptr, 0, &s.indicator);
  }
  SQLRETURN bind_one(SQLUSMALLINT n, Slot& s, const std::string& v) {
    s.text = v;
    s.indicator = static_cast<SQLLEN>(s.text.size());
    // The length travels in the indicator, so no terminator is needed. The column size is at least
    // 1 because drivers can refuse a size of 0, which empty text would otherwise give.
    return SQLBindParameter(stmt_, n, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, std::max<SQLULEN>(s.text.size(), 1), 0,
                            s.text.data(), s.indicator, &s.indicator);
  }
  SQLRETURN bind_one(SQLUSMALLINT n, Slot& s, double v) {
    s.number = v;
    return SQLBindParameter(stmt_, n, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, &s.number, 0, nullptr);
  }
  SQLRETURN bind_one(SQLUSMALLINT n, Slot& s, const Date& v) {
    s.date = date_struct(v);
    return SQLBindParameter(stmt_, n, SQL_PARAM_INPUT, SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0, &s.date, 0, nullptr);
  }
  SQLRETURN bind_one(SQLUSMALLINT n, Slot& s, const DateTime& v) {
    s.stamp = stamp_struct(v);
    return SQLBindParameter(stmt_, n, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 19, 0, &s.stamp, 0,
                            nullptr);
  }

  // One column of the current row, read in pieces; nullopt on a failed read.
  std::optional<std::optional<std::string>> text_of(SQLSMALLINT c) {
    std::string value;
    std::array<char, 1024> buf{};
    for (;;) {
      SQLLEN got = 0;
      const SQLRETURN rc = SQLGetData(stmt_, static_cast<SQLUSMALLINT>(c), SQL_C_CHAR, buf.data(),
                                      static_cast<SQLLEN>(buf.size()), &got);
      // No data here means that the earlier pieces already held the whole value.
      if (rc == SQL_NO_DATA) break;
      if (!ok(rc)) return std::nullopt;
      if (got == SQL_NULL_DATA) return std::optional<std::string>{};
      // A piece that fills the buffer carries 1023 bytes and a terminator, and the length reported
      // is what was left before the read. For 2000 bytes the first pass reports 2000 and appends
      // 1023, the second reports 977 and ends the loop.
      const bool more = rc == SQL_SUCCESS_WITH_INFO && (got == SQL_NO_TOTAL || got >= static_cast<SQLLEN>(buf.size()));
      value.append(buf.data(), more ? buf.size() - 1 : static_cast<size_t>(got));
      if (!more) break;
    }
    return std::optional<std::string>{std::move(value)};
  }

  SQLHSTMT stmt_ = SQL_NULL_HSTMT;
  SQLRETURN rc_ = SQL_ERROR;
  std::vector<Slot> slots_;
};

// A catalog argument: the search-pattern characters escaped, so a name matches only itself.
std::string pattern_of(const std::string& name, const std::string& escape) {
  // Without an escape the name goes out unchanged and its "_" can match any character; columns()
  // drops the rows of other tables afterwards. With a backslash as escape, A_B becomes A\_B.
  if (escape.empty()) return name;
  std::string out;
  for (char c : name) {
    if (c == '_' || c == '%' || escape.find(c) != std::string::npos) out += escape;
    out += c;
  }
  return out;
}

// Runs one catalog function on a fresh statement, given to `call` as its handle, and reads the
// whole result before that statement is freed.
template <class F>
Outcome<Rows> catalog(SQLHDBC dbc, F&& call) {
  Statement st(dbc);
  if (!st.allocated()) return failure(SQL_ERROR, SQL_HANDLE_DBC, dbc);
  if (SQLRETURN rc = call(st.handle()); !ok(rc)) return st.fail(rc);
  return st.read();
}

// NULL and a column that the driver did not return both read as empty text, so callers need not
// check the row's length.
std::string cell(const std::vector<std::optional<std::string>>& row, size_t i) {
  return i < row.size() && row[i] ? *row[i] : std::string();
}

// ODBC declares its input text as non-const though it does not write to it. The pointer is good
// only while the string lives, and callers pass SQL_NTS, so the text ends at its first zero byte.
SQLCHAR* chars(const std::string& s) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s.c_str())); }

}  // namespace

// Records are numbered from 1 and read until the driver has no more. A message longer than the
// buffer is kept cut short, since that counts as success with information. Call this before any
// other call on the handle, which would clear its records.
std::vector<DiagRecord> diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
  std::vector<DiagRecord> out;
  if (handle == SQL_NULL_HANDLE) return out;
  for (SQLSMALLINT i = 1;; ++i) {
    std::array<char, 6> state{};
    std::array<char, 1024> message{};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    if (!ok(SQLGetDiagRec(type, handle, i, reinterpret_cast<SQLCHAR*>(state.data()), &native,
                          reinterpret_cast<SQLCHAR*>(message.data()), static_cast<SQLSMALLINT>(message.size()), &len)))
      break;
    out.push_back({state.data(), message.data(), native});
  }
  return out;
}

// When two columns share a name, the first one is found.
int Rows::column(const std::string& name) const {
  const std::string want = text::upper(text::trim(name));
  for (size_t i = 0; i < columns.size(); ++i)
    if (text::upper(text::trim(columns[i])) == want) return static_cast<int>(i);
  return -1;
}

Outcome<Connection> Connection::connect(const std::string& dsn, const std::string& user, const std::string& password) {
  Connection c;
  // Without an environment there is no handle to ask, so this failure carries no records.
  if (!ok(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &c.env_))) return Failure{};
  // The ODBC version has to be set before a connection handle can be allocated from the
  // environment.
  SQLSetEnvAttr(c.env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  if (!ok(SQLAllocHandle(SQL_HANDLE_DBC, c.env_, &c.dbc_))) {
    Failure f = failure(SQL_ERROR, SQL_HANDLE_ENV, c.env_);
    return f;
  }
  // The time limit, in seconds, works only when it is set before connecting.
  SQLSetConnectAttr(c.dbc_, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(15), 0);
  const SQLRETURN rc = SQLConnect(c.dbc_, chars(dsn), SQL_NTS, chars(user), SQL_NTS, chars(password), SQL_NTS);
  if (!ok(rc)) {
    // The records are copied out before the handle is freed. Clearing dbc_ then keeps the
    // destructor from disconnecting a connection that was never made.
    Failure f = failure(rc, SQL_HANDLE_DBC, c.dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, c.dbc_);
    c.dbc_ = SQL_NULL_HDBC;
    return f;
  }
  c.dialect_.dbms = info_text(c.dbc_, SQL_DBMS_NAME);
  c.dialect_.driver = info_text(c.dbc_, SQL_DRIVER_NAME);
  // A driver that cannot quote identifiers reports a blank; trimming makes it empty, the form that
  // quoted() tests for.
  c.dialect_.quote = text::trim(info_text(c.dbc_, SQL_IDENTIFIER_QUOTE_CHAR));
  return c;
}

// The source is left with null handles, so its destructor frees nothing and each handle keeps one
// owner.
Connection::Connection(Connection&& o) noexcept
    : env_(std::exchange(o.env_, SQLHENV{})), dbc_(std::exchange(o.dbc_, SQLHDBC{})), dialect_(std::move(o.dialect_)) {}

// What this object held is closed and freed before the new handles are taken over, or it would
// leak.
Connection& Connection::operator=(Connection&& o) noexcept {
  if (this != &o) {
    close();
    release();
    env_ = std::exchange(o.env_, SQLHENV{});
    dbc_ = std::exchange(o.dbc_, SQLHDBC{});
    dialect_ = std::move(o.dialect_);
  }
  return *this;
}

Connection::~Connection() {
  close();
  release();
}

// Must follow close(): an environment cannot be freed while a connection handle allocated from it
// exists.
void Connection::release() {
  if (env_ != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, env_);
  env_ = SQL_NULL_HENV;
}

// Closing twice is harmless: the second call finds a null handle and returns true. After the
// first, open() is false even when the result is false.
bool Connection::close() {
  if (dbc_ == SQL_NULL_HDBC) return true;
  bool done = ok(SQLDisconnect(dbc_));
  if (!done) {
    // A connection in a transaction refuses to go: roll it back and drop it all the same.
    SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
    done = ok(SQLDisconnect(dbc_));
  }
  SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
  dbc_ = SQL_NULL_HDBC;
  return done;
}

// Only the name, the third column of the result, is kept. Tables of the same name in different
// schemas therefore appear more than once.
Outcome<std::vector<std::string>> Connection::tables() {
  static const std::string kTypes = "TABLE,VIEW";
  auto r = catalog(dbc_, [&](SQLHSTMT st) {
    return SQLTables(st, nullptr, 0, nullptr, 0, nullptr, 0, chars(kTypes), SQL_NTS);
  });
  if (auto* f = std::get_if<Failure>(&r)) return *f;
  std::vector<std::string> names;
  for (const auto& row : std::get<Rows>(r).rows) names.push_back(cell(row, 2));
  return names;
}

// The catalog takes the table as a search pattern, so the name is escaped with the driver's own
// escape text. Cells are picked by their fixed position in the SQLColumns result, counted from 0
// here.
Outcome<std::vector<ColumnInfo>> Connection::columns(const std::string& table) {
  const std::string pattern = pattern_of(table, info_text(dbc_, SQL_SEARCH_PATTERN_ESCAPE));
  auto r = catalog(dbc_, [&](SQLHSTMT st) {
    return SQLColumns(st, nullptr, 0, nullptr, 0, chars(pattern), SQL_NTS, nullptr, 0);
  });
  if (auto* f = std::get_if<Failure>(&r)) return *f;
  std::vector<ColumnInfo> out;
  for (const auto& row : std::get<Rows>(r).rows) {
    // A pattern can still match more than one table; only rows whose table name equals the
    // request, trailing blanks aside, are used.
    if (text::rtrim(cell(row, 2)) != text::rtrim(table)) continue;
    ColumnInfo c;
    c.name = cell(row, 3);
    c.data_type = std::atoi(cell(row, 4).c_str());
    c.type_name = cell(row, 5);
    c.size = std::atol(cell(row, 6).c_str());
    // The decimals stay unset when the catalog gives NULL, which keeps "does not apply" apart from
    // 0.
    if (row.size() > 8 && row[8]) c.decimals = std::atoi(row[8]->c_str());
    c.nullable = text::upper(text::trim(cell(row, 17))) == "YES";
    out.push_back(std::move(c));
  }
  return out;
}

// A procedure with several group numbers appears once for each of them, since the names are equal
// after the cut.
Outcome<std::vector<std::string>> Connection::procedures() {
  auto r = catalog(dbc_, [&](SQLHSTMT st) { return SQLProcedures(st, nullptr, 0, nullptr, 0, nullptr, 0); });
  if (auto* f = std::get_if<Failure>(&r)) return *f;
  std::vector<std::string> names;
  for (const auto& row : std::get<Rows>(r).rows) {
    // SQL Server lists "name;1": the part before the group number is the name.
    std::string name = cell(row, 2);
    if (const size_t semi = name.find(';'); semi != std::string::npos) name.resize(semi);
    names.push_back(std::move(name));
  }
  return names;
}

Outcome<Rows> Connection::execute(const std::string& statement, const std::vector<Param>& params) {
  Statement st(dbc_);
  if (!st.allocated()) return failure(SQL_ERROR, SQL_HANDLE_DBC, dbc_);
  if (SQLRETURN rc = st.bind(params); !ok(rc)) return st.fail(rc);
  const SQLRETURN rc = SQLExecDirect(st.handle(), chars(statement), SQL_NTS);
  // ODBC 3 reports an update or delete that touched no row as "no data"; that is an empty result,
  // not a failure.
  if (rc == SQL_NO_DATA) return Rows{};
  if (!ok(rc)) return st.fail(rc);
  return st.read();
}

// Works like execute() but asks for the row count in place of the rows. The count can be -1 when
// the driver cannot tell it.
Outcome<long> Connection::run(const std::string& statement, const std::vector<Param>& params) {
  Statement st(dbc_);
  if (!st.allocated()) return failure(SQL_ERROR, SQL_HANDLE_DBC, dbc_);
  if (SQLRETURN rc = st.bind(params); !ok(rc)) return st.fail(rc);
  const SQLRETURN rc = SQLExecDirect(st.handle(), chars(statement), SQL_NTS);
  if (rc == SQL_NO_DATA) return 0L;
  if (!ok(rc)) return st.fail(rc);
  SQLLEN count = 0;
  SQLRowCount(st.handle(), &count);
  return static_cast<long>(count);
}

namespace {

// One parameter's column of values for an array execution: the buffer of every row, by kind.
struct ParamColumn {
  size_t kind = 0;  // the variant index of its values; 0 (Null) when all are NULL
  int null_type = SQL_VARCHAR;
  SQLLEN width = 1;  // text: bytes a row
  std::vector<char> bytes;
  std::vector<SQLLEN> indicators;
};

// The column of parameter `p` over every row; nullopt when its values differ in kind.
std::optional<ParamColumn> param_column(const std::vector<std::vector<Param>>& rows, size_t p) {
  ParamColumn c;
  for (const auto& row : rows) {
    const Param& v = row[p];
    if (const Null* n = std::get_if<Null>(&v)) c.null_type = n->sql_type;
    if (v.index() == 0) continue;
    if (c.kind != 0 && c.kind != v.index()) return std::nullopt;
    c.kind = v.index();
    // One byte more than the longest text: "AB" and "ABCDE" give a width of 6, so the second row
    // starts at byte 6.
    if (const auto* t = std::get_if<std::string>(&v)) c.width = std::max<SQLLEN>(c.width, static_cast<SQLLEN>(t->size()) + 1);
  }
  // Indexed by the kind, so it must follow the order of Param's alternatives. The text entry is
  // not used, because text takes its width from the data.
  static constexpr size_t kSizes[] = {1, 0, sizeof(double), sizeof(DATE_STRUCT), sizeof(TIMESTAMP_STRUCT)};
  const size_t each = c.kind == 1 ? static_cast<size_t>(c.width) : kSizes[c.kind];
  c.bytes.assign(rows.size() * each, 0);
  c.indicators.assign(rows.size(), 0);
  for (size_t r = 0; r < rows.size(); ++r) {
    char* at = c.bytes.data() + r * each;
    const Param& v = rows[r][p];
    if (v.index() == 0) {
      c.indicators[r] = SQL_NULL_DATA;
    } else if (const auto* t = std::get_if<std::string>(&v)) {
      std::copy(t->begin(), t->end(), at);
      c.indicators[r] = static_cast<SQLLEN>(t->size());
    } else if (const auto* n = std::get_if<double>(&v)) {
      std::memcpy(at, n, sizeof *n);
    } else if (const auto* d = std::get_if<Date>(&v)) {
      const DATE_STRUCT ds = date_struct(*d);
      std::memcpy(at, &ds, sizeof ds);
    } else if (const auto* stamp = std::get_if<DateTime>(&v)) {
      const TIMESTAMP_STRUCT ts = stamp_struct(*stamp);
      std::memcpy(at, &ts, sizeof ts);
    }
  }
  return c;
}

SQLRETURN bind_column(SQLHSTMT stmt, SQLUSMALLINT n, ParamColumn& c) {
  struct Types {
    SQLSMALLINT c_type, sql_type;
    SQLULEN size;
  };
  // This table too is in the order of Param's alternatives. The text size leaves out the extra
  // byte and is at least 1.
  const Types types[] = {{SQL_C_CHAR, static_cast<SQLSMALLINT>(c.null_type), 1},
                         {SQL_C_CHAR, SQL_VARCHAR, static_cast<SQLULEN>(std::max<SQLLEN>(c.width - 1, 1))},
                         {SQL_C_DOUBLE, SQL_DOUBLE, 15},
                         {SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10},
                         {SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 19}};
  const Types& t = types[c.kind];
  // The buffer length is the step from one row's text to the next; for fixed-size types the driver
  // takes the step from the C type.
  return SQLBindParameter(stmt, n, SQL_PARAM_INPUT, t.c_type, t.sql_type, t.size, 0, c.bytes.data(),
                          c.kind == 1 ? c.width : 0, c.indicators.data());
}

}  // namespace

// All columns are built before the first is bound, so no later push_back moves a buffer. The
// number of parameters comes from the first row, and the rows must agree with it.
Outcome<long> Connection::run_batch(const std::string& statement, const std::vector<std::vector<Param>>& rows) {
  if (rows.empty()) return 0L;
  Statement st(dbc_);
  if (!st.allocated()) return failure(SQL_ERROR, SQL_HANDLE_DBC, dbc_);
  const auto refused = [](const std::string& why) { return Failure{SQL_ERROR, {{"HY000", why, 0}}}; };
  std::vector<ParamColumn> columns;
  for (size_t p = 0; p < rows.front().size(); ++p) {
    std::optional<ParamColumn> c = param_column(rows, p);
    if (!c) return refused("the values of parameter " + std::to_string(p + 1) + " differ in kind");
    columns.push_back(std::move(*c));
  }
  // Every row starts as unused, so one that the driver never reached does not pass for a success.
  std::vector<SQLUSMALLINT> status(rows.size(), SQL_PARAM_UNUSED);
  SQLULEN processed = 0;
  const SQLHSTMT h = st.handle();
  const auto set = [h](SQLINTEGER attribute, SQLPOINTER value) { return ok(SQLSetStmtAttr(h, attribute, value, 0)); };
  // These attributes make one execution cover all rows. A driver that refuses any of them ends the
  // batch before anything is sent.
  if (!set(SQL_ATTR_PARAM_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_PARAM_BIND_BY_COLUMN)) ||
      !set(SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(rows.size()))) ||
      !set(SQL_ATTR_PARAM_STATUS_PTR, status.data()) || !set(SQL_ATTR_PARAMS_PROCESSED_PTR, &processed))
    return st.fail(SQL_ERROR);
  for (size_t p = 0; p < columns.size(); ++p)
    if (SQLRETURN rc = bind_column(h, static_cast<SQLUSMALLINT>(p + 1), columns[p]); !ok(rc)) return st.fail(rc);
  const SQLRETURN rc = SQLExecDirect(h, chars(statement), SQL_NTS);
  if (!ok(rc) && rc != SQL_NO_DATA) return st.fail(rc);
  // The return code alone does not prove that each row went in: a partial failure can come back as
  // success with information. Both the processed count and each row's status must agree.
  const bool all = processed == rows.size() && std::all_of(status.begin(), status.end(), [](SQLUSMALLINT s) {
                     return s == SQL_PARAM_SUCCESS || s == SQL_PARAM_SUCCESS_WITH_INFO;
                   });
  // With information there are driver records to pass on; otherwise the failure gets a text of its
  // own.
  if (!all) return rc == SQL_SUCCESS_WITH_INFO ? st.fail(rc) : refused("not every row of the batch was taken");
  return static_cast<long>(rows.size());
}

// While it is off, statements stay in an open transaction until commit() or rollback(). Turning it
// on again commits what is still open.
bool Connection::set_autocommit(bool on) {
  return ok(SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT,
                              reinterpret_cast<SQLPOINTER>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF), 0));
}
bool Connection::commit() { return ok(SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_COMMIT)); }
bool Connection::rollback() { return ok(SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK)); }

}  // namespace vy::sql
