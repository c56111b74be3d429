// The data dictionary engine: MAKE brings the table files of the data folder into line with
// the dictionary table (std_win). It creates each missing table, converts each table whose
// structure differs while carrying its rows across by field name, and builds every table's
// index tags anew, so that afterwards each table has exactly the dictionary's fields and tags.
// A user-fields table (userflds) overrides and extends the dictionary's field rows.
//
// A table is made crash-safe: a new table, or a converted one, is built with its index beside
// the old one under a work name and only then switched in; a table whose structure stands gets
// its new index written whole beside the old and switched in. A kill at any moment leaves each
// table with its old files or its new ones (the next open, or recoverConversion, finishes a
// switch the kill cut short).
//
// The callers hold the system lock for a whole-dictionary MAKE; a table some other program has
// open is passed over untouched. A copy that a failure (a full disk) cut short is dropped at
// once, so what it took is free again.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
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
  // Tables (upper-case names) left as they are, not reported: the caller knows why.
  std::set<std::string> leave;
};

// datadict(routine, dictionary, table, options, database, additional dictionary). Only the
// routine "MAKE" with two to six arguments does anything. The dictionary may be
// "STD_WIN:USERFLDS". Creating tables in a database is not supported (throws 1).
void datadict(const std::vector<std::string>& args, const MakeEnv& env = {});

// The worker: MAKE over every table of the dictionary (table == "") or one table.
void makeDbfs(const std::string& dictionary, const std::string& table, const std::string& additional,
              const MakeEnv& env = {});

// Opens a table exclusively without reading its compound index file (a damaged one
// included), which stays on the disk until a new one replaces it. nullptr when the table cannot
// be had exclusively (another program has it open, or it is unreadable).
std::unique_ptr<table::Table> exclOpen(const std::string& path);

// Writes the snapshot a table rebuild leaves in std_old: the rows of std_win that were
// applied (not deleted, edeleted false), field by field. Both tables are in `dataDir`.
void writeStdOld(const std::string& dataDir);

// Replaces the table at `path` by a new table of `fields` that `fill` writes, with an index of
// `tags` built on it, the way a conversion does: built beside it under a work name, put on the
// disk, then switched in with its memo and index files as one (table::switchFiles).
// `onCommitted` runs right after the switch; with `onlyFitting` a tag the new fields cannot
// carry is left out rather than refused. A caller may hold the old table open exclusively
// throughout, so no other program meets it between the read and the switch.
void replaceTable(const std::string& path, const std::vector<table::FieldDef>& fields,
                  const std::function<void(table::Table&)>& fill, const std::vector<table::TagDef>& tags = {},
                  const std::function<void()>& onCommitted = {}, bool onlyFitting = false);

// Completes a row carried into a new structure: `values` (new table's field numbers) may be
// changed or added to from the old record `rec`, in the same copy.
using RowFinish = std::function<void(table::Table& old, const std::string& rec, table::Table& neu,
                                     std::vector<std::pair<int, Value>>& values)>;
// Gives an exclusively open table the fields `fields` and an index of those of `tags` its new
// fields can carry, its rows carried across by name as MAKE does and each completed by
// `finish`, so that a new column appears only with its values. False when there is no table.
bool restructure(std::unique_ptr<table::Table> old, const std::string& path, const std::vector<table::FieldDef>& fields,
                 const std::vector<table::TagDef>& tags = {}, const RowFinish& finish = {});

// Finishes a conversion of the table at `path` that a kill cut short after its new files
// were complete, and drops what is left of one cut short before.
void recoverConversion(const std::string& path);

}  // namespace vy::settings
