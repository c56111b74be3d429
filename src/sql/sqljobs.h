// The SQL exchange's work the engine calls by job name, registered when the program wires the
// engine together: verifysqlimpsetup, verifysqlexpsetup (F|T), verifysqlcoilsetup (F|T: leave
// connected), getsqlimportdata (comm group 0 only), exportsql (F export | T web) and, for the
// import processors, setsqlimportdata (kind word, then the work-table records set aside to be
// tried again); check_coil_sql (machine, coil, order material, T|F retry) gives true for
// result 0. Each engine run through the registry gets its
// own `SqlMethods`, kept with the returned exchange.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "link/jobs.h"
#include "sql/coil.h"

namespace vy::sql {

class SqlMethods;

class SqlExchange {
 public:
  ~SqlExchange();
  SqlMethods& methods(link::vycomm& engine);
  // The SQL coil check for the production upload: the result code and the history values.
  CoilOutcome check_coil_sql(link::vycomm& engine, double machine, const std::string& coil,
                             const std::string& order_material, bool retry = false);

 private:
  struct Engine;
  std::map<link::vycomm*, std::unique_ptr<Engine>> engines_;
};

std::shared_ptr<SqlExchange> register_sql_jobs(link::JobRegistry& jobs);

}  // namespace vy::sql
