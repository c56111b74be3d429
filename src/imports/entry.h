// The entry that the master-data imports (bundles, coils, customers, materials, product codes)
// share: every stable file matching the import's file name is read, line by line checked,
// into its work table (or the rows the SQL pull left there are taken); a line that cannot be
// read is told and kept as it stood in the import's error file. The import's processor
// applies the rows in slices, and each file is erased once its rows are applied (a copy kept
// when SaveImportFiles is on); the run's journal (journal.h) lets a run cut short by a kill be
// taken up. Files that cannot be read go to the error folder beside them. While the XML
// import's stage of the kind has the work table no run begins. Runs in comm group '0' only.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "imports/delimited.h"
#include "imports/journal.h"
#include "link/vycomm.h"

namespace vy::imports {

// An edit lock as `frame::editon` takes it: its kind and keys.
struct EditLockKey {
  std::string kind, key1, key2, key3;
};

// The edit lock a line of a retry file waits on, its columns found by field name; none when
// it waits on none.
using LockOfLine =
    std::function<std::optional<EditLockKey>(const ColumnIndex& at, const std::vector<std::string>& columns)>;

struct ImportEntry {
  std::string work_table;  // "imppcode"
  std::string default_file;
  std::string reading, processing;  // the activity texts
  std::string extension;           // of the kept copies
  std::string retry_file = {};     // rows kept from an earlier run, read first ("" none)
  std::string journal = {};        // the run's journal in the data folder ("PcodeTaken.lst")
  std::string error_file = {};     // the lines refused, as they stood ("PcodeErr.Del")
  std::vector<ColumnRule> rules = {};
  std::string units_field = {};    // a line whose column begins "UNITS=" gives a factor: no rules
  // A fault of the line's columns beyond the rules ("" none), the columns found by field name.
  std::function<std::string(const ColumnIndex& at, const std::vector<std::string>& columns)> check = {};
  // The edit lock a line of the retry file waits on (none: the line is tried on every run).
  LockOfLine lock_of = {};
};

struct EntryState {
  bool badpath = false;  // an invalid folder is reported once, not on every tick
  std::chrono::milliseconds settle{2000};
  std::chrono::milliseconds slice{500};
  std::shared_ptr<struct EntryRun> run;  // a run going on from tick to tick
  // The rows of the retry file are tried again once `retry_pace` has passed since a run last
  // began (it may have kept them), or as soon as a lock one of them waits on is gone or its
  // owner signed off.
  std::chrono::milliseconds retry_pace{60000};
  std::optional<std::chrono::steady_clock::time_point> retry_taken;
};

// The work rows another user's lock kept out, which a run from SQL leaves claimed at the
// source. With a journal each is noted with the group last begun, so a run taking up a batch
// after a kill still leaves the rows of the groups refused before it claimed.
class SetAside {
 public:
  void push_back(uint32_t recno);
  std::vector<uint32_t>::const_iterator begin() const { return rows_.begin(); }
  std::vector<uint32_t>::const_iterator end() const { return rows_.end(); }
  // The rows the journal's groups of `stage` set aside before a kill, journaled from now on.
  void take_up(Journal* journal, int stage);

 private:
  Journal* journal_ = nullptr;
  std::vector<uint32_t> rows_;
};

// A processor's run over its work table, kept from slice to slice: it goes on with the work
// row `next` until the deadline and gives true once every row is applied.
struct RowRun {
  bool from_sql = false;
  Journal* journal = nullptr;  // a run from files: groups applied before a kill are passed over
  int stage = 0;
  uint32_t next = 1;
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  // Where a work row came from ("line 4 of /data/CoilIn.del"), "" when not known.
  std::function<std::string(uint32_t recno)> origin;
  std::vector<double> values;     // what a processor keeps from slice to slice (a factor)
  SetAside refused;               // rows another user's lock kept out (under SQL: left claimed)
  int shown = -1;                 // the progress last shown
  std::string error_file;         // where refused rows go, as the file would hold them

  // Refuses the work row: told, naming `what` and where the row came from, and kept in the
  // error file.
  void refuse(link::vycomm& e, table::WorkArea& work, const std::string& what, const std::string& fault) const;

