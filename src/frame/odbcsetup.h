// `checkodbcsetup`: the suite's two ODBC data sources, kept in the ODBC installer's files.
//
// "Corvane Tables" (system data source, over the data folder) and "Corvane TMP Tables" (user
// data source, over the temporary folder) are added when missing and rewritten when their
// folder differs. The installer's files follow unixODBC's rules (ODBCSYSINI, ODBCINI).
// Without a driver for the suite's tables nothing is registered: the reason goes to
// Error.txt and the check fails with message 14504.
#pragma once

#include <string>

#include "frame/errorlog.h"

namespace vy::frame {

struct OdbcSources {
  std::string datadir;  // both end with "/"
  std::string tempdir;
  std::string driver;   // registered driver name; empty: the installed driver for DBF tables
  bool from_startup = false;
  bool system = false;  // neither flag: both
  bool user = false;
};

// True when every asked data source exists or was made; the same goes into `odbcinstalld`.
bool checkodbcsetup(Program& p, const OdbcSources& request, const ErrorLog& log, DateTime now);

// The first installed driver whose name says it reads DBF tables, or "".
std::string dbf_driver();
// A data source's folder text: the folder without its trailing "/" ("/" stays).
std::string source_folder(const std::string& dir);

}  // namespace vy::frame
