// The data dictionary engine: MAKE brings the table files of the data folder into line with
// the dictionary table (std_win). It creates each missing table, converts each table whose
// structure differs while carrying its rows across by field name, and builds every table's
// index tags anew, so that afterwards each table has exactly the dictionary's fields and tags.
// A user-fields table (userflds) overrides and extends the dictionary's field rows.
//
// A conversion is crash-safe: the new table is built beside the old one under a work name and
// only then renamed over it, so a kill at any moment leaves the old table or the new one
// (recoverConversion finishes or discards what a kill left behind).
//
// The callers hold the system lock for a whole-dictionary MAKE; a table some other program has
// open is passed over untouched.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/table/session.h"
#include "platform/table/table.h"

namespace vy::settings {

// What MAKE shows while it works; the program wires it to its progress window (message 801
// as the first action text, 802 with the table's file name per step).
class MakeProgress {
 public:
  virtual ~MakeProgress() = default;
  virtual void begin(int tables) = 0;
  virtual void step(const std::string& fileName) = 0;
  virtual void end() = 0;
};

struct MakeEnv {
  std::string dataDir;                      // tables' folder unless the dictionary names one; "" = current
  table::Session* callerSession = nullptr;  // tables the caller has open here are closed first
  MakeProgress* progress = nullptr;         // shown only when more than one table is listed
  // Called after each row carried into a converted table, and once the new table has
  // replaced the old file; lets a test stop the process at a chosen point.
  std::function<void(uint32_t row)> onRowCarried;
  std::function<void()> onCommitted;
  // Called with the name of each table MAKE passes over (held by another program, or
  // unreadable), so a caller can tell a complete build from one that left tables as they were.
  std::function<void(const std::string& table)> onPassedOver;
};

// datadict(routine, dictionary, table, options, database, additional dictionary). Only the
// routine "MAKE" with two to six arguments does anything. The dictionary may be
// "STD_WIN:USERFLDS". Creating tables in a database is not supported (throws 1).
void datadict(const std::vector<std::string>& args, const MakeEnv& env = {});

// The worker: MAKE over every table of the dictionary (table == "") or one table.
void makeDbfs(const std::string& dictionary, const std::string& table, const std::string& additional,
              const MakeEnv& env = {});

// Opens a table exclusively and only then drops its compound index file; a damaged index is
// dropped under the table's exclusive-use lock. nullptr when the table cannot be had
// exclusively (another program has it open, or it is unreadable).
std::unique_ptr<table::Table> exclOpen(const std::string& path);

// Writes the snapshot a table rebuild leaves in std_old: the rows of std_win that were
// applied (not deleted, edeleted false), field by field. Both tables are in `dataDir`.
void writeStdOld(const std::string& dataDir);

// Replaces the table at `path` by a new table of `fields` that `fill` writes, the way a
// conversion does: built beside it under a work name, put on the disk, then renamed over it
// (its memo file follows). `onCommitted` runs right after the rename. A caller may hold the old
// table open exclusively throughout, so no other program meets it between the read and the
// rename.
void replaceTable(const std::string& path, const std::vector<table::FieldDef>& fields,
                  const std::function<void(table::Table&)>& fill, const std::function<void()>& onCommitted = {});

// Gives an exclusively open table the fields `fields`, its rows carried across by name as MAKE
// does, by replaceTable. Returns it open exclusively again, without its index file (nullptr
// when it cannot be had again).
std::unique_ptr<table::Table> restructure(std::unique_ptr<table::Table> old, const std::string& path,
                                          const std::vector<table::FieldDef>& fields);

// Finishes or discards a conversion of the table at `path` that a kill interrupted.
void recoverConversion(const std::string& path);

}  // namespace vy::settings
