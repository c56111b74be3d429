/*
 * Turns waiting import files into applied records over as many ticks as that takes.
 * run_import_entry gathers the files, then go_on first reads them into an exclusively opened work
 * table and afterwards calls the processor on its rows, both under one time slice. The EntryRun
 * held in EntryState carries the position between ticks, and LookForFiles asks for the next one.
 * The journal must be written before each step it covers, so that a killed run is resumed rather
 * than repeated. Rows already in the work table take the shorter path through run_left_rows and
 * process_all, which has no slices.
 */
#include "imports/entry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>

#include "frame/editlock.h"
#include "frame/ids.h"
#include "imports/delimited.h"
#include "imports/importfiles.h"
#include "imports/orderimport.h"
#include "platform/ini/ini.h"
#include "platform/nolink/nolink.h"
#include "platform/table/transfer.h"
#include "platform/text/text.h"

namespace vy::imports {

namespace fs = std::filesystem;

void warn(link::vycomm& e, int number, const std::vector<std::string>& params) {
  e.display_message("Warning", false, true, 0, number, params);
}

// A name without a folder part is not checked. The flag is set here only after the warning, and
// take_matching clears it once files match again, so a folder that disappears a second time is
// reported again.
void note_missing_folder(link::vycomm& e, const std::string& name, bool& badpath) {
  const std::string folder = folder_of(name);
  std::error_code ec;
  if (folder.empty() || fs::is_directory(folder, ec) || badpath) return;
  warn(e, 10202, {name});
  badpath = true;
}

// Finding the table open proves another run only if the caller has ruled out its own:
// run_import_entry tests state.run first, since its own EntryRun keeps the same table open between
// ticks.
bool xml_stage_has(link::vycomm& e, const std::string& work_table) {
  if (!e.session.find(work_table)) return false;
  e.pending.LookForFiles = true;
  return true;
}

bool ini_on(const frame::Program& p, const char* section, const char* key) {
  // A value that cannot be read counts as "F", so switches are off by default. The comparison is
  // with the whole value: "t" is on, "TRUE" is not.
  return text::upper(ini::read(ini::resolve(p.datadir + "vywin.ini"), section, key).value_or("F")) == "T";
}

void save_copy(const frame::Program& p, const std::string& file, const std::string& extension) {
  copy_aside(file, frame::tempfilename(p, extension, "D"));
}

void dispose_read_file(link::vycomm& e, const std::string& path) {
  struct stat st {};
  // A file that is already gone needs no message, which matters when a deletion cut short by a
  // kill is repeated over the whole list. lstat looks at a link itself, not at its target.
  if (::lstat(path.c_str(), &st) != 0) return;
  // Read-only as its attributes say, whoever runs the program (root may write anything).
  if ((st.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0) return warn(e, 10130, {path});
  if (nolink::remove(path) != 0) warn(e, 10244, {path});
}

std::unique_ptr<Journal> open_journal(link::vycomm& e, const std::string& name, const std::string& pattern,
                                      char prefix) {
  auto journal = std::make_unique<Journal>(e.program, name, folder_of(pattern), prefix);
  // An ended journal means that all rows were applied and only the deletions were cut short. They
  // are finished here, before the caller asks for the taken files, so those rows are not applied a
  // second time.
  if (journal->ended()) dispose_read_files(e, journal.get(), journal->taken());
  return journal;
}

void dispose_read_files(link::vycomm& e, Journal* journal, const std::vector<Journal::Taken>& files) {
  // The end is journaled before the first deletion. A kill among the deletions then leaves a
  // journal that open_journal recognises as ended; if the end cannot be written, the files stay
  // and nothing is deleted.
  if (journal && !journal->end()) {
    journal_stops(e, journal);
    return;
  }
  for (const Journal::Taken& f : files) dispose_read_file(e, f.current);
  if (journal) journal->clear();
}

bool journal_stops(link::vycomm& e, const Journal* journal) {
  if (!journal || journal->ok()) return false;
  // Each tick tries again: the message once in a while, not on every tick.
  constexpr auto kRetell = std::chrono::minutes(10);
  // Shared by all imports and kept for the program's life, one time per journal path, so one
  // failing journal does not silence the message of another.
  static std::map<std::string, std::chrono::steady_clock::time_point> told;
  const auto now = std::chrono::steady_clock::now();
  // try_emplace leaves an existing time alone, and first is true only for a path not seen before.
  // A message at minute 0 is thus followed by the next one at minute 10 or later, however many
  // ticks lie between.
  const auto [at, first] = told.try_emplace(journal->path(), now);
  if (first || now - at->second >= kRetell) {
    at->second = now;
    e.display_message("Warning", journal->fault());
  }
  e.pending.LookForFiles = true;
  return true;
}

void RowRun::progress(link::vycomm& e, const std::string& text, size_t done, size_t rows) {
  // An empty table counts as complete, which also avoids dividing by zero. With 200 rows, 9 done
  // gives 4 and shows nothing, 10 done gives 5 and shows "5%", and the next text comes at 10.
  const int pct = rows ? static_cast<int>(done * 100 / rows) : 100;
  if (shown < 0) e.updatevalue(text, "0%"), shown = 0;
  if (pct >= shown + 5) e.updatevalue(text, std::to_string(shown = pct) + "%");
}

bool apply_action_rows(link::vycomm& e, table::WorkArea& work, const ActionRows& rows, RowRun& run) {
  const bool quiet = ini_on(e.program, "VyCommon", "DisableImportMessages");
  const auto note = [&](int number, const std::string& param) {
    if (!quiet) warn(e, number, {param});
  };
  // Without an index order the record number is the position, so run.next can serve both as loop
  // counter and as the row's key in the journal.
  work.setOrder("");
  const uint32_t count = work.recordCount();
  const std::string text = rows.processing + "   ";
  for (bool first = true; run.next <= count; ++run.next, first = false) {
    // The first row of a call is exempt from the deadline, so even a slice that is already used up
    // makes progress. Returning here leaves run.next on the row not yet handled, where the next
    // call starts.
    if (!first && run.out_of_time()) return false;
    work.go(run.next);
    if (work.isDeleted()) continue;
    run.progress(e, text, run.next - 1, count);
    if (rows.own && rows.own()) {
      work.deleteRecord();
      continue;
    }
    // Done is a row applied before a kill and is only removed. Settle is the one in flight at the
    // kill, whose effect may or may not have reached the tables. Fresh rows are applied normally.
    const Journal::Step step = run.step(run.next);
    if (step == Journal::Step::Done) {
      work.deleteRecord();
      continue;
    }
    const std::string action = text::upper(text::trim(work.field("action_").asText()));
    const bool found = rows.find();
    // Whether the record was there before the row, as the row in flight before a kill saw it.
    const bool settling = step == Journal::Step::Settle;
    // For a row in flight the journaled note replaces the present state, which the row itself may
    // have changed. Example: an "A" row without a record notes "0"; after a kill behind the add,
    // found is true but the note still says "0", so added_before runs instead of a warning that
    // the record exists.
    const std::string kept = settling ? run.journal->note()
                                      : std::string(found ? "1" : "0") + (rows.before ? "\x1f" + rows.before() : "");
    const bool was_there = kept.starts_with("1");
    // The note must be journaled before anything is written to the target. When that fails the row
    // stays untouched and the caller learns the reason through journal_stops.
    if (!run.begin(run.next, kept)) return false;
    // The first character is the flag and the second the separator, so the import's own text
    // starts at index 2. A note of one or two characters hands back an empty text.
    if (rows.with_before) rows.with_before(kept.size() > 2 ? kept.substr(2) : std::string(), settling);
    // A change without a record becomes an add. If that add was already made before a kill, found
    // is true and change runs on the record as well; in a fresh run add alone does the work. Both
    // ways end with the added warning.
    if (action == "A" || (action == "C" && !was_there)) {
      if (was_there)
        note(rows.exists, rows.shown());
      else if (found)
        rows.added_before ? rows.added_before() : void();
      else
        rows.add();
      if (action == "C" && !was_there) {
        if (found) rows.change();
        note(rows.added, rows.shown());
      }
    } else if (action == "C") {
      if (found) rows.change();
    } else if (action == "D") {
      if (found) rows.remove();
    } else {
      note(rows.unknown, action);
    }
    // The callbacks work on other tables and may move the position, so the row is sought again;
    // otherwise the deletion could hit a different record.
    work.go(run.next);
    work.deleteRecord();
  }
  // Reached only after the last row, so a run stopped by the deadline or the journal does not
  // report its SQL batch as done.
  if (run.from_sql) e.jobs.run(e, "setsqlimportdata", {rows.sql_kind});
  return true;
}

FieldValues values_of(table::WorkArea& row, const std::vector<FieldMap>& fields, bool keep_blanks) {
  FieldValues v;
  for (const FieldMap& m : fields)
    if (Value value = row.field(m.source); keep_blanks || m.always || !value.isEmpty()) v.emplace_back(m.target, std::move(value));
  return v;
}

OwnTable::OwnTable(link::vycomm& e, const std::string& name) : session_(e.session), alias_(text::upper(name)) {
  // The caller's area is remembered by number before anything is closed. If it is the very table
  // closed on the next line, the destructor no longer finds it and selects nothing.
  if (table::WorkArea* c = session_.current()) caller_ = c->number();
  if (table::WorkArea* open = session_.find(alias_)) session_.close(open->alias());
  area_ = &session_.use(work_table_file(e.program, name), {.alias = alias_, .exclusive = true});
}

OwnTable::~OwnTable() {
  // alive compares the area itself and not just the alias, so a table that someone else opened
  // under this name after a sleep is left open.
  if (alive()) session_.close(alias_);
  if (caller_ && session_.find(caller_)) session_.select(caller_);
}

void RowRun::refuse(link::vycomm& e, table::WorkArea& work, const std::string& what, const std::string& fault) const {
  // The work table must still stand on the refused row, because both its number and the line kept
  // in the error file come from the current record. Without a known origin the message names the
  // place in the form "imppcode row 7".
  const std::string where = origin ? origin(work.recno()) : std::string();
  warn(e, 11726, {what, where.empty() ? text::lower(work.alias()) + " row " + std::to_string(work.recno()) : where, fault});
  if (!keep_lines(journal, error_file, delimited_line(work) + "\r\n")) warn(e, 10244, {error_file});
}

void SetAside::push_back(uint32_t recno) {
  rows_.push_back(recno);
  if (journal_) journal_->remember(std::to_string(recno));
}

void SetAside::take_up(Journal* journal, int stage) {
  journal_ = journal;
  if (!journal) return;
  // Added to rows_ directly and not through push_back, which would journal the same numbers again.
  for (const std::string& recno : journal->remembered(stage))
    rows_.push_back(static_cast<uint32_t>(std::strtoul(recno.c_str(), nullptr, 10)));
}

void process_all(link::vycomm& e, table::WorkArea& work, const Processor& process, bool from_sql, Journal* journal,
                 int stage) {
  RowRun run;
  run.from_sql = from_sql;
  run.journal = journal;
  run.stage = stage;
  if (from_sql) run.refused.take_up(journal, stage);
  e.session.select(work.number());
  // No deadline is set, so a processor returning false is simply called again. The journal test
  // ends the loop when it can no longer be written, since begin would then keep refusing the same
  // row.
  while (!process(e, work, run) && (!journal || journal->ok())) {
  }
}

bool run_left_rows(link::vycomm& e, const ImportEntry& entry, const Processor& process, bool from_sql) {
  if (e.commgroup != "0") return false;
  const std::string kept_activity = e.activity();
  OwnTable work(e, entry.work_table);
  if (work.area().recordCount() == 0) return false;
  // The copy is made before processing because apply_action_rows deletes rows as it goes. The
  // extension is "dbf" since it is the table itself that is copied, not an import file.
  if (ini_on(e.program, "VyCommon", "SaveImportFiles")) table::copyTo(work.area(), frame::tempfilename(e.program, "dbf", "D"));
  e.updatevalue(entry.processing);
  // A batch of the SQL pull is journaled: a run cut short is taken up where it stopped.
  std::unique_ptr<Journal> journal =
      from_sql ? std::make_unique<Journal>(e.program, link::sql_batch_journal(entry.work_table)) : nullptr;
  process_all(e, work.area(), process, from_sql, journal.get());
  journal_stops(e, journal.get());
  if (journal) journal->clear();
  e.restorevalue(kept_activity);
  return true;
}

namespace {

// The import's own files in the data folder, which a pattern such as "*.DEL" must not take.
bool own_file(const frame::Program& p, const ImportEntry& entry, const std::string& f) {
  for (const std::string& name : {entry.retry_file, entry.journal, entry.error_file})
    if (!name.empty() && ini::iequals(f, ini::resolve(p.datadir + name))) return true;
  return false;
}

// The checked read of the entry's lines: the reader's faults, then the entry's rules and check.
LineCheck line_check(const ImportEntry& entry, const std::vector<table::FieldDef>& fields, int rollover) {
  auto at = std::make_shared<ColumnIndex>(fields);
  // The entry is held by reference and must outlive the run; the job registered for it keeps it
  // alive. Fields and column index are held by the check itself.
  return LineCheck{[&entry, fields, rollover, at](const std::vector<std::string>& columns) -> std::string {
    if (!entry.units_field.empty() && text::upper(text::trim((*at)(columns, entry.units_field))).starts_with("UNITS="))
      return {};
    std::string fault = rule_fault(fields, columns, entry.rules, rollover);
    // The entry's own check runs only on columns that passed the rules, so it may rely on them.
    if (fault.empty() && entry.check) fault = entry.check(*at, columns);
    return fault;
  }, {}, {}};
}

}  // namespace

// A run of the entry from tick to tick: its files taken and read, then its rows applied.
struct EntryRun {
  // The work table has to be opened before the check is built, because the check takes its fields
  // and century rollover from it. The member order below guarantees this.
  EntryRun(link::vycomm& e, const ImportEntry& entry, std::unique_ptr<Journal> j)
      : work(e, entry.work_table), journal(std::move(j)), kept_activity(e.activity()),
        check(line_check(entry, work.area().table().fields(), work.area().centuryRollover())) {}
  OwnTable work;
  std::unique_ptr<Journal> journal;
  std::string kept_activity;
  std::vector<Journal::Taken> files;  // to read, in order; `current` empty until taken
  std::vector<Journal::Taken> read;   // read whole: deleted once their rows are applied
  size_t next_file = 0;
  std::unique_ptr<DelRead> reading;
  LineCheck check;
  std::vector<std::pair<size_t, size_t>> origin;  // of each work row: its file and line
  bool save = false, applying = false;
  RowRun rows;
};

namespace {

// The lines a file's read refused: told, and kept in the entry's error file as they stood
// (once: not again by a run that takes the file up after a kill).
void refused_lines(link::vycomm& e, const ImportEntry& entry, EntryRun& r, const Journal::Taken& f) {
  if (!r.journal->was_read(f.current)) {
    const std::string errors = entry.error_file.empty() ? std::string() : ini::resolve(e.program.datadir + entry.error_file);
    std::string lines;
    for (const BadLine& bad : r.check.refused) {
      warn(e, 11722, {std::to_string(bad.line), f.original, bad.fault, errors});
      lines += bad.text + "\r\n";
    }
    if (!lines.empty() && !errors.empty() && nolink::append(errors, lines) != 0) warn(e, 10244, {errors});
    r.journal->read(f.current);
  }
  // Cleared even when nothing was reported, because the next file is read with the same check and
  // would otherwise report these lines under its own name.
  r.check.refused.clear();
}

// Takes and reads the run's files into the work table until the deadline; true once all are.
bool read_files(link::vycomm& e, const ImportEntry& entry, EntryRun& r,
                std::chrono::steady_clock::time_point deadline) {
  frame::Program& p = e.program;
  table::WorkArea& area = r.work.area();
  for (bool first = true; r.next_file < r.files.size(); ++r.next_file, first = false) {
    Journal::Taken& f = r.files[r.next_file];
    if (!r.reading) {
      // As with rows, the first file of a call may begin past the deadline. A file half read is
      // not tested here but goes on in its own reader below.
      if (!first && std::chrono::steady_clock::now() >= deadline) return false;
      // Files of a resumed run already have their current name and are not taken again. An empty
      // result has two causes: a failing journal stops the run, while a failed rename is reported
      // and only that file is passed over, staying where it is.
      if (f.current.empty() && (f.current = r.journal->take(p, f.original)).empty()) {
        if (!r.journal->ok()) return false;
        display_import_error(e, kCannotRename, f.original);
        continue;
      }
      r.reading = std::make_unique<DelRead>(p, area, f.current, true, true, f.original, &r.check);
    }
    if (!r.reading->step(area, deadline)) return false;
    const int code = r.reading->code();
    r.reading.reset();
    // One entry per row appended, in the order of the rows. As the table was emptied beforehand,
    // work row n is described by entry n - 1.
    for (size_t line : r.check.rows) r.origin.emplace_back(r.next_file, line);
    r.check.rows.clear();
    // Called before the result is looked at, so lines refused in a file that then failed as a
    // whole are reported too.
    refused_lines(e, entry, r, f);
    // Only files read whole enter r.read, the list that finish deletes. The optional copy is made
    // now, while the file still exists.
    if (code == kRead) {
      if (r.save) save_copy(p, f.current, entry.extension);
      r.read.push_back(f);
      continue;
    }
    display_import_error(e, code, f.original);
    if (code == kCannotOpen || code == kNoDelimiters || code == kEmptyFirstLine || code == kNumberTooLarge)
      move_to_error_folder(f.current, f.original, p.clock->now());
  }
  return true;
}

void finish(link::vycomm& e, EntryState& state) {
  EntryRun& r = *state.run;
  // The files go first and the run last: r refers into state.run, and releasing it destroys the
  // journal and closes the work table.
  dispose_read_files(e, r.journal.get(), r.read);
  e.restorevalue(r.kept_activity);
  state.run.reset();
}

void go_on(link::vycomm& e, const ImportEntry& entry, EntryState& state, const Processor& process) {
  EntryRun& r = *state.run;
  if (!r.work.alive()) {  // a sleep closed the tables: the journal has the run for the next one
    state.run.reset();
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + state.slice;
  if (!r.applying) {
    if (!read_files(e, entry, r, deadline)) {
      // read_files gives false both for a used-up slice and for a failing journal. Only the latter
      // drops the run, whose files stay for a later tick to take up; a used-up slice keeps it in
      // state.run.
      if (journal_stops(e, r.journal.get())) {
        e.restorevalue(r.kept_activity);
        return state.run.reset();
      }
      e.pending.LookForFiles = true;
      return;
    }
    r.applying = true;
    // No rows is an ordinary end, for instance when every line was refused: the files read are
    // still deleted and the processor is not called.
    if (r.work.area().recordCount() == 0) return finish(e, state);
    e.updatevalue(entry.processing);
    r.rows.journal = r.journal.get();
    if (!entry.error_file.empty()) r.rows.error_file = ini::resolve(e.program.datadir + entry.error_file);
    r.rows.origin = [&r](uint32_t recno) -> std::string {
      // Numbers outside the rows read give an empty text, for which refuse has its own wording.
      // Row 3 is looked up at index 2.
      if (recno == 0 || recno > r.origin.size()) return {};
      const auto [file, line] = r.origin[recno - 1];
      return "line " + std::to_string(line) + " of " + r.files[file].original;
    };
  }
  // Set anew on each tick, since rows lives on with the deadline of the slice before. The work
  // table is selected again too, as other jobs may have changed the selection between ticks.
  r.rows.deadline = deadline;
  e.session.select(r.work.area().number());
  if (!process(e, r.work.area(), r.rows)) {
    if (journal_stops(e, r.journal.get())) {
      e.restorevalue(r.kept_activity);
      return state.run.reset();
    }
    e.pending.LookForFiles = true;  // the next tick goes on
    return;
  }
  finish(e, state);
}

// The stable files of the import's name after `files`; one its producer is not done with asks
// for the next tick.
void take_matching(link::vycomm& e, const ImportEntry& entry, EntryState& state, const std::string& name,
                   std::vector<Journal::Taken>& files) {
  const std::vector<std::string> matching = matching_files(name, e.program.datadir);
  for (const std::string& f : matching) {
    if (own_file(e.program, entry, f)) continue;
    // The empty current name marks the file as not yet taken. It is taken only when read_files
    // reaches it, so files behind a used-up slice keep their own names until then.
    if (is_stable(f, state.settle))
      files.push_back({"", f});
    else
      e.pending.LookForFiles = true;  // taken once its producer is done
  }
  if (matching.empty())
    note_missing_folder(e, name, state.badpath);
  else
    state.badpath = false;
}

// Whether the retry file's rows are worth a try: the pace has passed, or a lock one of them
// waits on is gone.
bool retry_due(link::vycomm& e, const ImportEntry& entry, const EntryState& state, const std::string& retry) {
  // The tests run from cheap to costly, and the retry file is opened only when the others leave it
  // undecided. With the default pace, a run begun 20 seconds ago and every lock still held means
  // not due.
  return !entry.lock_of || !state.retry_taken || std::chrono::steady_clock::now() - *state.retry_taken >= state.retry_pace ||
         !retry_waits(e, retry, entry.work_table, entry.lock_of);
}

}  // namespace

void run_import_entry(link::vycomm& e, const ImportEntry& entry, EntryState& state, const std::string& file,
                      const Processor& process) {
  if (e.commgroup != "0") return;
  // A run under way goes on before anything else is tested; its open work table would otherwise
  // look like the XML import's stage, and it would never finish.
  if (state.run) return go_on(e, entry, state, process);
  if (xml_stage_has(e, entry.work_table)) return;
  // Under SQL import the pull's batch, when the work table holds one, and else the rows kept
  // for a retry (an XML file's) alone: no file of the import's name is taken.
  if (e.cfg.sqlimport && run_left_rows(e, entry, process, true)) return;
  frame::Program& p = e.program;
  const std::string name = text::trim(file).empty() ? entry.default_file : text::trim(file);
  std::unique_ptr<Journal> journal = open_journal(e, entry.journal, name);
  // Asked for only after open_journal, which may just have deleted and cleared the files of an
  // ended run.
  std::vector<Journal::Taken> files = journal->taken();
  // A run taken up after a kill reads what the killed run read, and nothing else, so that its
  // rows stand where they stood.
  if (!journal->applying()) {
    if (!entry.retry_file.empty())
      if (const std::string retry = ini::resolve(p.datadir + entry.retry_file);
          nolink::check(retry) == 0 && retry_due(e, entry, state, retry))  // a link there is refused
        files.push_back({"", retry});
    if (!e.cfg.sqlimport) take_matching(e, entry, state, name, files);
  }
  if (files.empty()) return journal->clear();
  state.retry_taken = std::chrono::steady_clock::now();  // what this run keeps out is tried at the pace
  e.updatevalue(entry.reading);
  state.run = std::make_shared<EntryRun>(e, entry, std::move(journal));
  // Leftover rows must go before reading: journal and origin list both count from row 1, and an
  // old row would shift every number after it.
  state.run->work.area().zap();
  state.run->files = std::move(files);
  state.run->save = ini_on(p, "VyCommon", "SaveImportFiles");
  go_on(e, entry, state, process);
}

void register_import_entry(link::JobRegistry& jobs, const std::string& name, ImportEntry entry, Processor process,
                           std::chrono::milliseconds settle) {
  // The job may be copied along with its std::function, so the state is shared and each copy goes
  // on with the same run.
  auto state = std::make_shared<EntryState>();
  state->settle = settle;
  jobs.add(name, [state, entry = std::move(entry), process = std::move(process)](link::vycomm& e,
                                                                                 const link::JobArgs& args) {
    run_import_entry(e, entry, *state, args.empty() ? std::string() : args[0], process);
    return true;
  });
}

bool retry_waits(link::vycomm& e, const std::string& retry, const std::string& work_table, const LockOfLine& lock_of) {
  std::vector<table::FieldDef> fields;
  std::string text;
  try {
    // A session of its own leaves the engine's open tables and selection alone; the table is
    // opened just for its field types. If it cannot be opened the answer is false, and the rows
    // are tried.
    table::Session s;
    fields = s.use(e.program.datadir + work_table + ".dbf", {.readOnly = true}).table().fields();
  } catch (const XbaseError&) {
    return false;
  }
  if (nolink::read(retry, text) != 0) return false;
  std::string types;
  for (const table::FieldDef& f : fields) types += f.type;
  const ColumnIndex at(fields);
  for (std::string_view line : split_lines(text, true)) {
    if (is_blank(line)) continue;
    const std::optional<EditLockKey> lock = lock_of(at, split_columns(line, types));
    // One line that waits on no lock, or whose lock is no longer held, settles the answer for the
    // whole file. A file of blank lines alone gives true.
    if (!lock || !frame::editheld(e.program, e.session, lock->kind, lock->key1, lock->key2, lock->key3, true)) return false;
  }
  return true;
}

void drop_waiting_rows(link::vycomm& e, const std::string& path, const std::vector<table::FieldDef>& fields,
                       const std::function<bool(const std::vector<std::string>& columns)>& older,
                       const std::string& what) {
  std::string text;
  if (nolink::check(path) != 0 || nolink::read(path, text) != 0) return;
  std::string types;
  for (const table::FieldDef& f : fields) types += f.type;
  std::string kept;
  size_t dropped = 0;
  for (std::string_view line : split_lines(text, true)) {
    if (is_blank(line)) continue;
    if (older(split_columns(line, types)))
      ++dropped;
    else
      kept += std::string(line) + "\r\n";
  }
  // With nothing to drop the file is not rewritten. Otherwise, of three lines with two older ones,
  // the third is written back alone; if all are older the file is removed instead of left empty.
  if (dropped == 0) return;
  const std::string name = std::filesystem::path(path).filename().string();
  if (const int error = kept.empty() ? nolink::remove(path) : nolink::replace(path, kept); error != 0) {
    e.updateproclog(name + " cannot be written: " + nolink::describe(error));
    return;
  }
  e.display_message("Warning", what + ": the rows kept in " + name +
                                   " while another user held it are dropped; newer rows of it are applied.");
}

}  // namespace vy::imports
