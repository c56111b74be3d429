// The start-up tests of the key tables: seventeen tables the communications side cannot work
// without are held to the structure this build expects, the fingerprints of one part and one
// pattern are probed, and a few values are repaired on the way (rows without an id are
// numbered, the earlier print base "LINK" becomes "CORVANE", coils' lstatus is recomputed, and
// machine settings of the earlier layout are moved into pcdelnth once).
//
// Each step gives 0 or a code with a text for the start-up's log; the first code ends the
// steps. Repairs stay made whatever code the check returns.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <utility>

#include "platform/table/session.h"
#include "settings/guard.h"

namespace vy::settings {

// (table, field) of the dictionary's applied "FIELD" rows, both upper-case.
using StdFields = std::set<std::pair<std::string, std::string>>;
StdFields stdFields(const std::string& dictionaryPath);

// What the checks need of the program around them; settings cannot reach the frame itself.
struct KeyTablesEnv {
  std::string dataDir;                // "" = current folder
  std::string systemName = "CORVANE";
  // The fingerprint of a part or pattern: count, x sum, y sum, tool sum, x reference sum, y
  // reference sum. Required.
  std::function<std::string(double, double, double, double, double, double)> hash;
  // A new id for the current row of the work area whose alias is the type ("PCDELNTH",
  // "TOOL_DEF"), written into that row. Required.
  std::function<double(table::Session&, const std::string& type)> uniqueidno;
  // Told before each table's step runs (the start-up's step log); step 16 holds two tables.
  std::function<void(int step, const std::string& table)> onStep;
  // The program's error handler for the opens and repairs: a held row or a denied open is
  // retried there. None: a failure is thrown (an open's counts as an open fault).
  StatementGuard* guard = nullptr;
};

struct KeyTableResult {
  int code = 0;
  std::string file;  // the table or fault text beside a code
};

// Steps 4 to 19, in order, until one gives a code.
KeyTableResult checkKeyTables(const StdFields& fields, const KeyTablesEnv& env);
// The step of one key table by name (any case); a table without a step gives 0.
KeyTableResult checkKeyTable(const std::string& table, const StdFields& fields, const KeyTablesEnv& env);
// One step (4 to 19); a step number without tables gives 0.
KeyTableResult checkKeyTableStep(int step, const StdFields& fields, const KeyTablesEnv& env);

}  // namespace vy::settings
