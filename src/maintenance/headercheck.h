// The table header check before a rebuild (`CheckHeader`, `chkhistheaders`): the header of
// every table the dictionary names and of the history files of the controllers' last shift
// dates goes through `CheckRecCount` of CorvaneLink, each finding is one Error.txt block, and
// one message sums them up. It runs under the maintenance guards (no other user, VyComm
// paused, the system lock) and gives the count of damaged files, -1 when it did not run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "maintenance/env.h"
#include "transport/corvanelink/corvanelink.h"

namespace vy::maintenance {

struct HeaderCounts {
  int damaged = 0;   // `mfilescorrupt`
  int readonly = 0;  // `mfilesreadonly`: history files that cannot be read and are read-only
  int overlimit = 0;  // `mmaxreccount`: never raised (no record-count limit is checked)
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

// The library's header check (`CheckRecCountEx`, the form of `CheckRecCount` that hands back
// the count), bound by name when a check starts; `beyond` gets the records the file lacks.
class HeaderProbe {
 public:
  explicit HeaderProbe(const std::string& library);
  ~HeaderProbe();
  HeaderProbe(const HeaderProbe&) = delete;
  HeaderProbe& operator=(const HeaderProbe&) = delete;
  bool loaded() const { return check_ != nullptr; }
  const std::string& error() const { return error_; }
  int32_t check(const std::string& file, uint32_t& beyond) const;

 private:
  void* handle_ = nullptr;
  decltype(&::CheckRecCountEx) check_ = nullptr;
  std::string error_;
};

// `CheckHeader(mxseeform, mskippollchk)`; `counts`, when given, receives the counters.
int CheckHeader(Env& env, bool mxseeform = false, bool mskippollchk = false, HeaderCounts* counts = nullptr);

}  // namespace vy::maintenance
