// The production upload of one engine: the record upload loop, the record parse into the
// shift history, the shift change in the record stream, the history files and the shift
// calendar, and the controller error records.
//
// `Production` keeps what the engine holds for this work (the shift windows, the record
// limit, the query counter, the open history file); `register_production_jobs` plugs its
// operations into the engine's job registry under their names. What a stored row goes on to
// (record processing, export, notices) is a `RecordProcessing` the caller passes.
//
// A record is acknowledged only after its rows are written and synced to disk; a journal file
// per controller, written before the rows, tells after a crash whether the record in hand was
// already stored, so a record fetched again is stored once.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/jobs.h"
#include "link/pollarray.h"
#include "platform/expr/value.h"
#include "production/processing.h"
#include "production/record.h"

namespace vy::link {
class vycomm;
}
namespace vy::table {
class WorkArea;
}

namespace vy::production {

using link::ShiftTime;

// The production file of a shift: "HISTORY\PRD" + yyyymmdd + digit + ".DBF"; the SPC file is
// the same in capitals with "SPC" for "PRD".
std::string production_file_name(Date date, const std::string& shift);
std::string spc_file_name(const std::string& production_name);
// The date and shift digit in a production file name; empty date when it holds none.
void file_shift(const std::string& name, Date& date, std::string& shift);

// The outcome of the date check of one record.
struct DateCheck {
  bool bad = false;
  bool timechg = false;  // the clock-change flag after the record
};
// The date check of a record dated `date` `time` against the controller's last good stamp,
// its last record text and clock flag; `today` is the computer's date. `power_on` for type 4.
DateCheck check_record_date(Date date, const std::string& time, DateTime lastgsdate, const std::string& last_prod,
                            bool timechg, bool power_on, Date today);
// The date-time of a record's date and its "hh:mm:ss" time.
DateTime record_stamp(Date date, const std::string& time);
// The error reader's check: the same rules with no flag raised or dropped.
bool bad_error_record_date(Date date, const std::string& time, DateTime lastgsdate, const std::string& last_prod,
                           bool timechg, Date today);

class Production {
 public:
  explicit Production(link::vycomm& engine, std::shared_ptr<RecordProcessing> processing = {});

  // The record upload: one controller (its machine number), or every qualifying one.
  void get_msgs(double machine = 0);
  // Routes one record by type: the parse, the error reader, or acknowledged unprocessed.
  // False when the record could not be stored and must not be acknowledged.
  bool process_msg(const std::string& record);

  // History files.
  void openhistoryfile(const std::string& name, bool create_only, bool spc);
  void closehistoryfile(bool spc);
  // The full path of a history file name, found without regard to case.
  std::string history_path(const std::string& name) const;

  // The shift calendar.
  void initshifttime();
  void updateprodtime(int row, const std::string& shift, Date date);
  void updatestatustime(int row, const std::string& shift, Date date);

  // The record parse into the history (false: nothing stored, do not acknowledge).
  bool getprodrec(const std::string& record);
  // A controller error record: a row of the error table or a line of the message log (false:
  // nothing stored, do not acknowledge).
  bool geterrmsgrec(const std::string& record);
  // An SPC sample (types 9, A, B) appended to the shift's SPC file (false as above).
  bool getspcrec(const std::string& record);

  link::vycomm& engine;
  std::shared_ptr<RecordProcessing> processing;
  double max2process = 50;
  double querys2procs = 0;
  bool histdateok = false;
  // The fetch counter of the last controller's pass.
  int fetches = 0;

 private:
  struct Held {
    std::string record, key;
  };
  // z_whattype: records left, bad, type; the key of date and time.
  struct Kind {
    double left = 0;
    bool bad = false;
    std::string type;  // "none" for a repeat or no record
    std::string key;
  };
  Kind z_whattype(const std::string& reply, link::PollRow& row);
  std::optional<std::string> fetch(link::PollRow& row);
  void acknowledge(link::PollRow& row);
  bool upload_one(link::PollRow& row);
  bool stored_before(const link::PollRow& row, const std::string& record);
  void shift_window(int row, const std::string& shift, Date date, bool prod);
  bool hvac() const;
  class Parse;
  // The date check of an SPC or error record of the current `poll` row: a bad stamp is
  // reported (10220) and replaced by the last good one. The stamp the record keeps.
  struct Stamp {
    Date date;
    std::string time;
  };
  Stamp checked_stamp(const ProductionRecord& r, table::WorkArea& poll);
  // The record as the controller row's last record, and its stamp as the last good one: once
  // its row is stored, since a record fetched again that equals the last is not stored again.
  void keep_last(const std::string& record, const Stamp& at, table::WorkArea& poll);

  // The last product code, material, coil and job of a controller's production rows in the
  // open history file (the change flags compare with them).
  struct ChangeValues {
    std::string pcode, material, coil, job;
  };
  ChangeValues last_values(double machine);
  // The crash journal: the record about to be stored into `target`, and whether it was; with a
  // `mark`, the text the message of its row in a ring log holds. False when it cannot be written.
  bool journal(double machine, const std::string& record, table::WorkArea& target, const std::string& mark = {});
  std::string journal_path(double machine) const;
  void sync_history();
  void report_export_failure(int error);
  void report_journal_failure(int error);
  void report_held(double& next, const std::string& what, int error);

  std::optional<Held> slot1_, slot2_;
  std::string open_hist_, open_spc_;
  double export_error_at_ = 0, journal_error_at_ = 0;
  // Per history file: how far it was read for the values, and each controller's values.
  struct ChangeCache {
    struct File {
      uint32_t scanned = 0;
      std::map<double, ChangeValues> machines;
    };
    std::map<std::string, File> files;
  };
  std::shared_ptr<ChangeCache> change_cache_;
};

// Registers get_msgs, openhistoryfile, initshifttime and updatestatustime with the engine's
// jobs; the upload of an engine is made when it first runs one of them.
void register_production_jobs(link::JobRegistry& jobs, std::shared_ptr<RecordProcessing> processing = {});

}  // namespace vy::production
