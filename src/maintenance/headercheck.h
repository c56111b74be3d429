// The table header check before a rebuild (`CheckHeader`, `chkhistheaders`): the header of
// every table the dictionary names, of the history files of the controllers' last shift
// dates and of any history file a creation cut off goes through `CheckRecCount` of
// CorvaneLink, each finding is one Error.txt block, and one message sums them up. It runs
// under the maintenance guards (no other user, VyComm paused, the system lock) and gives the
// count of damaged files, -1 when it did not run.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "maintenance/env.h"
#include "platform/table/cdx.h"
#include "transport/corvanelink/corvanelink.h"

namespace vy::maintenance {

struct HeaderCounts {
  int damaged = 0;   // `mfilescorrupt`
  int readonly = 0;  // `mfilesreadonly`: history files that cannot be read and are read-only
  int overlimit = 0;  // `mmaxreccount`: never raised (no record-count limit is checked)
  int reindexed = 0;  // tables whose index disagreed with their rows, made anew
  std::string disk_full;  // an index a full disk kept from being made anew: no damage, a stop
  std::vector<std::string> damaged_files;  // as logged, for the message that names them
};

// The dictionary's tables as file names: distinct, upper case, sorted, with ".DBF"; rows of
// `std_win` of type "TABLE" that are in force, plus those of the extra dictionary. Throws
// the table engine's error when `std_win` cannot be read.
std::vector<std::string> dictionary_tables(const std::string& datadir, const std::string& extra_dictionary);
// The distinct, non-empty `lastshdate` values of `poll`, ascending; none without poll.dbf.
std::vector<Date> controller_dates(const std::string& datadir);
// The file's mode allows no one to write it.
bool read_only(const std::string& path);
// The history files of `poll`'s distinct shift dates, ascending: PRD 1-3, GEN 0, SPC 1-3,
// LOG 0 of each, full paths; none without poll.dbf and poll.cdx.
std::vector<std::string> history_files(const std::string& datadir);
// The tables of the history folder of any date whose creation was cut off before their header
// was whole (see table::headerCutShort) and that `listed` does not name, sorted, full paths:
// they go through the check as well, so the rebuild never passes one over.
std::vector<std::string> cut_short_history(const std::string& datadir, const std::vector<std::string>& listed);

// `CheckRecCount` of the library, bound by name when a check starts.
class HeaderProbe {
 public:
  explicit HeaderProbe(const std::string& library);
  ~HeaderProbe();
  HeaderProbe(const HeaderProbe&) = delete;
  HeaderProbe& operator=(const HeaderProbe&) = delete;
  bool loaded() const { return check_ != nullptr; }
  const std::string& error() const { return error_; }
  int32_t check(const std::string& file) const { return check_(0, file.c_str()); }

 private:
  void* handle_ = nullptr;
  decltype(&::CheckRecCount) check_ = nullptr;
  std::string error_;
};

// What the check adds to the library's, for a file the library passed: a header whose fields
// describe its records but whose record count the file cannot hold gives 4, `beyond` the
// records missing; a header a creation cut off gives 2 (too small); one that describes no
// table gives 5. 0 otherwise.
int32_t count_check(const std::string& file, uint32_t& beyond);
// The index of a dictionary table against its rows and the dictionary's tags for it, those
// its fields can carry (a table of an older layout waits for the rebuild's upgrade): "" when
// they agree, else what is wrong.
std::string index_fault(const std::string& file, const std::vector<table::TagDef>& tags);
// Makes the table's index anew, of the dictionary's tags its fields can carry and the other
// tags it had, and switches it in whole; the table's structure and rows stay as they are.
void remake_index(const std::string& file, const std::vector<table::TagDef>& tags);
// The dictionary's tags of each table (file name as `dictionary_tables` gives it).
std::map<std::string, std::vector<table::TagDef>> dictionary_tags(const std::string& datadir);

// `CheckHeader(mxseeform, mskippollchk)`; `counts`, when given, receives the counters.
int CheckHeader(Env& env, bool mxseeform = false, bool mskippollchk = false, HeaderCounts* counts = nullptr);

}  // namespace vy::maintenance
