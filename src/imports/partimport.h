// The part import: part files (or the rows the SQL pull left in `imp_part`) become `Parts`
// and `Punches`, each part with its fingerprint `hash`.
//
// A part file is a PARTIN file (one punch operation a line, ready for the controllers) or a
// shape file (first line `"PD",`: holes by shape and size), whose rows get their tools first
// (`assigntools`). `parse_partin_file` takes every stable file matching the part file name,
// reads it under a temporary name, applies the rows in slices so the status poll keeps its
// turn, and only then deletes the file; files that cannot be read go to the error folder
// beside them. The run's journal "PartTaken.lst" (journal.h) lets the next run take up a run
// cut short by a kill and write each part whole. A line the reader refuses (a number too wide
// for its field, a negative length or tool ...) keeps its whole part out (11723,
// "PartErr.Del"), and the part keeps what it held. Each part is written under its edit lock in
// `PartLock`; a part another user holds is skipped (10196) and kept in "PartRetry.Del" of the
// data folder, which the next run reads first (once a minute while the locks it met stay, at
// once when one is gone); a part written drops its older rows waiting there. Under SQL import a run takes the pull's batch
// when `imp_part` holds one, whose held parts stay claimed at the source, and else the retry
// file alone (the parts an XML run kept there). While the XML import's part stage has
// `imp_part` no run begins. The import runs in comm group '0' only.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "imports/delimited.h"
#include "imports/extensions.h"
#include "imports/journal.h"
#include "link/vycomm.h"

namespace vy::imports {

inline const std::string kPartRetryFile = "PartRetry.Del";
inline const std::string kPartTakenList = "PartTaken.lst";  // the run's journal (journal.h)
inline const std::string kPartErrorFile = "PartErr.Del";     // the lines of parts refused as unreadable

// One operation of a part as the import applies it.
struct PartRow {
  uint32_t recno = 0;  // in `imp_part`; 0 for rows from shape files
  std::string part_num, option, macro;
  double length = 0, tool = 0, reference = 0, offset = 0, y_offset = 0, y_ref = 0;
  bool permanent = false;
};

// The current row of an area of the `imp_part` layout.
PartRow read_part_row(table::WorkArea& area);

class PartImport {
 public:
  PartImport();
  ~PartImport();
  // The job: `file` the configured name ("" means "PartIn.Del"); `for_files` reads files
  // although SQL import is on (which else takes no part file); `handed_over` takes the files at once (this program has just
  // handed them over whole). Until a run is applied it asks for the next tick's import step.
  void parse_partin_file(link::vycomm& e, const std::string& file, bool for_files, bool handed_over = false);
  // `process_imp_part` (the XML import's stage), in slices: the rows of the `imp_part`
  // selected when it is made, which stays open while it lasts; each `apply` goes on until the
  // deadline, true once every row is applied and the table emptied. Parts another user holds
  // go to the retry file; parts written before a kill (the run's `journal`) are passed over.
  class Rows {
   public:
    Rows(link::vycomm& e, Journal* journal, int stage);
    ~Rows();
    bool apply(std::chrono::steady_clock::time_point deadline);

   private:
    struct State;
    std::unique_ptr<State> s_;
  };
  bool running() const { return run_ != nullptr; }

  bool badpartinpath = false;
  std::chrono::milliseconds settle{2000};
  std::chrono::milliseconds slice{500};
  // How often parts kept out by another user's lock are tried while that lock stays.
  std::chrono::milliseconds retry_pace{60000};
  Extensions extensions;

 private:
  struct Run;
  void go_on(link::vycomm& e);
  void refuse_parts(link::vycomm& e, table::WorkArea& into, uint32_t before, const Journal::Taken& f,
                    const std::vector<BadLine>& refused, const ColumnIndex& at, Journal& journal);
  std::unique_ptr<Run> run_;
  std::optional<std::chrono::steady_clock::time_point> retry_taken_;  // when the last run from files began
};

// True when `Parts` has the part with a fingerprint of operations.
bool check_part(link::vycomm& e, const std::string& part_num);

// `find_uneeded_parts`: deletes by age the parts (and their punches) no order item names.
void find_uneeded_parts(link::vycomm& e);

// "parse_partin_file" (file, T|F [, T handed over]) and "find_uneeded_parts" into the registry.
void register_part_jobs(link::JobRegistry& jobs, std::shared_ptr<PartImport> import);

}  // namespace vy::imports
