#include "imports/entry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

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

void note_missing_folder(link::vycomm& e, const std::string& name, bool& badpath) {
  const std::string folder = folder_of(name);
  std::error_code ec;
  if (folder.empty() || fs::is_directory(folder, ec) || badpath) return;
  warn(e, 10202, {name});
  badpath = true;
}

bool ini_on(const frame::Program& p, const char* section, const char* key) {
  return text::upper(ini::read(ini::resolve(p.datadir + "vywin.ini"), section, key).value_or("F")) == "T";
}

void save_copy(const frame::Program& p, const std::string& file, const std::string& extension) {
  copy_aside(file, frame::tempfilename(p, extension, "D"));
}

void dispose_read_file(link::vycomm& e, const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return;
  // Read-only as its attributes say, whoever runs the program (root may write anything).
  if ((st.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0) return warn(e, 10130, {path});
  std::error_code ec;
  if (!fs::remove(path, ec)) warn(e, 10244, {path});
}

Progress::Progress(link::vycomm& e, std::string text, size_t rows) : e_(e), text_(std::move(text)), rows_(rows) {
  e_.updatevalue(text_, "0%");
}

void Progress::row_done() {
  const int pct = rows_ ? static_cast<int>(++done_ * 100 / rows_) : 100;
  if (pct >= shown_ + 5) e_.updatevalue(text_, std::to_string(shown_ = pct) + "%");
}

void apply_action_rows(link::vycomm& e, table::WorkArea& work, const ActionRows& rows, bool from_sql) {
  const bool quiet = ini_on(e.program, "VyCommon", "DisableImportMessages");
  const auto note = [&](int number, const std::string& param) {
    if (!quiet) warn(e, number, {param});
  };
  work.setOrder("");
  if (work.recordCount() == 0) return;
  Progress progress(e, rows.processing + "   ", work.recordCount());
  for (work.goTop(); !work.eof(); work.skip()) {
    if (rows.own && rows.own()) {
      work.deleteRecord();
      progress.row_done();
      continue;
    }
    const std::string action = text::upper(text::trim(work.field("action_").asText()));
    const bool found = rows.find();
    if (action == "A") {
      found ? note(rows.exists, rows.shown()) : rows.add();
    } else if (action == "C") {
      if (found) {
        rows.change();
      } else {
        rows.add();
        note(rows.added, rows.shown());
      }
    } else if (action == "D") {
      if (found) rows.remove();
    } else {
      note(rows.unknown, action);
    }
    work.deleteRecord();
    progress.row_done();
  }
  if (from_sql) e.jobs.run(e, "setsqlimportdata", {rows.sql_kind});
}

FieldValues values_of(table::WorkArea& row, const std::vector<FieldMap>& fields, bool keep_blanks) {
  FieldValues v;
  for (const FieldMap& m : fields)
    if (Value value = row.field(m.source); keep_blanks || m.always || !value.isEmpty()) v.emplace_back(m.target, std::move(value));
  return v;
}

OwnTable::OwnTable(link::vycomm& e, const std::string& name) : session_(e.session), alias_(text::upper(name)) {
  if (table::WorkArea* c = session_.current()) caller_ = c->number();
  if (table::WorkArea* open = session_.find(alias_)) session_.close(open->alias());
  area_ = &session_.use(e.program.datadir + name + ".dbf", {.alias = alias_, .exclusive = true});
}

OwnTable::~OwnTable() {
  if (alive()) session_.close(alias_);
  if (caller_ && session_.find(caller_)) session_.select(caller_);
}

void run_left_rows(link::vycomm& e, const ImportEntry& entry, const Processor& process, bool from_sql) {
  if (e.commgroup != "0") return;
  const std::string kept_activity = e.activity();
  OwnTable work(e, entry.work_table);
  if (work.area().recordCount() == 0) return;
  if (ini_on(e.program, "VyCommon", "SaveImportFiles")) table::copyTo(work.area(), frame::tempfilename(e.program, "dbf", "D"));
  e.updatevalue(entry.processing);
  process(e, work.area(), from_sql);
  e.restorevalue(kept_activity);
}

void run_import_entry(link::vycomm& e, const ImportEntry& entry, EntryState& state, const std::string& file,
                      const Processor& process) {
  if (e.commgroup != "0") return;
  if (e.cfg.sqlimport) return run_left_rows(e, entry, process, true);
  frame::Program& p = e.program;
  const std::string kept_activity = e.activity();
  const bool save = ini_on(p, "VyCommon", "SaveImportFiles");
  const std::string name = text::trim(file).empty() ? entry.default_file : text::trim(file);
  std::vector<std::string> files;
  std::string retry;
  if (!entry.retry_file.empty()) {
    retry = ini::resolve(p.datadir + entry.retry_file);
    if (nolink::check(retry) == 0) files.push_back(retry);  // a link there is refused
  }
  const std::vector<std::string> matching = matching_files(name, p.datadir);
  for (const std::string& f : matching) {
    if (f == retry) continue;
    if (is_stable(f, state.settle))
      files.push_back(f);
    else
      e.pending.LookForFiles = true;  // taken once its producer is done
  }
  if (matching.empty())
    note_missing_folder(e, name, state.badpath);
  else
    state.badpath = false;
  if (files.empty()) return;
  e.updatevalue(entry.reading);
  OwnTable work(e, entry.work_table);
  table::WorkArea& area = work.area();
  area.zap();
  for (const std::string& original : files) {
    std::string current = original;
    const int code = del2tabl(p, area, current, true, false);
    if (code == kRead) {
      if (save) save_copy(p, current, entry.extension);
      dispose_read_file(e, current);
      continue;
    }
    display_import_error(e, code, original);
    if (code == kCannotOpen || code == kNoDelimiters || code == kEmptyFirstLine || code == kNumberTooLarge)
      move_to_error_folder(current, original, p.clock->now());
  }
  if (area.recordCount() != 0) {
    e.updatevalue(entry.processing);
    e.session.select(area.number());
    process(e, area, false);
  }
  e.restorevalue(kept_activity);
}

void register_import_entry(link::JobRegistry& jobs, const std::string& name, ImportEntry entry, Processor process,
                           std::chrono::milliseconds settle) {
  auto state = std::make_shared<EntryState>(EntryState{false, settle});
  jobs.add(name, [state, entry = std::move(entry), process = std::move(process)](link::vycomm& e,
                                                                                 const link::JobArgs& args) {
    run_import_entry(e, entry, *state, args.empty() ? std::string() : args[0], process);
    return true;
  });
}

}  // namespace vy::imports
