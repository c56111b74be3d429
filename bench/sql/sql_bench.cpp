// The push of 10,000 queued rows into a private PostgreSQL server, beside a plain loop of
// bound INSERTs of the same columns over ODBC, and beside libpq on the same server: a loop of
// one prepared INSERT, and COPY.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/table/table.h"
#include "platform/text/text.h"
#include "settings/settings.h"
#include "sql/methods.h"
#include "sql/servers.h"
#include "support/tempdir.h"

namespace vy::sql {
namespace {

using test_support::SqlServers;
// All four benchmarks use this count both for the rows they send and for the rows/s figure, so
// changing it keeps them comparable.
constexpr int kRows = 10000;

// The least a SqlMethods needs to run. Warnings and activity text are dropped, so a push that goes
// wrong shows only in the count it returns, which BM_QueuePush checks.
class BenchHost : public SqlHost {
 public:
  explicit BenchHost(std::string d) : dir_(std::move(d)) {}
  const link::Configuration& cfg() const override { return cfg_; }
  void warn(int, const std::vector<std::string>&) override {}
  void warn_text(const std::string&) override {}
  void activity(const std::string&) override {}
  std::string activity_text() const override { return {}; }
  void restore_activity(const std::string&) override {}
  std::string datadir() const override { return dir_; }
  DateTime now() const override { return {}; }
  const Settings& settings() const override { return settings_; }
  // One flag, true from the start, answers for every role; a write through the reference for one
  // role would show for the others too.
  bool& verified(Role) override { return yes_; }