  // What to do with the group at `recno` (applied before a kill, in flight, new).
  Journal::Step step(uint32_t recno) const {
    return journal ? journal->step(stage, recno) : Journal::Step::Fresh;
  }
  // The group at `recno` is about to be applied; false when it must not be (journal.h).
  [[nodiscard]] bool begin(uint32_t recno, const std::string& note) const {
    return !journal || journal->begin(stage, recno, note);
  }
  bool out_of_time() const { return std::chrono::steady_clock::now() >= deadline; }
  // The progress on the activity line: "0%" first, then every further 5 points.
  void progress(link::vycomm& e, const std::string& text, size_t done, size_t rows);
};

// The processor gets the work table, open exclusively and selected.
using Processor = std::function<bool(link::vycomm& e, table::WorkArea& work, RowRun& run)>;
// A processor run over the whole table at once (the XML import's, a plant's converter's).
void process_all(link::vycomm& e, table::WorkArea& work, const Processor& process, bool from_sql,
                 Journal* journal = nullptr, int stage = 0);

// Runs the entry; `file` is the import's file setting ("" means the default name). A file not
// yet finished by its producer, and a run not finished within its slice, ask for the next
// tick's import step. Under SQL import a run takes the pull's batch when the work table holds
// one, and else the retry file alone (the rows an XML run kept there), under the journal of
// the files.
void run_import_entry(link::vycomm& e, const ImportEntry& entry, EntryState& state, const std::string& file,
                      const Processor& process);

// Applies the rows already in the work table (the SQL pull's, or a converter's) without reading
// a file; false when it holds none.
bool run_left_rows(link::vycomm& e, const ImportEntry& entry, const Processor& process, bool from_sql);

// The entry as the job `name` (one argument, the file setting) into the registry, each with its
// own state for the program's life.
void register_import_entry(link::JobRegistry& jobs, const std::string& name, ImportEntry entry, Processor process,
                           std::chrono::milliseconds settle);

// Whether the work table is open though no run of its own import holds it: the XML import's
// stage of that kind goes on over ticks and the rows are that run's. The next tick's import
// step is asked for.
bool xml_stage_has(link::vycomm& e, const std::string& work_table);

// Whether every line of the retry file `retry` (columns of the work table's fields) waits on
// a lock whose owner is, at one look that waits on nobody, still signed on: trying them again
// now is not worth it.
bool retry_waits(link::vycomm& e, const std::string& retry, const std::string& work_table, const LockOfLine& lock_of);

// Drops the lines of the retry file `path` (columns of `fields`) that `older` picks: a newer
// group of the same order or kit is being applied, which they must not overwrite later. The
// file is replaced whole (a kill leaves it as it was or as it is now); the drop is told,
// naming `what`.
void drop_waiting_rows(link::vycomm& e, const std::string& path, const std::vector<table::FieldDef>& fields,
                       const std::function<bool(const std::vector<std::string>& columns)>& older,
                       const std::string& what);

// A warning in the engine's message list.
void warn(link::vycomm& e, int number, const std::vector<std::string>& params = {});
// Warns once (10202) that the folder of an import's file name does not exist; `badpath` keeps
// that it was said until a run finds files again.
void note_missing_folder(link::vycomm& e, const std::string& name, bool& badpath);
// A vywin.ini switch that is on when "T".
bool ini_on(const frame::Program& p, const char* section, const char* key);
// A copy of an import file in the suite's private temporary folder.
void save_copy(const frame::Program& p, const std::string& file, const std::string& extension);
// Deletes a file that was applied; a read-only or busy one stays and is reported.
void dispose_read_file(link::vycomm& e, const std::string& path);
// The journal `name` (journal.h) of the import of `pattern`'s files (taken under names that
// begin with `prefix`), with the files of a run killed while it deleted them deleted now.
std::unique_ptr<Journal> open_journal(link::vycomm& e, const std::string& name, const std::string& pattern,
                                      char prefix = 'O');
// Every row of a run from files is applied (`journal` of a run from SQL: none): its files
// are deleted and its journal goes.
void dispose_read_files(link::vycomm& e, Journal* journal, const std::vector<Journal::Taken>& files);
// Whether the run must stop where it is, its journal not written (journal.h): told at most
// once in a while, and a later tick asked for, which takes the run up from the journal.
bool journal_stops(link::vycomm& e, const Journal* journal);

// The rows of an import with action letters ("A" add, "C" change, "D" delete, in any case),
// taken in the work table's order and deleted from it as they are applied. What a row does
// comes from the import: `find` positions the target on the row's record (true when there is
// one), `add`, `change` and `remove` act on it. A row adding what exists, a change that has to
// add, and an unknown letter are warned of unless DisableImportMessages is on; `shown` gives
// the warnings' parameter. Rows from SQL are reported done as `sql_kind`.
//
// A run from files notes before each row whether its record was there; a row cut short by a
// kill is finished by doing it again, which changes and deletes as before, and which for an add
// whose record is there by now only calls `added_before` (what comes after the record's own
// write, when there is anything).
struct ActionRows {
  std::string processing;  // the activity text
  int exists = 0, added = 0, unknown = 0;  // the warnings
  std::string sql_kind;
  std::function<bool()> find;
  std::function<void()> add, change, remove;
  std::function<std::string()> shown;
  std::function<bool()> own = {};  // a row the import takes itself (true), whatever its letter
  std::function<void()> added_before = {};
  // What else the row's note keeps of the state before it (`before`), given back before the
  // row is applied, also to the run that finishes it after a kill (`settling`).
  std::function<std::string()> before = {};
  std::function<void(const std::string& before, bool settling)> with_before = {};
};
bool apply_action_rows(link::vycomm& e, table::WorkArea& work, const ActionRows& rows, RowRun& run);

// The row's fields under their target names; blank values left out unless `keep_blanks` or the
// field is one of `always`.
using FieldValues = std::vector<std::pair<std::string, Value>>;
struct FieldMap {
  const char* target;
  const char* source;
  bool always;
};
FieldValues values_of(table::WorkArea& row, const std::vector<FieldMap>& fields, bool keep_blanks);

// A work table open for this program alone while the object lives; the caller's selection
// comes back afterwards (when its table is still open).
class OwnTable {
 public:
  OwnTable(link::vycomm& e, const std::string& name);
  ~OwnTable();
  OwnTable(const OwnTable&) = delete;
  OwnTable& operator=(const OwnTable&) = delete;
  table::WorkArea& area() { return *area_; }
  // Still open: a sleep of the engine between two ticks closes every table.
  bool alive() { return session_.find(alias_) == area_; }

 private:
  table::Session& session_;
  std::string alias_;
  table::WorkArea* area_;
  int caller_ = 0;
};

}  // namespace vy::imports
