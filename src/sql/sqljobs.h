// The SQL exchange's work the engine calls by job name, registered when the program wires the
// engine together: verifysqlimpsetup, verifysqlexpsetup (F|T), verifysqlcoilsetup (F|T: leave
// connected), getsqlimportdata (comm group 0 only), exportsql (F export | T web) and, for the
// import processors, setsqlimportdata (kind word). Each engine run through the registry gets
// its own `SqlMethods`, kept with the registry.
#pragma once

#include "link/jobs.h"

namespace vy::sql {

void register_sql_jobs(link::JobRegistry& jobs);

}  // namespace vy::sql