 private:
  std::string dir_;
  link::Configuration cfg_;
  Settings settings_;
  bool yes_ = true;
};

// The order matters: fill_queue addresses these fields by position, and row_params and row_text
// list their values in the same order.
const std::vector<table::FieldDef> kQueue = {
    {.name = "TYPE", .type = 'C', .width = 1},        {.name = "REASON", .type = 'C', .width = 3},
    {.name = "DATE_", .type = 'D', .width = 8},       {.name = "TIME_", .type = 'C', .width = 8},
    {.name = "MACHINE", .type = 'N', .width = 3},     {.name = "ORDER_", .type = 'C', .width = 20},
    {.name = "LENGTH", .type = 'N', .width = 9, .decimals = 3},
    {.name = "SQLSTATUS", .type = 'C', .width = 1},   {.name = "WEBSTATUS", .type = 'C', .width = 1},
    {.name = "QELRECNO", .type = 'N', .width = 11}};

// Values for the ten placeholders of the plain INSERT, in its column order. The machine number
// cycles through 1 to 90: row 89 gives 90, row 90 gives 1 again.
std::vector<Param> row_params(int i) {
  return {std::string("P"), std::string("END"), Date::fromYmd(2026, 3, 4), std::string("10:00:00"),
          static_cast<double>(i % 90 + 1), std::string("A-100"), 120.5, std::string("N"), std::string("N"),
          static_cast<double>(i)};
}

void fill_queue(const std::string& path) {
  table::Table::create(path, kQueue, {}, true);
  auto t = table::Table::open(path, {});
  for (int i = 1; i <= kRows; ++i) {
    std::vector<std::pair<int, Value>> v;
    // The first number of each pair is the field's position in kQueue, so 0 is TYPE and 9 is
    // QELRECNO. The values must stay equal to those of row_params and row_text, or the benchmarks
    // would send different rows.
    v.emplace_back(0, Value::text("P"));
    v.emplace_back(1, Value::text("END"));
    v.emplace_back(2, Value::date(Date::fromYmd(2026, 3, 4)));
    v.emplace_back(3, Value::text("10:00:00"));
    v.emplace_back(4, Value::number(i % 90 + 1));
    v.emplace_back(5, Value::text("A-100"));
    v.emplace_back(6, Value::number(120.5));
    v.emplace_back(7, Value::text("N"));
    v.emplace_back(8, Value::text("N"));
    v.emplace_back(9, Value::number(i));
    t->append(v);
  }
}

Connection server() {
  std::string why;
  if (!SqlServers::get().postgres(&why)) throw std::runtime_error(why);
  // Dropping and creating the table anew gives each benchmark the same empty target, whatever an
  // earlier one left in it.
  SqlServers::get().psql(
      "DROP TABLE IF EXISTS prodout; CREATE TABLE prodout (type VARCHAR(1), reason VARCHAR(3), date_ DATE, "
      "time_ VARCHAR(8), machine INTEGER, order_ VARCHAR(20), length NUMERIC(9,3), sqlstatus VARCHAR(1), "
      "webstatus VARCHAR(1), qelrecno INTEGER);");
  // std::get throws if connect gave back something other than a Connection, so a failed connect
  // ends the run here.
  return std::move(std::get<Connection>(Connection::connect(SqlServers::kPostgres, SqlServers::kPgUser, "")));
}

void BM_QueuePush(benchmark::State& state) {
  test_support::TempDir dir("vy-sqlbench");
  BenchHost host(dir.path() + "/");
  SqlMethods methods(host);
  Connection c = server();
  const std::string queue = dir.path() + "/exptfile.dbf";
  for (auto _ : state) {
    // Filling the queue and emptying the target are kept off the clock. Both are repeated so that
    // each iteration pushes the same full queue into an empty table.
    state.PauseTiming();
    fill_queue(queue);
    c.run("TRUNCATE prodout");
    state.ResumeTiming();
    const PushResult r = methods.exportsql(c, "prodout", queue, false);
    if (r.sent != kRows) state.SkipWithError("not every row was sent");
  }
  // The library multiplies this by the iterations and divides by the elapsed time: 3 iterations of
  // 10,000 rows in 1.5 s give 20,000 rows/s.
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(kRows), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_PlainInsertLoop(benchmark::State& state) {
  Connection c = server();
  // The quoted names are in lower case because PostgreSQL folds the unquoted names of the CREATE
  // TABLE to lower case, while quoted ones must match exactly.
  const std::string insert =
      "INSERT INTO \"prodout\" (\"type\", \"reason\", \"date_\", \"time_\", \"machine\", \"order_\", \"length\", "
      "\"sqlstatus\", \"webstatus\", \"qelrecno\") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
  for (auto _ : state) {
    state.PauseTiming();
    c.run("TRUNCATE prodout");
    state.ResumeTiming();
    // Building the parameters is inside the timed part, as building the text values is in the
    // libpq benchmarks. A long in the result is what counts as success.
    for (int i = 1; i <= kRows; ++i)
      if (!std::holds_alternative<long>(c.run(insert, row_params(i)))) state.SkipWithError("insert failed");
  }
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(kRows), benchmark::Counter::kIsIterationInvariantRate);
}

// A libpq connection to the tests' server, with the target table emptied.
PGconn* libpq_server() {
  // Called only for its effect of recreating the table; the ODBC connection it returns is dropped
  // at once.
  server();
  // libpq takes a host that begins with a slash as the folder of a Unix socket, and the port then
  // forms part of the socket's file name.
  const std::string info = "host=" + SqlServers::get().pg_socket_folder() + " port=5432 dbname=postgres user=" +
                           SqlServers::kPgUser;
  // The caller owns the returned connection and has to end it with PQfinish.
  PGconn* pg = PQconnectdb(info.c_str());
  if (PQstatus(pg) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(pg));
  return pg;
}

// True only for statements that return no rows, such as TRUNCATE; a SELECT has another success
// status and would give false.
bool command(PGconn* pg, const char* sql) {
  PGresult* r = PQexec(pg, sql);
  const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
  PQclear(r);
  return ok;
}

// The row's values as text, in the table's column order.
std::vector<std::string> row_text(int i) {
  return {"P", "END", "2026-03-04", "10:00:00", std::to_string(i % 90 + 1), "A-100", "120.5", "N", "N",
          std::to_string(i)};
}

void BM_LibpqPreparedLoop(benchmark::State& state) {
  PGconn* pg = libpq_server();
  // With no parameter types given, the server infers them from the target columns, so plain text
  // can be sent for the date and the numbers.
  PGresult* prepared = PQprepare(pg, "ins",
                                 "INSERT INTO prodout (type, reason, date_, time_, machine, order_, length, sqlstatus, "
                                 "webstatus, qelrecno) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10)",
                                 10, nullptr);
  PQclear(prepared);
  for (auto _ : state) {
    state.PauseTiming();
    command(pg, "TRUNCATE prodout");
    state.ResumeTiming();
    for (int i = 1; i <= kRows; ++i) {
      const std::vector<std::string> v = row_text(i);
      // These pointers lead into the strings of v, so v must live until PQexecPrepared returns.
      // The null lengths and formats mean zero-terminated text parameters and the last 0 asks for
      // a text result.
      const char* values[10];
      for (size_t k = 0; k < v.size(); ++k) values[k] = v[k].c_str();
      // No BEGIN surrounds the loop, so each row costs a round trip and a commit of its own.
      PGresult* r = PQexecPrepared(pg, "ins", 10, values, nullptr, nullptr, 0);
      if (PQresultStatus(r) != PGRES_COMMAND_OK) state.SkipWithError("insert failed");
      PQclear(r);
    }
  }
  PQfinish(pg);
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(kRows), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_LibpqCopy(benchmark::State& state) {
  PGconn* pg = libpq_server();
  for (auto _ : state) {
    state.PauseTiming();
    command(pg, "TRUNCATE prodout");
    state.ResumeTiming();
    // This only switches the connection into copy mode; whether the rows were accepted is known
    // after the end of the data.
    PGresult* r = PQexec(pg, "COPY prodout (type, reason, date_, time_, machine, order_, length, sqlstatus, webstatus, "
                             "qelrecno) FROM STDIN");
    PQclear(r);
    std::string lines;
    for (int i = 1; i <= kRows; ++i) {
      const std::vector<std::string> v = row_text(i);
      // COPY's text format wants tabs between columns and a newline after each row. The values
      // hold no tab, newline or backslash, so nothing is escaped.
      for (size_t k = 0; k < v.size(); ++k) lines += (k ? "\t" : "") + v[k];
      lines += '\n';
    }
    PQputCopyData(pg, lines.data(), static_cast<int>(lines.size()));
    // A null message ends the copy normally; a text here would make the server fail it. The result
    // fetched next carries the outcome of the whole COPY.
    PQputCopyEnd(pg, nullptr);
    r = PQgetResult(pg);
    if (PQresultStatus(r) != PGRES_COMMAND_OK) state.SkipWithError("copy failed");
    PQclear(r);
  }
  PQfinish(pg);
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(kRows), benchmark::Counter::kIsIterationInvariantRate);
}

// Wall time is used because much of the work happens in the server's process, which this process's
// CPU time would not show.
BENCHMARK(BM_QueuePush)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_PlainInsertLoop)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_LibpqPreparedLoop)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_LibpqCopy)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace vy::sql

BENCHMARK_MAIN();
